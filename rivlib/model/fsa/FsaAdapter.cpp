/*
 * Models one controller: builds it from XML, answers for its limits and progress, and passes
 * commands on to the fsax functions. The XML constructor runs build, which collects the
 * controller's attributes while it creates child objects for channels, drives, arrays and phys;
 * only then does readAttributes fill the fields and addRaidSupport derive the RAID levels from
 * them. Queries and commands identify the controller by controllerAddr() and report through a Ret,
 * where 0 is success. Commands leave the fields as they were built, so a changed setting shows up
 * only in a newly built object.
 */
#include "FsaAdapter.h"

#include <cstring>
#include <new>

#include "FsaBuild.h"
#include "FsaTasks.h"
#include "RivDebug.h"
#include "Writer.h"
#include "rivfsax/fsax.h"

using fsabuild::named;
using fsabuild::readInt;
using fsabuild::readUInt;

namespace {
constexpr unsigned long kEventBufferBytes = 8192;
// 8388608 bytes, which is ten doublings of the first size.
constexpr unsigned long kEventBufferLimit = 8u << 20;

// One row of the supported-level table; targets in the order they are
// offered, each behind its attribute.
struct LevelRow {
  // Numbered as in EnumRaidLevel, to which addRaidSupport casts it; targetLevels uses the same
  // numbers.
  int level;
  const char* condition;  // null: always
  bool adapterStripes;    // the adapter's stripe range, else 1 to 1
  int minMembers;
  int maxMembersKind;  // 0 raid0, 1 two, 2 raid5, 3 logical-drive members, 4 spanned, 5 volume, 6 one
  bool spares;
  // A shorter list ends at a null name. The row for level 14 fills all eight places and has no
  // null, so a loop over the names also needs the bound of 8.
  const char* targetNames[8];
  // Paired with targetNames by index: a name added or moved there needs its level at the same
  // place here.
  int targetLevels[8];
};

// raidSupport receives its entries in the order of these rows. In the rows with targets the first
// one is the level itself, behind its featExpand attribute, and the others are morphs to a
// different level. The last two rows start with a null name and so offer no targets.
const LevelRow kLevelRows[] = {
    {0,
     "featRaid0",
     true,
     2,
     0,
     false,
     {"featExpandRaid0", "featMorphRaid0ToRaid1", "featMorphRaid0ToRaid5", "featMorphRaid0ToRaid10",
      "featMorphRaid0ToRaid50", "featMorphRaid0ToSimpleVolume", "featMorphRaid0ToSpannedVolume", nullptr},
     {0, 1, 5, 9, 11, 15, 13, 0}},
    {1,
     "featRaid1",
     false,
     2,
     1,
     true,
     {"featExpandRaid1", "featMorphRaid1ToRaid0", "featMorphRaid1ToRaid5", "featMorphRaid1ToRaid10",
      "featMorphRaid1ToRaid50", "featMorphRaid1ToSimpleVolume", "featMorphRaid1ToSpannedVolume", nullptr},
     {1, 0, 5, 9, 11, 15, 13, 0}},
    {5,
     "featRaid5",
     true,
     3,
     2,
     true,
     {"featExpandRaid5", "featMorphRaid5ToRaid0", "featMorphRaid5ToRaid1", "featMorphRaid5ToRaid10",
      "featMorphRaid5ToRaid50", "featMorphRaid5ToSimpleVolume", "featMorphRaid5ToSpannedVolume", nullptr},
     {5, 0, 1, 9, 11, 15, 13, 0}},
    {9,
     "featRaid10",
     true,
     2,
     3,
     true,
     {"featExpandRaid10", "featMorphRaid10ToRaid0", "featMorphRaid10ToRaid1", "featMorphRaid10ToRaid5",
      "featMorphRaid10ToRaid50", "featMorphRaid10ToSimpleVolume", "featMorphRaid10ToSpannedVolume", nullptr},
     {9, 0, 1, 5, 11, 15, 13, 0}},
    {11,
     "featRaid50",
     true,
     2,
     3,
     true,
     {"featExpandRaid50", "featMorphRaid50ToRaid0", "featMorphRaid50ToRaid1", "featMorphRaid50ToRaid5",
      "featMorphRaid50ToRaid10", "featMorphRaid50ToSimpleVolume", "featMorphRaid50ToSpannedVolume", nullptr},
     {11, 0, 1, 5, 9, 15, 13, 0}},
    {15,
     nullptr,
     false,
     1,
     6,
     false,
     {"featExpandSimpleVolume", "featMorphSimpleVolumeToRaid0", "featMorphSimpleVolumeToRaid1",
      "featMorphSimpleVolumeToRaid5", "featMorphSimpleVolumeToRaid10", "featMorphSimpleVolumeToSpannedVolume",
      "featMorphSimpleVolumeToRaid50", nullptr},
     {15, 0, 1, 5, 9, 13, 11, 0}},
    {13,
     "featSpannedVolume",
     false,
     2,
     4,
     false,
     {"featExpandSpannedVolume", "featMorphSpannedVolumeToRaid0", "featMorphSpannedVolumeToRaid1",
      "featMorphSpannedVolumeToRaid5", "featMorphSpannedVolumeToRaid10", "featMorphSpannedVolumeToSimpleVolume",
      "featMorphSpannedVolumeToRaid50", nullptr},
     {13, 0, 1, 5, 9, 15, 11, 0}},
    {14,
     "featRaidVolume",
     false,
     2,
     5,
     true,
     {"featExpandRaidVolume", "featMorphRaidVolumeToRaid0", "featMorphRaidVolumeToRaid1", "featMorphRaidVolumeToRaid5",
      "featMorphRaidVolumeToRaid10", "featMorphRaidVolumeToRaid50", "featMorphRaidVolumeToSimpleVolume",
      "featMorphRaidVolumeToSpannedVolume"},
     {14, 0, 1, 5, 9, 11, 15, 13}},
    {7, "featRaid5EE", true, 3, 3, true, {nullptr}, {0}},
    {16, "featRaid6", true, 4, 3, true, {nullptr}, {0}},
};
}  // namespace

