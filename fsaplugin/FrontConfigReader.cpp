// The configuration reader: the library's object tree into a fresh snapshot,
// library events and tasks into the front's records; the front's clock and
// the size and text helpers.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "Enclosure.h"
#include "Front.h"
#include "FrontReaders.h"
#include "LogicalDrive.h"
#include "hwio/hwio.h"

namespace RIVFRONT_NAMESPACE {

// Written by ParseControllerAttributes for each controller, so with several controllers it holds
// the value of the one parsed last.
uint32_t gDriverBuildNumber = 0;

uint64_t Now_Lx() { return static_cast<uint64_t>(hwio::now_ms()); }

// Rounds a block count down to a multiple of a step that grows with the size. 1000000 uses the
// step 204800 and gives 819200; 5000000 uses 4194304 and gives 4194304; 17000000 uses 8386560 and
// gives 16773120. Anything below 204800 becomes 0.
uint32_t HR_CoerceSize(uint32_t n) {
  static const uint32_t kRows[9][2] = {{0, 204800},          {4194304, 4194304},     {8386560, 8386560},
                                       {17743872, 17743872}, {17776640, 17776640},   {35430400, 35430400},
                                       {71065600, 71065600}, {286310400, 286310400}, {585728000, 585728000}};
  uint32_t granularity = kRows[0][1];
  // There is no break, so the last row whose threshold fits wins. The rows must therefore stay in
  // ascending order. Row 0 fits any n, which also keeps the divisor from being zero.
  for (const auto& row : kRows)
    if (row[0] <= n) granularity = row[1];
  return granularity * (n / granularity);
}

// Copies the source without leading and trailing white space. A null or all-blank source leaves
// the destination empty. The destination is emptied before the source is read, so the source must
// not point into it. The casts to unsigned char are needed because isspace is undefined for
// negative char values.
void Trim(const char* source, Text& destination) {
  destination.Empty();
  if (!source) return;
  const char* begin = source;
  while (*begin && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  size_t n = std::strlen(begin);
  while (n > 0 && std::isspace(static_cast<unsigned char>(begin[n - 1]))) --n;
  destination.Append(begin, n);
}

namespace {

// Ignores case, and a null name matches nothing, so callers need no null test of their own.
bool nameIs(const char* name, const char* what) { return name && strcasecmp(name, what) == 0; }

// Copies at most width - 1 characters and terminates.
void copyText(char* field, size_t width, const char* text) { std::snprintf(field, width, "%s", text ? text : ""); }

// Returns null when memory runs out instead of throwing, which is why each caller tests the result
// and goes on without that record.
template <typename T>
T* makeRecord() {
  return new (std::nothrow) T();
}

}  // namespace

// Keeps the address of the caller's snapshot pointer, not the snapshot, so that ParseObjects can
// replace the object behind it.
CCfgReader::CCfgReader(CRivlib** slot, System* root) : m_Slot(slot), m_System(root) {}

// The argument is ignored; the slot given to the constructor is the one refilled.
int CCfgReader::Parse(CRivlib**) { return ParseObjects(); }

int CCfgReader::ParseObjects() {
  if (!m_Slot) return 0;
  // The old snapshot goes before the new one is built. Pointers into it die here, and nobody may
  // read through the slot until the walk is done.
  delete *m_Slot;
  *m_Slot = makeRecord<CRivlib>();
  // If the allocation failed, the slot stays null; without a root it holds an empty snapshot. The
  // result is 0 in both cases, so a caller has to look at the slot itself.
  if (*m_Slot && m_System) findChildren(m_System, 0);
  return 0;
}

// Walks the tree depth first, handling a parent before its children. A record is not linked by its
// tree parent but by the most recent controller, channel, array or drive, which the m_ members
// remember. The order in which the library lists its children therefore decides where records
// land. Depth is used only to sort logical drives and chunks.
void CCfgReader::findChildren(RaidObject* object, int depth) {
  // By position: the walk changes no child list, and a copy of each list
  // would cost an allocation per node.
  const int children = object->getChildCount();
  for (int i = 0; i < children; ++i) {
    RaidObject* child = object->getChild(i);
    // The name picks the branch and so the static_cast in it. The casts are unchecked, so each
    // name must stay paired with its class.
    const char* name = child->serializedName();
    if (nameIs(name, "Controller")) {
      if (CController* c = makeRecord<CController>()) {
        // Remembered before the descent, so that the channels, arrays and drives found below can
        // attach to it.
        m_Controller = c;
        ParseControllerAttributes(c, static_cast<Adapter*>(child));
        (*m_Slot)->Controllers.push_back(c);
      }
    } else if (nameIs(name, "Channel")) {
      if (CChannel* c = makeRecord<CChannel>()) {
        m_Channel = c;
        ParseChannelAttributes(c, static_cast<Channel*>(child));
        if (m_Controller)
          m_Controller->Channels.push_back(c);
        else
          delete c;
      }
    } else if (nameIs(name, "PhysicalDevice")) {
      // A plain device shares the record type of a hard drive, but it does not become m_HardDrive,
      // so later chunks are not attached to it.
      if (CHardDrive* d = makeRecord<CHardDrive>()) {
        ParseHardDriveAttributes(d, static_cast<PhysicalDevice*>(child));
        if (m_Channel)
          m_Channel->HardDrives.push_back(d);
        else
          delete d;
      }
    } else if (nameIs(name, "SASPhy") || nameIs(name, "SESElement") || nameIs(name, "System")) {
      // no record
    } else if (nameIs(name, "SESEnclosureDevice") || nameIs(name, "Enclosure")) {
      if (CEnclosure* e = makeRecord<CEnclosure>()) {
        m_Enclosure = e;
        // Both kinds of enclosure join the same channel list; the SAFTE and SES flags set by the
        // two parsers tell them apart.
        if (nameIs(name, "Enclosure"))
          ParseEnclosureAttributes(e, static_cast<Enclosure*>(child));
        else
          ParseSESEnclosureAttributes(e, static_cast<PhysicalDevice*>(child));
        if (m_Channel)
          m_Channel->Enclosures.push_back(e);
        else
          delete e;
      }
    } else if (nameIs(name, "LogicalDrive")) {
      auto* drive = static_cast<LogicalDrive*>(child);
      const int state = drive->getState();
      // A drive in one of these three states gets no record and doesn't change the current top or
      // member drive.
      if (state != 5 && state != 7 && state != 10) {
        if (CLogicalDrive* l = makeRecord<CLogicalDrive>()) {
          ParseLogicalDriveAttributes(l, drive);
          // A logical drive deeper than the current top drive is its member; one at the same depth
          // or above starts a new top. With a top at depth 2, a drive at 3 becomes a member and
          // the next one at 2 a new top. Members don't move m_TopDepth, so siblings and deeper
          // drives all join the same top drive's list.
          if (m_TopLogical && m_TopDepth < depth) {
            m_MemberLogical = l;
            // A member hangs only on its top drive. Code that reads the controller's LogicalDrives
            // must go through Members to reach it.
            m_TopLogical->Members.push_back(l);
          } else {
            m_TopLogical = l;
            m_TopDepth = depth;
            // A new top drive has no member yet, and clearing the hard drive sends the chunks that
            // follow to the logical drive.
            m_MemberLogical = nullptr;
            m_HardDrive = nullptr;
            if (m_Controller)
              m_Controller->LogicalDrives.push_back(l);
            else
              delete l;
          }
        }
      }
    } else if (nameIs(name, "Array")) {
      if (CArray* a = makeRecord<CArray>()) {
        m_Array = a;
        ParseArrayAttributes(a, static_cast<Array*>(child));
        if (m_Controller)
          m_Controller->Arrays.push_back(a);
        else
          delete a;
      }
    } else if (nameIs(name, "HardDrive")) {
      if (CHardDrive* d = makeRecord<CHardDrive>()) {
        m_HardDrive = d;
        // The counterpart of the reset above: after a hard drive, chunks belong to it until the
        // next logical drive record appears.
        m_TopLogical = nullptr;
        ParseHardDriveAttributes(d, static_cast<PhysicalDevice*>(child));
        // A channel takes precedence over an array, so an array receives the drive only while no
        // channel has been met.
        if (m_Channel)
          m_Channel->HardDrives.push_back(d);
        else if (m_Array)
          m_Array->HardDrives.push_back(d);
        else {
          // Cleared before the record is freed; otherwise a following chunk would be added to a
          // deleted drive.
          m_HardDrive = nullptr;
          delete d;
        }
      }
    } else if (nameIs(name, "Chunk")) {
      if (CChunk* k = makeRecord<CChunk>()) {
        ParseChunkAttributes(k, static_cast<Chunk*>(child));
        if (m_TopLogical) {
          // Chooses between member and top drive by depth. With the top at depth 2, a chunk at 3
          // is its direct child and goes to it even after a member was seen, while a chunk at 4
          // goes to the latest member. Without a member, chunks at any depth go to the top drive.
          if (m_MemberLogical && depth != m_TopDepth + 1)
            m_MemberLogical->Chunks.push_back(k);
          else
            m_TopLogical->Chunks.push_back(k);
        } else if (m_HardDrive) {
          m_HardDrive->Chunks.push_back(k);
        } else {
          // With neither a logical nor a hard drive current, nothing would own the chunk.
          delete k;
        }
      }
    }
    // The descent happens for each child, including names without a record and records that could
    // not be allocated, so the objects below them are still found.
    findChildren(child, depth + 1);
  }
}

namespace {
// Ties a feature number of the library to the controller field it switches on. The setter is a
// plain function pointer, which a lambda without captures converts to.
struct FeatureFlag {
  int number;
  void (*set)(CController&);
};
#define RIVFRONT_FEATURE(n, field)         \
  {                                        \
    n, [](CController& c) { c.field = 1; } \
  }
// The rows may stand in any order, since each number and each field occurs once. A new feature
// needs just one more row.
const FeatureFlag kFeatureFlags[] = {
    RIVFRONT_FEATURE(0, FeatureRaid0),
    RIVFRONT_FEATURE(1, FeatureRaid1),
    RIVFRONT_FEATURE(2, FeatureNumber2),
    RIVFRONT_FEATURE(3, FeatureRaid5),
    RIVFRONT_FEATURE(4, FeatureRaid10),
    RIVFRONT_FEATURE(5, FeatureRaid50),
    RIVFRONT_FEATURE(6, FeatureRaid5EE),
    RIVFRONT_FEATURE(7, FeatureRaid1E),
    RIVFRONT_FEATURE(8, FeatureRaid6),
    RIVFRONT_FEATURE(44, FeatureRaid60),
    RIVFRONT_FEATURE(9, FeatureNumber9),
    RIVFRONT_FEATURE(10, FeatureNumber10),
    RIVFRONT_FEATURE(11, FeatureSimpleVolume),
    RIVFRONT_FEATURE(12, FeatureSpannedVolume),
    RIVFRONT_FEATURE(13, FeatureBuildQuick),
    RIVFRONT_FEATURE(14, FeatureBuildClear),
    RIVFRONT_FEATURE(15, FeatureBuildNormal),
    RIVFRONT_FEATURE(16, FeatureEnableHDDCache),
    RIVFRONT_FEATURE(17, FeatureNumber17),
    RIVFRONT_FEATURE(18, FeatureNumber18),
    RIVFRONT_FEATURE(40, FeatureCopyBack),
    RIVFRONT_FEATURE(21, FeatureFlashBios),
    RIVFRONT_FEATURE(22, FeatureNumber22),
    RIVFRONT_FEATURE(23, FeatureClustering),
    RIVFRONT_FEATURE(26, FeatureReadCacheChangeable),
    RIVFRONT_FEATURE(27, FeatureCacheSupport),
    RIVFRONT_FEATURE(29, FeatureExpandRaid0),
    RIVFRONT_FEATURE(30, FeatureExpandRaid5),
    RIVFRONT_FEATURE(31, FeatureMorphRaid0ToRaid0),
    RIVFRONT_FEATURE(32, FeatureMorphRaid0ToRaid10),
    RIVFRONT_FEATURE(33, FeatureMorphRaid0ToRaid5),
    RIVFRONT_FEATURE(34, FeatureMorphRaid1ToRaid0),
    RIVFRONT_FEATURE(35, FeatureMorphRaid1ToRaid10),
    RIVFRONT_FEATURE(36, FeatureMorphRaid1ToRaid5),
    RIVFRONT_FEATURE(37, FeatureMorphRaid5ToRaid0),
    RIVFRONT_FEATURE(38, FeatureMorphRaid5ToRaid10),
    RIVFRONT_FEATURE(39, FeatureMorphRaid5ToRaid5),
    RIVFRONT_FEATURE(122, FeatureMorphRaid10ToRaid0),
    RIVFRONT_FEATURE(125, FeatureMorphRaid10ToRaid5),
    RIVFRONT_FEATURE(134, FeatureMorphRaid50ToRaid0),
    RIVFRONT_FEATURE(135, FeatureMorphRaid50ToRaid1),
    RIVFRONT_FEATURE(140, FeatureMorphRaid50ToRaid10),
};
#undef RIVFRONT_FEATURE
}  // namespace

// Copies one adapter into its record. The vendor and model must be read early, since the battery,
// the id counts and later the hard drives of this controller depend on them.
int CCfgReader::ParseControllerAttributes(CController* c, Adapter* a) {
  c->ID = static_cast<uint32_t>(a->getAdapterID());
  c->Type = static_cast<uint32_t>(a->getAdapterType());
  c->Status = static_cast<uint32_t>(a->getAdapterStatus());
  // The trimming matters beyond display: both texts are compared exactly further down, and padding
  // blanks would make those comparisons fail.
  Trim(a->deviceVendor, c->Vendor);
  Trim(a->deviceName, c->Model);
  // The version getters may give null, which is stored as an empty text.
  c->BIOS = a->getBiosVersion() ? a->getBiosVersion() : "";
  c->BiosBuild = a->fsaBiosBuildNum;
  c->FW = a->getFirmwareVersion() ? a->getFirmwareVersion() : "";
  c->FirmwareBuild = a->fsaFirmwareBuildNum;
  c->Drive = a->getDeviceDriverVersion() ? a->getDeviceDriverVersion() : "";
  c->DriverBuild = a->fsaMiniportDriverBuildNum;
  gDriverBuildNumber = a->fsaMiniportDriverBuildNum;
  c->Slot = static_cast<uint32_t>(a->getPhysicalSlot());
  c->Unattended = a->isUnattended() ? 1 : 0;
  // Divides by 1024 * 1024 and drops the remainder: 536870912 is stored as 512. The cache size
  // below is stored undivided.
  c->InstalledMem = static_cast<uint32_t>(a->getInstalledMemory() / 1048576);
  c->CacheMem = static_cast<uint32_t>(a->getCacheMemory());
  const int battery = a->batStatus;
  // Raw states 1 to 3 are folded into one value: 5 for the model named here, 4 for others. A raw 2
  // thus becomes 5 or 4, while a raw 0 or 6 passes unchanged.
  if (battery >= 1 && battery <= 3) {
    const bool keepsValues = c->Model == "5810QMT";
    c->BatteryStatus = keepsValues ? 5 : 4;
  } else {
    c->BatteryStatus = static_cast<uint32_t>(battery);
  }
  // Overrides whatever was worked out above, so these builds skip the battery details as well.
  if (RIVFRONT_TEVO) c->BatteryStatus = 4;
  // With status 4 the three detail fields are not filled and keep what the new record held.
  if (c->BatteryStatus != 4) {
    c->BatteryTempWarning = a->batTempWarning ? 1 : 0;
    c->BatteryReconditionRequired = a->batReconditionRequired ? 1 : 0;
    c->BatteryFullCapacity = static_cast<uint32_t>(a->batFullCapacity);
  }
  // Only the answer 1 switches a field on. For other answers the field is left as the record was
  // created.
  for (const FeatureFlag& f : kFeatureFlags)
    if (a->getFeature(FeatureEnum(f.number)) == 1) f.set(*c);
  c->AdapterWord = 0;
  c->MaxSnapshots = static_cast<uint32_t>(a->maxSnapshots);
  auto limit = [a](int n) { return static_cast<uint32_t>(a->getLimit(Limit(n))); };
  c->MaxLogicalDrives = limit(1);
  c->MaxArrays = limit(2);
  c->MaxSpannedArrays = limit(3);
  c->MaximumChannels = limit(4);
  c->MaximumTargetID = limit(5);
  // This vendor gets a fixed 6 for both counts. For others the id count is the highest id plus
  // one: a limit of 15 gives 16. MaximumTargetID keeps the raw limit in both cases, so the two
  // fields must not be swapped. The channel slot reports DeviceIdCount as property 1097.
  if (c->Vendor == "QZR") {
    c->DeviceIdCount = 6;
    c->MaxDevicesPerArray = 6;
    c->OemQzr = 1;
  } else {
    c->DeviceIdCount = limit(5) + 1;
    c->MaxDevicesPerArray = limit(6);
    c->OemQzr = 0;
  }
  c->MaxControllers = limit(7);
  c->LimitGlobalSpares = limit(8);
  c->MaximumConfiguredDrives = limit(9);
  c->MaximumGlobalSpares = limit(10);
  c->LimitDedicatedSpares = limit(11);
  // The next six maxima are constants and don't come from the adapter.
  c->MaximumDedicatedSparesPerLogicalDrive = 64;
  c->MaximumLogicalDriveMembers = 128;
  c->MaximumRaid0Members = 128;
  c->MaximumRaid5Members = 16;
  c->MaximumRaidVolumeMembers = 2;
  c->MaximumSpannedVolumeMembers = 32;
  c->MaximumTotalLogicalDrives = limit(1);
  c->MaximumStripeSize = static_cast<uint32_t>(a->maxStripeSize);
  c->MinimumStripeSize = static_cast<uint32_t>(a->minStripeSize);
  c->MaximumTopLevelLogicalDrives = static_cast<uint32_t>(a->maxTopLevelLogicalDrives);
  c->PciBus = a->pciBus;
  c->PciDevice = a->pciSlot;
  c->PciFunction = a->pciFunction;
  c->FsaBuildNum = static_cast<uint32_t>(a->fsaBuildNum);
  c->ReservedInBeginning = static_cast<uint32_t>(a->reservedInBeginning);
  c->ReservedInEnd = static_cast<uint32_t>(a->reservedInEnd);
  c->AsyncRescanActive = a->asyncRescanActive ? 1 : 0;
  c->DataScrubbingActive = a->dataScrubbingActive ? 1 : 0;
  // Left untouched in these builds, so the field keeps its initial value.
  if (!RIVFRONT_TEVO) c->CopyBackEnabled = a->copyBackEnabled ? 1 : 0;
  c->MaxNumPhy = a->maxNumPhy;
  c->MaxSasPorts = a->maxSasPorts;
  // The second number serves only when the first is zero. One particular marker value is stored as
  // 0, so that it isn't shown as a serial number.
  uint32_t serial = a->serialNum0 != 0 ? a->serialNum0 : a->serialNum1;
  c->ControllerSerial = serial == 0xADF00DBAu ? 0 : serial;
  return 0;
}

namespace {
// Each concrete class is tested before the cast, as the speed is read from the derived types. The
// channel slot sorts this value into its ranges; a channel of another class yields kNotSet.
uint32_t channelSpeedOf(const Channel* channel) {
  if (channel->isInstanceOf("SASChannel"))
    return static_cast<uint32_t>(static_cast<const SASChannel*>(channel)->getTransferSpeed());
  if (channel->isInstanceOf("SATAChannel"))
    return static_cast<uint32_t>(static_cast<const SATAChannel*>(channel)->getTransferSpeed());
  if (channel->isInstanceOf("SCSIChannel"))
    return static_cast<uint32_t>(static_cast<const SCSIChannel*>(channel)->getTransferSpeed());
  return kNotSet;
}
}  // namespace

// Status, pause and cluster state come from the adapter, not from the channel. Without an adapter
// those fields and AdapterID stay as created.
int CCfgReader::ParseChannelAttributes(CChannel* c, Channel* channel) {
  c->TargetsAvailable = 3;
  c->PhysicalType = static_cast<uint32_t>(channel->getChannelType());
  c->MaxUsageType = c->PartnerChanNum = c->PartnerScsiID = 0;
  Adapter* a = channel->getAdapter();
  if (a) {
    c->ChannelStatus = static_cast<int32_t>(a->getAdapterStatus());
    c->AdapterID = static_cast<uint32_t>(a->getAdapterID());
    // Any adapter status other than 0 marks the channel as paused, so all channels of one adapter
    // agree.
    c->IsPaused = a->getAdapterStatus() != 0 ? 1 : 0;
    c->IsClustered = a->isClustered && !RIVFRONT_TEVO ? 1 : 0;
  }
  c->ChannelID = static_cast<uint32_t>(channel->getChannelID());
  c->ChannelSpeed = channelSpeedOf(channel);
  return 0;
}

// Serves both hard drives and other physical devices. Identity and state are read for either;
// size, self-test, spare, SMART and assignment data need a real HardDrive.
int CCfgReader::ParseHardDriveAttributes(CHardDrive* d, PhysicalDevice* device) {
  const bool hardDrive = device->isInstanceOf("HardDrive");
  // Null for other devices, and tested before each use below.
  auto* drive = hardDrive ? static_cast<HardDrive*>(device) : nullptr;
  d->NumBlocks = drive ? static_cast<uint32_t>(drive->getSize()) : 0;
  // Takes the vendor from the controller met last, so the walk has to parse a controller before
  // its drives. For this vendor the rounded size is stored as 0 rather than computed.
  const bool oem = m_Controller && m_Controller->Vendor == "QZR";
  d->CoercedBlocks = oem ? 0 : static_cast<int32_t>(HR_CoerceSize(d->NumBlocks));
  // These fields are not asked from the library; the zeros give readers of the snapshot a defined
  // value.
  d->FsaMaxUsableBlocks = d->FsaNumUsableBlocks = d->FsaFailoverSpaceUsage = d->FsaStorageDeviceUsage = 0;
  d->FsaSmartMRIE = d->FsaSmartErrorCount = d->FsaSmartIntervalTimer = 0;
  d->ScsiLUN = d->ClusterState = d->BlockSize = 0;
  d->CacheMode = 0;
  d->FsaIsBlinking = d->FsaTaskInProgress = d->FsaSharedBus = d->FsaAdapterManaged = d->FsaSmartPerf = 0;
  d->SmartEnabled = 0;
  // A device without a channel keeps the initial ChannelID.
  if (device->getChannel()) d->ChannelID = static_cast<uint32_t>(device->getChannel()->getChannelID());
  d->DeviceID = d->ScsiID = static_cast<uint32_t>(device->getDeviceID());
  d->DeviceType = d->ScsiDeviceType = static_cast<uint32_t>(device->getDeviceType());
  d->NegotiatedSpeed = device->getNegotiatedSpeed();
  d->InterfaceType = static_cast<int32_t>(device->getInterfaceType());
  Trim(device->getVendor(), d->Vendor);
  Trim(device->getModel(), d->Model);
  d->FirmwareLevel = device->getFirmwareLevel();
  d->SerialNumber = device->getSerialNumber();
  d->FruNumber = device->getFruNumber();
  d->DeviceState = static_cast<uint32_t>(device->getState());
  if (drive) {
    d->SelfTestSupported = drive->getSelfTestSupported() ? 1 : 0;
    d->OsPartition = drive->getOSPartitionInfo() ? 1 : 0;
    d->SpareType = static_cast<uint32_t>(drive->getSpareType());
    d->SmartSupported = drive->getPfaSupported() ? 1 : 0;
    // SmartError is filled only when the drive supports the prediction; read it together with
    // SmartSupported.
    if (d->SmartSupported) d->SmartError = drive->getPfaError() ? 1 : 0;
    const int count = drive->getAssignedToCount();
    // AssignedTo is the number of assignments and the ids are in AssignedToList. If the library
    // gives no list, the count can be above zero while the list is empty.
    d->AssignedTo = static_cast<uint32_t>(count);
    const uint32_t* list = drive->getAssignedTo();
    d->AssignedToList.clear();
    if (list)
      for (int i = 0; i < count; ++i) d->AssignedToList.push_back(list[i]);
  } else {
    d->AssignedTo = 0;
  }
  return 0;
}

namespace {
// The part common to both enclosure parsers. It must run first, because the fan, supply and sensor
// records copy ChannelID and DeviceID from the enclosure.
void enclosureIdentity(CEnclosure* e, PhysicalDevice* device) {
  e->FsaNumBlocks = e->FsaMaxUsableBlocks = e->FsaNumUsableBlocks = e->FsaFailoverSpaceUsage =
      e->FsaStorageDeviceUsage = 0;
  e->ScsiLUN = e->ClusterState = e->DoorLockStatus = e->SpeakerStatus = 0;
  e->FsaIsBlinking = e->FsaTaskInProgress = e->FsaSharedBus = e->FsaAdapterManaged = e->TempOutOfRange = 0;
  if (device->getChannel()) e->ChannelID = static_cast<uint32_t>(device->getChannel()->getChannelID());
  e->DeviceID = e->ScsiID = static_cast<uint32_t>(device->getDeviceID());
  e->DeviceType = e->ScsiDeviceType = static_cast<uint32_t>(device->getDeviceType());
  Trim(device->getVendor(), e->Vendor);
  Trim(device->getModel(), e->Model);
  e->FirmwareLevel = device->getFirmwareLevel();
  e->SerialNumber = device->getSerialNumber();
  e->FruNumber = device->getFruNumber();
}

// 2054 normal, 2199 warning, 2200 failure; a failure is never lowered.
void raiseStatus(uint32_t& status, uint32_t to) {
  if (status == 2200) return;
  // A warning gives way only to a failure. From 2054, the calls 2199, 2200, 2199 leave 2200.
  if (to == 2200 || status != 2199) status = to;
}
}  // namespace

// Works in three steps: identity, then the counts from the configuration, then one record for each
// fan, supply and sensor from the status. The worst item sets the state of the whole enclosure.
int CCfgReader::ParseEnclosureAttributes(CEnclosure* e, Enclosure* enclosure) {
  enclosureIdentity(e, enclosure);
  e->SAFTE = 1;
  // These builds report a normal enclosure and query neither configuration nor status, so no item
  // records are made.
  if (RIVFRONT_TEVO) {
    e->DeviceState = 2054;
    return 0;
  }
  SafteConfig* config = enclosure->getSafteConfig();
  // The counts read here drive the loops below, so the configuration must come before the status.
  if (config) {
    e->NumFans = config->getFanCount();
    e->NumPowerSupplies = config->getPowerSupplyCount();
    e->NumTempSensors = config->getTempSensorCount();
    e->NumSlots = config->getDeviceSlotCount();
    e->DoorLockPresent = config->getDoorLockPresent() != 0 ? 1 : 0;
    e->SpeakerPresent = config->getAudibleAlarmPresent() != 0 ? 1 : 0;
    e->IsCelsius = config->isCelsius() ? 1 : 0;
  }
  // Starts as normal and is only raised. An enclosure that gives no status record therefore also
  // ends as 2054.
  uint32_t status = 2054;
  SafteStatus* s = enclosure->getSafteStatus();
  if (s) {
    // The status record holds 32 entries of each kind.
    const uint32_t fans = e->NumFans < 32 ? e->NumFans : 32;
    // Only the loops are limited; the count fields keep the reported number. An enclosure
    // reporting 40 supplies has NumPowerSupplies 40 but at most 32 records.
    const uint32_t supplies = e->NumPowerSupplies < 32 ? e->NumPowerSupplies : 32;
    const uint32_t sensors = e->NumTempSensors < 32 ? e->NumTempSensors : 32;
    for (uint32_t i = 0; i < fans; ++i) {
      CFan* f = makeRecord<CFan>();
      // Out of memory ends the loop with a shorter list; the items already made stay.
      if (!f) break;
      f->ChannelID = e->ChannelID;
      f->DeviceID = e->DeviceID;
      f->ItemType = 0;
      f->ItemNum = i;
      f->FanStatus = s->fanStatus[i];
      // Fan code 1 counts as a failure and 2 as a warning; other codes leave the enclosure's state
      // alone.
      if (f->FanStatus == 1) raiseStatus(status, 2200);
      if (f->FanStatus == 2) raiseStatus(status, 2199);
      e->Fans.push_back(f);
    }
    for (uint32_t i = 0; i < supplies; ++i) {
      CPowerSupply* p = makeRecord<CPowerSupply>();
      if (!p) break;
      p->ChannelID = e->ChannelID;
      p->DeviceID = e->DeviceID;
      p->ItemType = 0;
      p->ItemNum = i;
      p->PowerSupplyStatus = s->powerSupplyStatus[i];
      // Supplies use different codes from fans: 16 and 17 are failures, 32 is a warning.
      if (p->PowerSupplyStatus == 16 || p->PowerSupplyStatus == 17) raiseStatus(status, 2200);
      if (p->PowerSupplyStatus == 32) raiseStatus(status, 2199);
      e->PowerSupplies.push_back(p);
    }
    for (uint32_t i = 0; i < sensors; ++i) {
      CTemperatureSensor* t = makeRecord<CTemperatureSensor>();
      if (!t) break;
      t->ChannelID = e->ChannelID;
      t->DeviceID = e->DeviceID;
      t->ItemType = 0;
      t->ItemNum = i;
      // The flags are shared by the whole enclosure, so each of its sensors gets the same
      // OutOfRange value.
      t->OutOfRange = (s->tempFlags1 | s->tempFlags2) != 0 ? 1 : 0;
      const int byte = s->temperature[i];
      // Fahrenheit to Celsius in whole numbers, with the fraction cut off: 107 gives 375 / 9 = 41,
      // 108 gives 380 / 9 = 42 and 113 gives 405 / 9 = 45. These fall into the normal, warning and
      // failure branches below.
      const int celsius = e->IsCelsius ? byte : (byte * 5 - 160) / 9;
      if (celsius <= 41) {
        // Temperature holds a state code, not degrees; the measured value is not kept.
        t->Temperature = 2054;
      } else if (celsius <= 44) {
        t->Temperature = 2199;
        raiseStatus(status, 2199);
      } else {
        t->Temperature = 2200;
        raiseStatus(status, 2200);
      }
      e->TempSensors.push_back(t);
    }
  }
  e->DeviceState = status;
  return 0;
}

// An SES device is read as a plain physical device: identity only, with zero counts, no item
// records and a state fixed at normal.
int CCfgReader::ParseSESEnclosureAttributes(CEnclosure* e, PhysicalDevice* device) {
  enclosureIdentity(e, device);
  e->DeviceState = 2054;
  e->NumFans = e->NumPowerSupplies = e->NumTempSensors = e->NumSlots = 0;
  e->DoorLockPresent = e->SpeakerPresent = 0;
  e->SES = 1;
  return 0;
}

int CCfgReader::ParseLogicalDriveAttributes(CLogicalDrive* l, LogicalDrive* drive) {
  // Without an adapter the record keeps its initial AdapterID.
  if (drive->getAdapter()) l->AdapterID = static_cast<uint32_t>(drive->getAdapter()->getAdapterID());
  l->LogicalDriveID = static_cast<uint32_t>(drive->getLogicalDriveID());
  // A longer name is cut to fit the field, and a null name becomes an empty text.
  copyText(l->LogicalName, sizeof l->LogicalName, drive->getName());
  l->DataSpace = drive->getDataSpace();
  l->ParitySpace = drive->getParitySpace();
  l->BlockedAccess = drive->getBlockedAccess() ? 1 : 0;
  l->StripeSize = static_cast<uint32_t>(drive->getStripeSize());
  l->HasPartition = drive->hasOSPartition() ? 1 : 0;
  l->State = static_cast<uint32_t>(drive->getState());
  l->SubState = static_cast<uint32_t>(drive->getSubState());
  l->RaidLevel = static_cast<uint32_t>(drive->getRaidLevel());
  l->ReadCacheMode = static_cast<int32_t>(drive->getReadCacheMode());
  l->WriteCacheMode = static_cast<int32_t>(drive->getWriteCacheMode());
  l->ReadCacheSetting = drive->getReadCacheSetting();
  l->WriteCacheSetting = drive->getWriteCacheSetting();
  l->BadBlockCount = static_cast<uint32_t>(drive->getBadBlockCount());
  return 0;
}

// Only the adapter id and the array id come from the library. The disk set fields get fixed zeros,
// and the label and owner the text "0".
int CCfgReader::ParseArrayAttributes(CArray* r, Array* array) {
  if (array->getAdapter()) r->AdapterID = static_cast<uint32_t>(array->getAdapter()->getAdapterID());
  r->ArrayID = static_cast<uint32_t>(array->getArrayID());
  r->ClusterState = r->FsaDiskSetId = r->FsaDiskSetCreatorId = r->FsaDiskSetOwnerId = 0;
  r->FsaDiskSetMemberCount = r->FsaDiskSetSparePool = r->FsaDiskSetOnline = r->FsaDiskSetOsManaged = 0;
  copyText(r->FsaDiskSetLabel, sizeof r->FsaDiskSetLabel, "0");
  copyText(r->FsaDiskSetOwner, sizeof r->FsaDiskSetOwner, "0");
  return 0;
}

// Copies position and size only; findChildren decides which drive owns the chunk.
int CCfgReader::ParseChunkAttributes(CChunk* k, Chunk* chunk) {
  k->IsDataChunk = 1;
  k->FsaPartitionType = k->FsaPrimaryType = k->FsaPrimaryUID = k->FsaSecondaryType = k->FsaSecondaryUID = 0;
  k->FsaReadOnly = k->FsaMirrorSlaveSpace = k->ChunkID = k->ChunkState = k->ConsumerLogicalID = 0;
  k->StartBlock = static_cast<uint32_t>(chunk->getStartSector());
  k->NumBlocks = static_cast<uint32_t>(chunk->getNumSector());
  k->GroupNum = static_cast<uint32_t>(chunk->getGroup());
  k->ChannelID = static_cast<uint32_t>(chunk->getChannelID());
  k->DeviceID = static_cast<uint32_t>(chunk->getDeviceID());
  PhysicalDevice* device = chunk->getPhysicalDevice();
  // The type follows the state of the device under the chunk: state 4 gives 3, while any other
  // state or a missing device gives 0.
  k->ChunkType = device && device->getState() == 4 ? 3 : 0;
  return 0;
}

uint64_t CCfgReader::Now() { return Now_Lx(); }

// Turns one library event into a record, traces it and appends it to the front's list.
int CEventsReader::Parse(StorEvent event) {
  CEvent e;
  // Seconds to milliseconds. The value is widened first, since 5000000 seconds already make
  // 5000000000, which doesn't fit 32 bits.
  e.Date = static_cast<uint64_t>(event.date) * 1000u;
  copyText(e.Type, sizeof e.Type, event.eventType);
  e.TypeCode = event.eventCode;
  // The width is written out here, so at most 29 characters are kept and SubType must hold at
  // least 30 bytes.
  copyText(e.SubType, 30, event.classType);
  e.SubTypeCode = event.classCode;
  e.SubSubTypeCode = event.subTypeCode;
  e.AdapterID = static_cast<int32_t>(event.eventAddress.getAdapterID());
  e.ChannelID = static_cast<int32_t>(event.eventAddress.getChannelID());
  e.DeviceID = static_cast<int32_t>(event.eventAddress.getDeviceID());
  e.LogicalDriveID = static_cast<int32_t>(event.eventAddress.getLogicalDriveID());
  e.AuxID1 = e.AuxID2 = 0;
  std::string description;
  char piece[64];
  // Builds the description in the order of the attributes. A key of 5, an asc of 0x24 and an ascq
  // of 0 give "Key=0x05 ASC=0x24 ASCQ=0x00 ", with the last blank kept.
  for (unsigned long i = 0; i < event.attributes.Count(); ++i) {
    const char* name = event.attributes.GetName(i);
    if (nameIs(name, "key")) {
      std::snprintf(piece, sizeof piece, "Key=0x%02X ", static_cast<unsigned>(event.attributes.GetULong(i)));
    } else if (nameIs(name, "asc")) {
      std::snprintf(piece, sizeof piece, "ASC=0x%02X ", static_cast<unsigned>(event.attributes.GetULong(i)));
    } else if (nameIs(name, "ascq")) {
      std::snprintf(piece, sizeof piece, "ASCQ=0x%02X ", static_cast<unsigned>(event.attributes.GetULong(i)));
    } else if (nameIs(name, "cdb")) {
      // Text values are appended directly, because their length isn't bounded by the 64-byte
      // buffer. The continue skips the shared append below.
      description += "CDB:" + std::string(event.attributes.GetValue(i) ? event.attributes.GetValue(i) : "") + " ";
      continue;
    } else if (nameIs(name, "data")) {
      description += "Sense:" + std::string(event.attributes.GetValue(i) ? event.attributes.GetValue(i) : "") + " ";
      continue;
    } else {
      // Unknown attributes must skip the append too; otherwise the previous piece would be added a
      // second time.
      continue;
    }
    description += piece;
  }
  copyText(e.Description, sizeof e.Description, description.c_str());
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_CONFIG_READER)
      .Printf("ScanEvents Event:%d Adp:%d Ch:%d DevId:%d LogDevID:%d ", e.TypeCode, e.AdapterID, e.ChannelID,
              e.DeviceID, e.LogicalDriveID);
  // Without a list the event is still traced, but not recorded.
  if (m_Events) m_Events->push_back(e);
  return 0;
}

// Turns one library task into a record. Adapter, channel and device come from the task's address,
// the logical drive from the task itself.
int CTasksReader::Parse(Progress task) {
  CTask t;
  const Addr& at = task.getDeviceAddr();
  t.AdapterID = at.getAdapterID();
  t.ChannelID = at.getChannelID();
  t.DeviceID = at.getDeviceID();
  t.LogicalDriveID = task.getLogicalDrive();
  t.Type = static_cast<uint32_t>(task.getType());
  t.State = static_cast<uint32_t>(task.getStatus());
  t.Prio = static_cast<uint32_t>(task.getPriority());
  t.ID = task.getTaskID();
  t.Percent = task.getPercent();
  // Without a list the record is dropped, and the result is still 0.
  if (m_Tasks) m_Tasks->push_back(t);
  return 0;
}

}  // namespace RIVFRONT_NAMESPACE
