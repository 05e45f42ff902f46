/*
 * Keeps the identity, version texts and limits of one RAID controller, and answers the hardware
 * operations with a plain failure that a derived class replaces by overriding. The version texts
 * live in heap buffers of 32 bytes that each node allocates in its constructors and frees in its
 * destructor, so copying goes through the text and not the pointer. Limits are reached by number
 * through one pair of switches, which must agree with the constructor's order. Feature calls pass
 * through to a separate table object when one is attached, and that table checks its own index.
 */
#include "Adapter.h"

#include <cstring>

#include "RivDebug.h"
#include "Writer.h"

// Reads at most width - 1 characters of the text, so the terminator has room: with width 32, a
// text of 40 characters is cut to 31 and field[31] becomes 0. A null text leaves an empty string,
// and a null field or a width of 0 writes nothing. The bytes behind the terminator keep their old
// contents.
void copyFixedText(char* field, size_t width, const char* text) {
  if (!field || width == 0) return;
  size_t n = text ? strnlen(text, width - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = 0;
}

AdapterFeatures::AdapterFeatures() {
  rivdebug::constructing("AdapterFeatures");
  // The class name in front of the call makes it plain that this class's own version runs here,
  // since an override in a derived class is not reachable during construction.
  for (int n = 0; n < kCount; ++n) AdapterFeatures::setFeature(FeatureEnum(n), 0);
}
// Starts from a fresh base part and does not copy the other's. The values are read through the
// other's virtual getFeature, so an override there decides what the copy receives.
AdapterFeatures::AdapterFeatures(AdapterFeatures& other) : RaidObject() {
  for (int n = 0; n < kCount; ++n) setFeature(FeatureEnum(n), other.getFeature(FeatureEnum(n)));
}
AdapterFeatures::~AdapterFeatures() { rivdebug::destructing("AdapterFeatures"); }
bool AdapterFeatures::isInstanceOf(const char* name) const {
  return (name && std::strcmp(name, "AdapterFeatures") == 0) || RaidObject::isInstanceOf(name);
}
// The unsigned cast lets one comparison reject both ends: -1 turns into 4294967295 and fails the
// test just as 199 does, while 198 is the last index stored. A value for an index out of range is
// dropped without a report.
void AdapterFeatures::setFeature(FeatureEnum n, int value) {
  uint32_t i = static_cast<uint32_t>(n);
  if (i < kCount) values[i] = value;
}
// An index out of range reads as 0, which a caller can't tell from a feature that was never set.
int AdapterFeatures::getFeature(FeatureEnum n) {
  uint32_t i = static_cast<uint32_t>(n);
  return i < kCount ? values[i] : 0;
}

// The size must stay equal to the 32 that operator= passes to copyFixedText, as assignment writes
// into these buffers without allocating again. The caller owns the result and frees it with
// delete[].
char* Adapter::newText(const char* text) {
  char* field = new char[32];
  copyFixedText(field, 32, text);
  return field;
}

// Even an empty node gets real buffers, so comparing, writing and assigning can use the texts
// without a null check. The remaining fields take the defaults given in the class.
Adapter::Adapter()
    : biosVersion(newText(nullptr)),
      firmwareVersion(newText(nullptr)),
      driverVersion(newText(nullptr)),
      firmwareBootVersion(newText(nullptr)) {
  rivdebug::constructing("Adapter");
}

// The seven limits arrive in the order of the case numbers in getLimit and setLimit: limit1 is
// what getLimit returns for 1, limit7 what it returns for 7. The texts are copied, cut to 31
// characters, so the caller's strings needn't outlive the call.
Adapter::Adapter(int type, int id, EnumControllerStatus status, const char* bios, const char* firmware,
                 const char* driver, int slot, bool unattendedMode, int limit1, int limit2, int limit3, int limit4,
                 int limit5, int limit6, int limit7)
    : controllerType(type),
      controllerID(id),
      controllerStatus(status),
      biosVersion(newText(bios)),
      firmwareVersion(newText(firmware)),
      driverVersion(newText(driver)),
      physicalSlot(slot),
      unattended(unattendedMode),
      maxLogicalDrives(limit1),
      maxArrays(limit2),
      maxSpannedArrays(limit3),
      maxChannels(limit4),
      maxID(limit5),
      maxDevicesPerArray(limit6),
      maxControllers(limit7),
      firmwareBootVersion(newText(nullptr)) {
  rivdebug::constructing("Adapter");
}

// Gives the new node text buffers of its own, because both destructors will free theirs and a
// shared pointer would be freed twice.
Adapter::Adapter(const Adapter& o)
    : RaidObject(o),
      controllerType(o.controllerType),
      controllerID(o.controllerID),
      controllerStatus(o.controllerStatus),
      biosVersion(newText(o.biosVersion)),
      firmwareVersion(newText(o.firmwareVersion)),
      driverVersion(newText(o.driverVersion)),
      physicalSlot(o.physicalSlot),
      unattended(o.unattended),
      maxTopLevelLogicalDrives(o.maxTopLevelLogicalDrives),
      reservedInBeginning(o.reservedInBeginning),
      reservedInEnd(o.reservedInEnd),
      maxSnapshots(o.maxSnapshots),
      maxStripeSize(o.maxStripeSize),
      minStripeSize(o.minStripeSize),
      pciVendorID(o.pciVendorID),
      pciSlot(o.pciSlot),
      pciDeviceID(o.pciDeviceID),
      pciSubVendor(o.pciSubVendor),
      pciSubDevice(o.pciSubDevice),
      pciBus(o.pciBus),
      pciFunction(o.pciFunction),
      isClustered(o.isClustered),
      batStatus(o.batStatus),
      batTempWarning(o.batTempWarning),
      batReconditionRequired(o.batReconditionRequired),
      batFullCapacity(o.batFullCapacity),
      batRemainingCapacity(o.batRemainingCapacity),
      batCurrentDraw(o.batCurrentDraw),
      fsaBuildNum(o.fsaBuildNum),
      fsaFirmwareBuildNum(o.fsaFirmwareBuildNum),
      fsaBiosBuildNum(o.fsaBiosBuildNum),
      fsaMiniportDriverBuildNum(o.fsaMiniportDriverBuildNum),
      asyncRescanActive(o.asyncRescanActive),
      dataScrubbingActive(o.dataScrubbingActive),
      dataScrubErrCount(o.dataScrubErrCount),
      dataScrubFixedErrCount(o.dataScrubFixedErrCount),
      dataScrubRate(o.dataScrubRate),
      copyBackEnabled(o.copyBackEnabled),
      versionMatchStatus(o.versionMatchStatus),
      maxNumPhy(o.maxNumPhy),
      maxSasPorts(o.maxSasPorts),
      serialNum0(o.serialNum0),
      serialNum1(o.serialNum1),
      heatSensorTemperature(o.heatSensorTemperature),
      heatSensorThresholdLo(o.heatSensorThresholdLo),
      heatSensorThresholdHi(o.heatSensorThresholdHi),
      firmwareBootVersion(newText(nullptr)) {
  // An initializer list can't copy one array member from another, so these are copied here, whole,
  // including what lies behind the terminator.
  std::memcpy(deviceVendor, o.deviceVendor, sizeof deviceVendor);
  std::memcpy(deviceName, o.deviceName, sizeof deviceName);
  std::memcpy(serialNumber, o.serialNumber, sizeof serialNumber);
}

// Takes over the same seven values that comparing two adapters looks at, so the two are equal
// afterwards; the other fields keep what the target had. The self check matters because
// copyFixedText uses memcpy, which must not be given overlapping memory.
Adapter& Adapter::operator=(const Adapter& o) {
  if (this == &o) return *this;
  controllerType = o.controllerType;
  controllerID = o.controllerID;
  controllerStatus = o.controllerStatus;
  // Writes into the buffer this node already has, so pointers handed out earlier by the getters
  // stay valid but show the new text.
  copyFixedText(biosVersion, 32, o.biosVersion);
  copyFixedText(firmwareVersion, 32, o.firmwareVersion);
  copyFixedText(driverVersion, 32, o.driverVersion);
  physicalSlot = o.physicalSlot;
  return *this;
}

Adapter::~Adapter() {
  rivdebug::destructing("Adapter");
  delete[] biosVersion;
  delete[] firmwareVersion;
  delete[] driverVersion;
  delete[] firmwareBootVersion;
}

// Builds this node's own address first and leaves the matching to sameIds, so both sides are
// compared as addresses.
bool Adapter::operator==(const Addr& a) const {
  Addr key;
  return addressKey(key) && sameIds(key, a);
}
// Only the controller part is filled in: a node with controllerID 2 gets the key 2 followed by
// four parts that are RIV_NOT_SET. It succeeds for each adapter.
bool Adapter::addressKey(Addr& key) const {
  key = Addr(static_cast<uint32_t>(controllerID), RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET);
  return true;
}

// Compares the texts by content, since two nodes never share a buffer through copying. Limits,
// features, PCI data and battery data play no part, so two nodes that differ only there count as
// equal.
bool Adapter::operator==(const Adapter& o) const {
  return controllerType == o.controllerType && controllerID == o.controllerID &&
         controllerStatus == o.controllerStatus && std::strcmp(biosVersion, o.biosVersion) == 0 &&
         std::strcmp(firmwareVersion, o.firmwareVersion) == 0 && std::strcmp(driverVersion, o.driverVersion) == 0 &&
         physicalSlot == o.physicalSlot;
}

// The null check has to come before strcmp, which can't take a null pointer. A name that doesn't
// match here is handed on to the base class.
bool Adapter::isInstanceOf(const char* name) const {
  return (name && std::strcmp(name, "Adapter") == 0) || RaidObject::isInstanceOf(name);
}

// Puts out identity, versions, slot, attendance mode and the seven limits; a derived class that
// has more to write must add it in its own override.
void Adapter::writeTo(Writer* w) const {
  w->writeInt("controllerID", controllerID);
  w->writeInt("controllerType", controllerType);
  w->writeInt("controllerStatus", controllerStatus);
  w->writeString("biosVersion", biosVersion);
  w->writeString("firmwareVersion", firmwareVersion);
  w->writeString("driverVersion", driverVersion);
  w->writeString("firmwareBootVersion", firmwareBootVersion);
  w->writeInt("physicalSlot", physicalSlot);
  w->writeBool("unattended", unattended);
  w->writeInt("maxLogicalDrives", maxLogicalDrives);
  w->writeInt("maxArrays", maxArrays);
  w->writeInt("maxSpannedArrays", maxSpannedArrays);
  w->writeInt("maxChannels", maxChannels);
  w->writeInt("maxID", maxID);
  w->writeInt("maxDevicesPerArray", maxDevicesPerArray);
  w->writeInt("maxControllers", maxControllers);
}

// The defaults from here on return Ret(-1) and leave their arguments untouched, so a caller must
// check the result before using an output argument.
Ret Adapter::getProgress(Progress&) { return Ret(-1); }
Ret Adapter::setDefective() { return Ret(-1); }
Ret Adapter::setAttendanceMode(bool) { return Ret(-1); }
Ret Adapter::deleteAllArrays() { return Ret(-1); }
Ret Adapter::resetAdapterRaidConfig() { return Ret(-1); }
Ret Adapter::scanForDrives(bool) { return Ret(-1); }
Ret Adapter::setBiosMenu(EnumBiosMode) { return Ret(-1); }
Ret Adapter::getEvents(std::string&) { return Ret(-1); }
Ret Adapter::getEvents(unsigned long, std::string&) { return Ret(-1); }
Ret Adapter::getEvents(unsigned long, std::vector<GenericRecord>&) { return Ret(-1); }
Ret Adapter::getEvents(StorEventCollection&) { return Ret(-1); }
Ret Adapter::getEvents(unsigned long, StorEventCollection&) { return Ret(-1); }

// Switches on the plain number of the limit. An unknown number gives 0, the same as a limit that
// was never filled in.
int Adapter::getLimit(Limit limit) const {
  switch (static_cast<int>(limit)) {
    case 1: return maxLogicalDrives;
    case 2: return maxArrays;
    case 3: return maxSpannedArrays;
    case 4: return maxChannels;
    case 5: return maxID;
    case 6: return maxDevicesPerArray;
    case 7: return maxControllers;
    default: return 0;
  }
}

// Must keep the same numbering as getLimit, or a value set under one number is read back under
// another. An unknown number changes nothing: after setting limit 8 to 5, getLimit still returns 0
// for it.
void Adapter::setLimit(Limit limit, int value) {
  switch (static_cast<int>(limit)) {
    case 1: maxLogicalDrives = value; break;
    case 2: maxArrays = value; break;
    case 3: maxSpannedArrays = value; break;
    case 4: maxChannels = value; break;
    case 5: maxID = value; break;
    case 6: maxDevicesPerArray = value; break;
    case 7: maxControllers = value; break;
    default: break;
  }
}

// These fail in the same way as the defaults above; the address and the address collection are
// passed by value, so a caller's own objects aren't changed.
Ret Adapter::createLogicalDrive(Addr, EnumRaidLevel, AddrCollection, unsigned long, int) { return Ret(-1); }
Ret Adapter::identifyDevice(bool) { return Ret(-1); }
Ret Adapter::getConfiguration(Buffer&) { return Ret(-1); }
Ret Adapter::setConfiguration(Buffer&) { return Ret(-1); }
Ret Adapter::getControllerLog(EnumLogTypeRequest, char*, unsigned long&) { return Ret(-1); }
Ret Adapter::setDataScrubActive(bool) { return Ret(-1); }
Ret Adapter::setDataScrubRate(EnumPriorityLevel) { return Ret(-1); }
Ret Adapter::pauseResumeIO(unsigned long) { return Ret(-1); }
Ret Adapter::testAllSpares() { return Ret(-1); }
Ret Adapter::upgradeControllerFirmware(const char*, bool) { return Ret(-1); }
// Without an attached table the value is dropped, and reading it back through getFeature gives 0.
void Adapter::setFeature(FeatureEnum n, int value) {
  if (features) features->setFeature(n, value);
}
int Adapter::getFeature(FeatureEnum n) { return features ? features->getFeature(n) : 0; }