FsaAdapter::FsaAdapter() : Adapter() {
  // The base class reaches the features through this pointer, so every constructor aims it at the
  // object's own member.
  features = &adapterFeatures;
  InitMyProps();
}

FsaAdapter::FsaAdapter(int type, int id, EnumControllerStatus status, char* bios, char* firmware, char* driver,
                       int slot, bool unattendedMode, int limit1, int limit2, int limit3, int limit4, int limit5,
                       int limit6, int limit7)
    : Adapter(type, id, status, bios, firmware, driver, slot, unattendedMode, limit1, limit2, limit3, limit4, limit5,
              limit6, limit7) {
  features = &adapterFeatures;
  // Runs after the base constructor, so for the fields it sets its values are the ones that
  // remain.
  InitMyProps();
  rivdebug::constructing("FsaAdapter");
}

// InitMyProps is not called here, because readAttributes assigns every field it would set; a field
// added there needs a line in readAttributes too. If build throws, the destructor of this
// half-made object does not run, which is why the work goes through buildOrRelease.
FsaAdapter::FsaAdapter(SimpleXmlParser& parser) : Adapter() {
  features = &adapterFeatures;
  fsabuild::buildOrRelease(this, [&] { build(parser); });
}

// The fields are listed by hand: a new field of this class must be added here or its value is lost
// in copies.
FsaAdapter::FsaAdapter(const FsaAdapter& o)
    : Adapter(o),
      adapterFeatures(o.adapterFeatures),
      maxConfiguredDrives(o.maxConfiguredDrives),
      maxGlobalSpares(o.maxGlobalSpares),
      alarmState(o.alarmState),
      installedMemory(o.installedMemory),
      cacheMemory(o.cacheMemory),
      maxDedicatedSparesPerLogicalDrive(o.maxDedicatedSparesPerLogicalDrive),
      maxLogicalDriveMembers(o.maxLogicalDriveMembers),
      maxRaid0Members(o.maxRaid0Members),
      maxRaid5Members(o.maxRaid5Members),
      maxRaidVolumeMembers(o.maxRaidVolumeMembers),
      maxSpannedVolumeMembers(o.maxSpannedVolumeMembers),
      stagedFwBuildNum(o.stagedFwBuildNum) {
  // Must not keep a pointer into o, which would dangle once o is destroyed.
  features = &adapterFeatures;
  std::memcpy(vpdAssemblyPn, o.vpdAssemblyPn, sizeof vpdAssemblyPn);
  std::memcpy(vpdFruPn, o.vpdFruPn, sizeof vpdFruPn);
  std::memcpy(vpdBatteryFruPn, o.vpdBatteryFruPn, sizeof vpdBatteryFruPn);
  std::memcpy(vpdECVersion, o.vpdECVersion, sizeof vpdECVersion);
  std::memcpy(stagedFwVersion, o.stagedFwVersion, sizeof stagedFwVersion);
}

FsaAdapter::~FsaAdapter() {
  rivdebug::destructing("FsaAdapter");
  // The adapterFeatures member is destroyed before the base destructor runs, so the pointer is
  // cleared first and the base cannot follow it to a dead object.
  features = nullptr;
}

// Starting values for an adapter that is not built from XML. They are not all zero: alarmState is
// 3, batStatus is 1 and batReconditionRequired is true.
void FsaAdapter::InitMyProps() {
  maxConfiguredDrives = maxGlobalSpares = 0;
  alarmState = 3;
  installedMemory = cacheMemory = 0;
  maxDedicatedSparesPerLogicalDrive = maxLogicalDriveMembers = maxRaid0Members = maxRaid5Members = 0;
  maxRaidVolumeMembers = maxSpannedVolumeMembers = 0;
  vpdAssemblyPn[0] = vpdFruPn[0] = vpdBatteryFruPn[0] = vpdECVersion[0] = stagedFwVersion[0] = 0;
  stagedFwBuildNum = 0;
  deviceVendor[0] = deviceName[0] = 0;
  pciVendorID = pciDeviceID = pciSubVendor = pciSubDevice = 0;
  // readAttributes sets the same two constants, so a change here has to be made there as well.
  reservedInBeginning = 128;
  reservedInEnd = 2048;
  isClustered = false;
  batStatus = 1;
  batTempWarning = false;
  batReconditionRequired = true;
  batFullCapacity = batRemainingCapacity = batCurrentDraw = 0;
  maxStripeSize = maxTopLevelLogicalDrives = minStripeSize = fsaBuildNum = 0;
  dataScrubErrCount = dataScrubFixedErrCount = 0;
  dataScrubRate = 0;
  fsaFirmwareBuildNum = fsaBiosBuildNum = fsaMiniportDriverBuildNum = 0;
}

// A name that is not this class's own goes up to the base, so an FsaAdapter also answers to the
// names Adapter accepts.
bool FsaAdapter::isInstanceOf(const char* name) const {
  return named(name, "FsaAdapter") || Adapter::isInstanceOf(name);
}

// Walks the parser through one Controller element. The children are built by constructors that
// take the same parser and move it forward themselves, so this loop and they share one position in
// the text.
void FsaAdapter::build(SimpleXmlParser& parser) {
  // A channel of a kind this build does not know is passed over whole.
  bool skippingChannel = false;
  // The test comes last because the parser already stands on something when build is called; a
  // leading parseNext would lose it.
  do {
    const char* element = parser.getElementName();
    const char* attribute = parser.getAttributeName();
    if (named(element, "Controller")) {
      // Attributes are only collected here. They are evaluated after the loop, when the list is
      // complete.
      if (attribute) controllerAttributes.Append(attribute, parser.getAttributeValue());
      // Stops at the end of this controller, so whatever follows it in the text is left for the
      // caller.
      if (fsabuild::endsElement(parser)) break;
    } else if (named(element, "Channel")) {
      // Assume an unknown kind until typeName proves otherwise. If typeName names none of the
      // three kinds, the flag stays set and a LogicalDrive inside that channel is not added to the
      // controller.
      if (fsabuild::startsElement(parser)) skippingChannel = true;
      // The class to create depends on this attribute, so the channel cannot be built at its start
      // tag.
      if (named(attribute, "typeName")) {
        const char* kind = parser.getAttributeValue();
        RaidObject* channel = nullptr;
        if (named(kind, "ScsiChannel"))
          channel = new FsaSCSIChannel(this, parser);
        else if (named(kind, "SataChannel"))
          channel = new FsaSATAChannel(this, parser);
        else if (named(kind, "SasChannel"))
          channel = new FsaSASChannel(this, parser);
        if (channel) {
          addChild(channel);
          skippingChannel = false;
          // In a do-while loop, continue still evaluates parseNext, so the parser moves on.
          continue;
        }
      }
      // Seen even while skipping, because the Channel test comes before the test of the flag;
      // otherwise the skip would never end.
      if (fsabuild::endsElement(parser)) skippingChannel = false;
    } else if (skippingChannel) {
      continue;
    } else if (fsabuild::startsElement(parser)) {
      // Elements with other names create nothing, and the loop simply walks on through their
      // content.
      if (named(element, "LogicalDrive"))
        addChild(new FsaBasicLogicalDrive(this, parser));
      else if (named(element, "Array"))
        addChild(new FsaDiskset(this, parser));
      else if (named(element, "SASPhy"))
        addChild(new FsaSASPhy(parser));
    }
  } while (parser.parseNext());
  // The order matters: addRaidSupport copies the stripe sizes and member limits that
  // readAttributes has just set.
  readAttributes();
  addRaidSupport();
}

// Moves the collected attributes into the fields. Several names differ from those writeTo uses:
// vendor is read here and deviceVendor written there, maxTotalLogicalDrives fills
// maxLogicalDrives. The written XML is therefore not a valid input for this constructor.
void FsaAdapter::readAttributes() {
  XmlAttributeList_C& a = controllerAttributes;
  adapterFeatures.InitFromXml(a);
  controllerType = readInt(a, "controllerType");
  controllerID = readInt(a, "controllerID");
  controllerStatus = EnumControllerStatus(readInt(a, "controllerStatus"));
  // The literal 32 has to fit the base class arrays; the copies further down take the size from
  // the array itself.
  copyFixedText(biosVersion, 32, a.GetValue("biosVersion"));
  copyFixedText(firmwareVersion, 32, a.GetValue("firmwareVersion"));
  copyFixedText(driverVersion, 32, a.GetValue("driverVersion"));
  copyFixedText(firmwareBootVersion, 32, a.GetValue("fwBootVersion"));
  physicalSlot = readInt(a, "physicalSlot");
  unattended = a.GetBool("unattended");
  maxLogicalDrives = readInt(a, "maxTotalLogicalDrives");
  // No attribute supplies this value, nor those of maxSpannedArrays, maxDevicesPerArray,
  // maxControllers and pciFunction; they are constants in an adapter built from XML.
  maxArrays = 0;
  maxSpannedArrays = 0;
  maxChannels = readInt(a, "maxChannels");
  maxID = readInt(a, "maxTargetID");
  maxDevicesPerArray = 0;
  maxControllers = 1;
  heatSensorTemperature = readInt(a, "heatSensorTemperature");
  heatSensorThresholdLo = readInt(a, "heatSensorThresholdLo");
  heatSensorThresholdHi = readInt(a, "heatSensorThresholdHi");
  maxConfiguredDrives = readInt(a, "maxConfiguredDrives");
  maxGlobalSpares = readInt(a, "maxGlobalSpares");
  copyFixedText(deviceVendor, sizeof deviceVendor, a.GetValue("vendor"));
  copyFixedText(deviceName, sizeof deviceName, a.GetValue("model"));
  pciVendorID = readUInt(a, "pciVendor");
  pciDeviceID = readUInt(a, "pciDevice");
  pciSubVendor = readUInt(a, "pciSubVendor");
  pciSubDevice = readUInt(a, "pciSubDevice");
  pciBus = readUInt(a, "fsaPciBusId");
  pciSlot = readUInt(a, "fsaPciSlotNum");
  pciFunction = 0;
  reservedInBeginning = 128;
  reservedInEnd = 2048;
  alarmState = readInt(a, "alarmState");
  installedMemory = readInt(a, "installedMemory");
  cacheMemory = readInt(a, "cacheMemory");
  isClustered = a.GetBool("isClustered");
  batStatus = readInt(a, "batStatus");
  batTempWarning = a.GetBool("batTempWarning");
  batReconditionRequired = a.GetBool("batReconditionRequired");
  batFullCapacity = readInt(a, "batFullCapacity");
  batRemainingCapacity = readInt(a, "batRemainingCapacity");
  batCurrentDraw = readInt(a, "batCurrentDraw");
  maxDedicatedSparesPerLogicalDrive = readInt(a, "maxDedicatedSparesPerLogicalDrive");
  maxLogicalDriveMembers = readInt(a, "maxLogicalDriveMembers");
  maxRaid0Members = readInt(a, "maxRaid0Members");
  maxRaid5Members = readInt(a, "maxRaid5Members");
  maxRaidVolumeMembers = readInt(a, "maxRaidVolumeMembers");
  maxSpannedVolumeMembers = readInt(a, "maxSpannedVolumeMembers");
  maxStripeSize = readInt(a, "maxStripeSize");
  maxTopLevelLogicalDrives = readInt(a, "maxTopLevelLogicalDrives");
  minStripeSize = readInt(a, "minStripeSize");
  fsaBuildNum = readInt(a, "fsaBuildNum");
  asyncRescanActive = a.GetBool("asyncRescanActive");
  dataScrubbingActive = a.GetBool("dataScrubbingActive");
  dataScrubErrCount = readUInt(a, "dataScrubErrCount");
  dataScrubFixedErrCount = readUInt(a, "dataScrubFixedErrCount");
  dataScrubRate = readInt(a, "dataScrubRate");
  copyBackEnabled = a.GetBool("copyBackEnabled");
  versionMatchStatus = readInt(a, "versionMatchStatus");
  maxNumPhy = readUInt(a, "fsaMaxNumPorts");
  maxSasPorts = readUInt(a, "numSasPorts");
  copyFixedText(vpdAssemblyPn, sizeof vpdAssemblyPn, a.GetValue("vpdAssemblyPn"));
  copyFixedText(vpdFruPn, sizeof vpdFruPn, a.GetValue("vpdFruPn"));
  copyFixedText(vpdBatteryFruPn, sizeof vpdBatteryFruPn, a.GetValue("vpdBatteryFruPn"));
  copyFixedText(vpdECVersion, sizeof vpdECVersion, a.GetValue("vpdECVersion"));
  fsaFirmwareBuildNum = readUInt(a, "fsaFirmwareBuildNum");
  fsaBiosBuildNum = readUInt(a, "fsaBiosBuildNum");
  fsaMiniportDriverBuildNum = readUInt(a, "fsaMiniportDriverBuildNum");
  stagedFwBuildNum = readUInt(a, "stagedFwBuildNum");
  copyFixedText(stagedFwVersion, sizeof stagedFwVersion, a.GetValue("stagedFwVersion"));
  fwBootBuildNum = readUInt(a, "fwBootBuildNum");
  maxSnapshots = readInt(a, "maxSnapshots");
  // The two numeric words come from separate attributes, and the serialNumber text below from a
  // third; none is derived from another.
  serialNum0 = readUInt(a, "serialNum");
  serialNum1 = readUInt(a, "fsaSerialNum2");
  if (readInt(a, "featLongSerialNumber") != 0) longSerialWord = 0;
  copyFixedText(serialNumber, sizeof serialNumber, a.GetValue("serialNumber"));
}

// Turns the level table into raidSupport. With stripe sizes 16 to 1024, maxRaid5Members 16, 4
// dedicated spares and featRaid5, featExpandRaid5 and featMorphRaid5ToRaid0 set, the row for level
// 5 gives stripes 16 to 1024, 3 to 16 members, 4 spares and the targets 5 and 0. It appends
// without clearing, so a second call would double the entries.
void FsaAdapter::addRaidSupport() {
  const XmlAttributeList_C& a = controllerAttributes;
  for (const LevelRow& row : kLevelRows) {
    // A zero attribute drops the whole row, its migration targets included. The row for level 15
    // has no condition and is always offered.
    if (row.condition && readInt(a, row.condition) == 0) continue;
    RaidSupportInfo info;
    info.raidLevel = EnumRaidLevel(row.level);
    info.minStripeSize = row.adapterStripes ? minStripeSize : 1;
    info.maxStripeSize = row.adapterStripes ? maxStripeSize : 1;
    info.minMembers = row.minMembers;
    switch (row.maxMembersKind) {
      case 0: info.maxMembers = maxRaid0Members; break;
      case 1: info.maxMembers = 2; break;
      case 2: info.maxMembers = maxRaid5Members; break;
      case 3: info.maxMembers = maxLogicalDriveMembers; break;
      case 4: info.maxMembers = maxSpannedVolumeMembers; break;
      case 5: info.maxMembers = maxRaidVolumeMembers; break;
      // Kind 6 lands here. A new kind without a case of its own would also end up with a single
      // member.
      default: info.maxMembers = 1; break;
    }
    info.maxDedicatedSpares = row.spares ? maxDedicatedSparesPerLogicalDrive : 0;
    // Targets keep the table's order, and those whose attribute is zero are left out without a
    // gap.
    for (int t = 0; t < 8 && row.targetNames[t]; ++t)
      if (readInt(a, row.targetNames[t]) != 0) info.migrationTargets.push_back(EnumRaidLevel(row.targetLevels[t]));
    raidSupport.push_back(info);
  }
}

// Base attributes come first, then this class's own, then the features. The children are not
// written here; XMLWriter::writeTree visits them.
void FsaAdapter::writeTo(Writer* w) const {
  Adapter::writeTo(w);
  w->writeInt("maxConfiguredDrives", maxConfiguredDrives);
  w->writeInt("maxGlobalSpares", maxGlobalSpares);
  w->writeString("deviceVendor", deviceVendor);
  w->writeString("deviceName", deviceName);
  w->writeInt("pciVendorID", static_cast<int>(pciVendorID));
  w->writeInt("pciDeviceID", static_cast<int>(pciDeviceID));
  w->writeInt("pciSubVendor", static_cast<int>(pciSubVendor));
  w->writeInt("pciSubDevice", static_cast<int>(pciSubDevice));
  w->writeInt("reservedInBeginning", reservedInBeginning);
  w->writeInt("reservedInEnd", reservedInEnd);
  w->writeInt("alarmState", alarmState);
  w->writeInt("installedMemory", installedMemory);
  w->writeInt("cacheMemory", cacheMemory);
  w->writeBool("isClustered", isClustered);
  w->writeInt("batStatus", batStatus);
  w->writeBool("batTempWarning", batTempWarning);
  w->writeBool("batReconditionRequired", batReconditionRequired);
  w->writeInt("batFullCapacity", batFullCapacity);
  w->writeInt("batRemainingCapacity", batRemainingCapacity);
  w->writeInt("batCurrentDraw", batCurrentDraw);
  w->writeInt("maxDedicatedSparesPerLogicalDrive", maxDedicatedSparesPerLogicalDrive);
  w->writeInt("maxLogicalDriveMembers", maxLogicalDriveMembers);
  w->writeInt("maxRaid0Members", maxRaid0Members);
  w->writeInt("maxRaid5Members", maxRaid5Members);
  w->writeInt("maxRaidVolumeMembers", maxRaidVolumeMembers);
  w->writeInt("maxSpannedVolumeMembers", maxSpannedVolumeMembers);
  w->writeInt("maxStripeSize", maxStripeSize);
  w->writeInt("maxTopLevelLogicalDrives", maxTopLevelLogicalDrives);
  w->writeInt("minStripeSize", minStripeSize);
  w->writeInt("fsaBuildNum", fsaBuildNum);
  w->writeBool("asyncRescanActive", asyncRescanActive);
  w->writeBool("dataScrubbingActive", dataScrubbingActive);
  w->writeBool("copyBackEnabled", copyBackEnabled);
  w->writeInt("versionMatchStatus", versionMatchStatus);
  w->writeULong("maxNumPhy", maxNumPhy);
  w->writeULong("maxSasPorts", maxSasPorts);
  w->writeULong("serialNum0", serialNum0);
  w->writeULong("serialNum1", serialNum1);
  w->writeString("vpdAssemblyPn", vpdAssemblyPn);
  w->writeString("vpdFruPn", vpdFruPn);
  w->writeString("vpdBatteryFruPn", vpdBatteryFruPn);
  w->writeString("vpdECVersion", vpdECVersion);
  adapterFeatures.writeTo(w);
}

// Answers limits 8 to 11 from this class's fields, with 8 and 10 sharing maxGlobalSpares, and
// leaves the rest to the base. Comparing as int lets the cases be plain numbers.
int FsaAdapter::getLimit(Limit limit) const {
  switch (static_cast<int>(limit)) {
    case 8:
    case 10: return maxGlobalSpares;
    case 9: return maxConfiguredDrives;
    case 11: return maxDedicatedSparesPerLogicalDrive;
    default: return Adapter::getLimit(limit);
  }
}

Ret FsaAdapter::getProgress(ProgressCollection& tasks) {
  Ret r;
  // The outcome comes back through r, not as a return value.
  GetProgressFromXml(tasks, controllerAddr(), r);
  return r;
}
// Hands out the first task only. If the query fails or there is no task, progress keeps its old
// content; in the second case the Ret is still 0, so a caller who must tell the difference should
// use the collection form.
Ret FsaAdapter::getProgress(Progress& progress) {
  ProgressCollection tasks;
  Ret r = getProgress(tasks);
  if (r.getReturn() == 0 && tasks.getProgressCount() > 0) progress = tasks.getCollection().front();
  return r;
}

// Fetches the raw event text in a single try with 8192 bytes; unlike the other overload it does
// not retry with a larger buffer. On any failure text stays as it was, and -13 means there was no
// memory for the buffer.
Ret FsaAdapter::getEvents(unsigned long sequence, std::string& text) {
  char* buffer = new (std::nothrow) char[kEventBufferBytes];
  if (!buffer) return Ret(-13);
  buffer[0] = 0;
  unsigned long length = kEventBufferBytes;
  Ret r = fsaxGetEvents(controllerAddr(), sequence, buffer, length);
  // strnlen stops at the end of the buffer even if no terminating zero was written.
  if (r.getReturn() == 0) text.assign(buffer, strnlen(buffer, kEventBufferBytes));
  delete[] buffer;
  return r;
}

// Fetches the event text into the collection's own buffer and parses it into StorEvent entries.
// Any exception on the way empties the collection and becomes -13, so a caller never receives half
// a list.
Ret FsaAdapter::getEvents(StorEventCollection& events) {
  events.Clear();
  try {
    // A buffer that is already larger is used at its full size.
    if (events.text.getSize() < kEventBufferBytes) events.text.Alloc(kEventBufferBytes);
    char* buffer = events.text.getData();
    unsigned long length = events.text.getSize();
    Ret r = fsaxGetEvents(controllerAddr(), 0, buffer, length);
    // Events whose text does not fit stay pending and only grow in number:
    // with a fixed buffer the controller would never be heard again.
    while (r.getReturn() == -14 && events.text.getSize() < kEventBufferLimit) {
      // Grows from 8192 to 16384 and so on up to 8388608, at most ten retries; if the text still
      // does not fit, the -14 goes back to the caller.
      buffer = events.text.Alloc(events.text.getSize() * 2);
      if (!buffer) return r;
      // The call takes length as a variable and may have changed it, so it is set to the new size
      // before each retry.
      length = events.text.getSize();
      r = fsaxGetEvents(controllerAddr(), 0, buffer, length);
    }
    // Success with length 0 means there is nothing to parse: the result is 0 and an empty
    // collection.
    if (r.getReturn() != 0 || length == 0) return r;
    // The parser must not run past the buffer, whatever length was reported.
    if (length > events.text.getSize()) length = events.text.getSize();
    SimpleXmlParser parser(buffer, length);
    StorEvent* current = nullptr;
    while (parser.parseNext()) {
      if (!named(parser.getElementName(), "event")) continue;
      if (fsabuild::startsElement(parser)) {
        if (!events.InsertBack(StorEvent())) throw DynamicBufferException(1);
        // Taken after the insert, so it points at the stored entry and not at the temporary. Later
        // attributes fill this entry until the next event starts.
        current = &events[events.NumEntries() - 1];
      }
      const char* name = parser.getAttributeName();
      // Skips steps that carry no attribute, and attributes that come before any event has
      // started.
      if (!current || !name) continue;
      const char* value = parser.getAttributeValue();
      if (named(name, "Date")) {
        current->date = static_cast<uint32_t>(parser.getULONG());
      } else if (named(name, "eventType")) {
        current->eventType = value ? value : "";
      } else if (named(name, "eventCode")) {
        current->eventCode = static_cast<int32_t>(parser.getLONG());
      } else if (named(name, "adapterID")) {
        current->eventAddress.setAdapterID(static_cast<uint32_t>(parser.getULONG()));
      } else if (named(name, "arrayID")) {
        current->eventAddress.setArrayID(static_cast<uint32_t>(parser.getULONG()));
      } else if (named(name, "logicalDriveID")) {
        current->eventAddress.setLogicalDriveID(static_cast<uint32_t>(parser.getULONG()));
      } else if (named(name, "channelID")) {
        current->eventAddress.setChannelID(static_cast<uint32_t>(parser.getULONG()));
      } else if (named(name, "deviceID")) {
        current->eventAddress.setDeviceID(static_cast<uint32_t>(parser.getULONG()));
      } else if (named(name, "chunkID")) {
        current->eventAddress.setChunkID(static_cast<uint32_t>(parser.getULONG()));
      } else if (named(name, "containerEventCode") || named(name, "enclosureEventCode") ||
                 named(name, "batteryEventCode") || named(name, "smartEventCode") || named(name, "diskSetEventCode") ||
                 named(name, "containerScsiEventCode") || named(name, "groupCode") || named(name, "taskFunctionCode")) {
        // Each class of event names its code differently; all of them end in this one field, and
        // if an event carries two, the later one wins.
        current->classCode = static_cast<int32_t>(parser.getLONG());
      } else if (named(name, "containerEventType") || named(name, "enclosureEventType") ||
                 named(name, "batteryEventType") || named(name, "smartEventType") || named(name, "diskSetEventType") ||
                 named(name, "containerScsiEventType") || named(name, "groupType") || named(name, "taskFunctionType")) {
        // The counterpart of classCode, folded from the matching type names in the same way.
        current->classType = value ? value : "";
      } else if (named(name, "subTypeCode")) {
        current->subTypeCode = static_cast<int32_t>(parser.getLONG());
      } else if (named(name, "status_bits")) {
        // This one attribute sets both fields, with a fixed text as the type.
        current->classCode = static_cast<int32_t>(parser.getLONG());
        current->classType = "status.status_bits";
      }
      // Every attribute is also kept as text, whether or not it filled a field above, so names
      // this code does not know are still available to the caller.
      if (!current->attributes.Append(name, value ? value : "")) throw DynamicBufferException(1);
    }
    return r;
  } catch (...) {
    // A text that does not parse, or no memory for its events: nothing of
    // it is handed out.
    events.Clear();
    return Ret(-13);
  }
}

Ret FsaAdapter::scanForDrives(bool asynchronous) {
  return asynchronous ? fsaxAsyncRescan(controllerAddr()) : fsaxSyncRescan(controllerAddr());
}
// The buffer is the caller's, and length is passed by reference, so the call can change it.
Ret FsaAdapter::getControllerLog(EnumLogTypeRequest request, char* buffer, unsigned long& length) {
  return fsaxGetControllerLog(controllerAddr(), request, buffer, length);
}
// This method and those below add the controller's address and return the Ret untouched. None
// updates a field: dataScrubbingActive keeps the value it was built with even after a successful
// call here.
Ret FsaAdapter::setDataScrubActive(bool on) { return fsaxSetControllerDataScrubbing(controllerAddr(), on); }
Ret FsaAdapter::setDataScrubRate(EnumPriorityLevel level) {
  return fsaxSetControllerDataScrubbingRate(controllerAddr(), level);
}
Ret FsaAdapter::pauseResumeIO(unsigned long value) { return fsaxPauseResumeIO(controllerAddr(), value); }
Ret FsaAdapter::testAllSpares() { return fsaxTestAllSpares(controllerAddr()); }
Ret FsaAdapter::upgradeFirmware(const char* file) { return fsaxUpgradeControllerFirmware(controllerAddr(), file); }
// Read paused only after checking the Ret; this method gives it no value of its own.
Ret FsaAdapter::isPaused(bool& paused) { return fsaxIsControllerPaused(controllerAddr(), paused); }
Ret FsaAdapter::setCopyBackEnabled(bool on) { return fsaxSetCopybackEnabled(controllerAddr(), on); }
Ret FsaAdapter::startControllerDiagnostic(EnumAdapterDiagType type) {
  return fsaxStartControllerDiagnostic(controllerAddr(), type);
}
Ret FsaAdapter::setAlarmState(EnumAlarmState state) { return fsaxSetAlarmState(controllerAddr(), state); }
// Adds no child to this object; the new drive appears once the tree is built again.
Ret FsaAdapter::createLogicalDrive(const LogicalDriveSpec& spec) {
  return fsaxCreateLogicalDrive(controllerAddr(), spec);
}
Ret FsaAdapter::startBatteryCalibration() { return fsaxStartBatteryCalibration(controllerAddr()); }
// The task number is passed on unchecked, so one that is no longer valid is for the call below to
// report.
Ret FsaAdapter::setTaskPriority(unsigned long task, EnumPriorityLevel level) {
  return fsaxSetTaskPriority(controllerAddr(), task, level);
}
Ret FsaAdapter::abortTask(unsigned long task) { return fsaxAbortTask(controllerAddr(), task); }
