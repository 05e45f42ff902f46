/*
 * Implements the devices attached to a channel, and the list of free extents that a hard drive
 * keeps. The shared base holds the identity, the fixed-width texts and the world wide name, whose
 * text form is rebuilt whenever its two numeric halves are set. A hard drive works out its free
 * space in InitFreeSpace: it sets the total, then takes away the adapter's reserves and the chunks
 * among its children, after which FindAdequate can pick an extent. Tape, CD-ROM and other devices
 * mainly fix the type and state passed to the base. Device commands in these classes just return
 * Ret(-1).
 */
#include "Devices.h"

#include <cstdio>
#include <cstring>

#include "LogicalDrive.h"
#include "RivDebug.h"
#include "Writer.h"

namespace {
bool deviceNameIs(const char* name, const char* own) { return name && std::strcmp(name, own) == 0; }

// The array reference lets the compiler supply the width, so the limit follows the field when its
// size in the header changes.
template <size_t N>
void copyDeviceText(char (&field)[N], const char* text) {
  copyFixedText(field, N, text);
}
}  // namespace

// Takes the defaults given in the header and, unlike the full constructor, reports nothing to
// rivdebug.
PhysicalDevice::PhysicalDevice() = default;

// Stores the adapter and channel pointers and copies the texts into the object's own arrays. The
// interface type comes from the channel's virtual getChannelType(): 4 on a SASChannel, 1 on a
// SATAChannel, and 0 when c is null.
PhysicalDevice::PhysicalDevice(Adapter* a, Channel* c, int id, EnumPhysicalDeviceType type, const char* v,
                               const char* m, const char* serial, const char* firmware, EnumPhysicalDeviceState s,
                               const char* fru)
    : adapter(a),
      channel(c),
      deviceID(id),
      deviceType(type),
      state(s),
      interfaceType(EnumChannelType(c ? c->getChannelType() : 0)) {
  copyDeviceText(vendor, v);
  copyDeviceText(model, m);
  copyDeviceText(serialNumber, serial);
  copyDeviceText(firmwareLevel, firmware);
  copyDeviceText(fruNumber, fru);
  // Both halves still hold their zero defaults here, so the text becomes sixteen zeros until
  // setWWN0 or setWWN1 is called.
  updateWWN();
  rivdebug::constructing("Physical Device");
}

PhysicalDevice::PhysicalDevice(const PhysicalDevice& o)
    : RaidObject(),
      adapter(o.adapter),
      channel(o.channel),
      deviceID(o.deviceID),
      deviceType(o.deviceType),
      state(o.state),
      setSpeed(o.setSpeed),
      negotiatedSpeed(o.negotiatedSpeed),
      enumeratedSetSpeed(o.enumeratedSetSpeed),
      enumeratedNegotiatedSpeed(o.enumeratedNegotiatedSpeed),
      wwn0(o.wwn0),
      wwn1(o.wwn1),
      I_T_nexusLossTime(o.I_T_nexusLossTime),
      I_T_nexusLossTimeChangeable(o.I_T_nexusLossTimeChangeable),
      interfaceType(o.interfaceType),
      unsupportedDeviceReason(o.unsupportedDeviceReason) {
  // Copies the whole arrays, including bytes after the terminator. operator== compares the full
  // width, so copying just the text could make a copy differ from its source.
  std::memcpy(vendor, o.vendor, sizeof vendor);
  std::memcpy(model, o.model, sizeof model);
  std::memcpy(serialNumber, o.serialNumber, sizeof serialNumber);
  std::memcpy(firmwareLevel, o.firmwareLevel, sizeof firmwareLevel);
  std::memcpy(fruNumber, o.fruNumber, sizeof fruNumber);
  // The text form is not copied but derived again from wwn0 and wwn1, which the initialiser list
  // has already set.
  updateWWN();
}

PhysicalDevice& PhysicalDevice::operator=(const PhysicalDevice& o) {
  // Needed because memcpy must not be given overlapping source and target.
  if (this == &o) return *this;
  adapter = o.adapter;
  channel = o.channel;
  deviceID = o.deviceID;
  deviceType = o.deviceType;
  state = o.state;
  std::memcpy(vendor, o.vendor, sizeof vendor);
  std::memcpy(model, o.model, sizeof model);
  std::memcpy(serialNumber, o.serialNumber, sizeof serialNumber);
  std::memcpy(firmwareLevel, o.firmwareLevel, sizeof firmwareLevel);
  std::memcpy(fruNumber, o.fruNumber, sizeof fruNumber);
  wwn0 = o.wwn0;
  wwn1 = o.wwn1;
  // Must follow the assignment of both halves, or the text would show the old ones.
  updateWWN();
  I_T_nexusLossTime = o.I_T_nexusLossTime;
  I_T_nexusLossTimeChangeable = o.I_T_nexusLossTimeChangeable;
  interfaceType = o.interfaceType;
  return *this;
}

PhysicalDevice::~PhysicalDevice() { rivdebug::destructing("PhysicalDevice"); }

// Replaces the first eight hex digits of the text; the other eight come from wwn1.
void PhysicalDevice::setWWN0(uint32_t v) {
  wwn0 = v;
  updateWWN();
}
void PhysicalDevice::setWWN1(uint32_t v) {
  wwn1 = v;
  updateWWN();
}

// Prints the bytes of each half from lowest to highest, wwn0 first. With wwn0 = 0x44332211 and
// wwn1 = 0x88776655 the text is "1122334455667788". That makes 16 digits plus the terminator,
// exactly the 17 bytes of wwn.
void PhysicalDevice::updateWWN() {
  std::snprintf(wwn, sizeof wwn, "%02X%02X%02X%02X%02X%02X%02X%02X", wwn0 & 0xFF, (wwn0 >> 8) & 0xFF,
                (wwn0 >> 16) & 0xFF, (wwn0 >> 24) & 0xFF, wwn1 & 0xFF, (wwn1 >> 8) & 0xFF, (wwn1 >> 16) & 0xFF,
                (wwn1 >> 24) & 0xFF);
}

// Prefers the adapter the channel belongs to and falls back on the device's own. Missing parts
// become RIV_NOT_SET, so this yields an address even for a detached device, where addressKey()
// would refuse.
Addr PhysicalDevice::deviceAddr() const {
  Adapter* owner = channel && channel->getAdapter() ? channel->getAdapter() : adapter.get();
  return Addr(owner ? static_cast<uint32_t>(owner->getAdapterID()) : RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET,
              channel ? static_cast<uint32_t>(channel->getChannelID()) : RIV_NOT_SET, static_cast<uint32_t>(deviceID));
}

bool PhysicalDevice::operator==(const Addr& a) const {
  Addr key;
  return addressKey(key) && sameIds(key, a);
}
// Needs both an adapter and a channel; otherwise key is left as it was and the device matches no
// address. The adapter id comes from the device's own pointer.
bool PhysicalDevice::addressKey(Addr& key) const {
  if (!adapter || !channel) return false;
  key = Addr(static_cast<uint32_t>(adapter->getAdapterID()), RIV_NOT_SET, RIV_NOT_SET,
             static_cast<uint32_t>(channel->getChannelID()), static_cast<uint32_t>(deviceID));
  return true;
}

// Adapter and channel are compared as pointers, and the texts over their full width, so bytes
// behind a terminator count as well. Speeds, the world wide name and the interface type are left
// out: devices that differ only there are equal.
bool PhysicalDevice::operator==(const PhysicalDevice& o) const {
  return adapter == o.adapter && channel == o.channel && deviceID == o.deviceID && deviceType == o.deviceType &&
         std::memcmp(vendor, o.vendor, sizeof vendor) == 0 && std::memcmp(model, o.model, sizeof model) == 0 &&
         std::memcmp(serialNumber, o.serialNumber, sizeof serialNumber) == 0 &&
         std::memcmp(firmwareLevel, o.firmwareLevel, sizeof firmwareLevel) == 0 &&
         std::memcmp(fruNumber, o.fruNumber, sizeof fruNumber) == 0 && state == o.state;
}

bool PhysicalDevice::isInstanceOf(const char* name) const {
  return deviceNameIs(name, "PhysicalDevice") || RaidObject::isInstanceOf(name);
}

void PhysicalDevice::writeTo(Writer* w) const {
  // The writer reduces texts to 7 bits in place: hand it copies.
  auto& self = const_cast<PhysicalDevice&>(*this);
  // As wide as serialNumber, the longest text. The lambda copies the full field width without a
  // check, so a wider field needs a larger buffer here.
  char text[257];
  auto ascii = [&](const char* name, const char* value, size_t width) {
    std::memcpy(text, value, width);
    w->writeASCIIString(name, text);
  };
  w->writeInt("deviceID", deviceID);
  w->writeInt("deviceType", deviceType);
  ascii("vendor", vendor, sizeof vendor);
  ascii("model", model, sizeof model);
  ascii("serialNumber", serialNumber, sizeof serialNumber);
  ascii("firmwareLevel", firmwareLevel, sizeof firmwareLevel);
  ascii("fruNumber", fruNumber, sizeof fruNumber);
  w->writeInt("state", state);
  // The output name is maxSpeed, but the value is enumeratedSetSpeed; the plain setSpeed and
  // negotiatedSpeed are not written.
  w->writeInt("maxSpeed", enumeratedSetSpeed);
  w->writeInt("negotiatedSpeed", enumeratedNegotiatedSpeed);
  w->writeULong("wwn0", wwn0);
  w->writeULong("wwn1", wwn1);
  ascii("wwn", self.wwn, sizeof wwn);
  w->writeUShort("I_T_nexusLossTime", I_T_nexusLossTime);
  w->writeBool("I_T_nexusLossTimeChangeable", I_T_nexusLossTimeChangeable);
  w->writeInt("interfaceType", interfaceType);
  w->writeInt("sataPort", sataPort);
  w->writeULong("unsupportedDeviceReason", unsupportedDeviceReason);
}

// These five base versions ignore their arguments and change nothing. A caller sees Ret(-1) unless
// the object's class overrides the method.
Ret PhysicalDevice::setState(EnumPhysicalDeviceState) { return Ret(-1); }
Ret PhysicalDevice::setITNexusLossTime(unsigned short) { return Ret(-1); }
Ret PhysicalDevice::scsiPassThruCommand(SCSICommand&) { return Ret(-1); }
Ret PhysicalDevice::upgradeFirmware(const char*, bool) { return Ret(-1); }
Ret PhysicalDevice::identifyDevice(bool) { return Ret(-1); }

// Expects the list as constructed, with one extent starting at sector 0. It sets lengths only,
// neither moving a start nor removing extents made by a split, so it must come before any
// subtraction.
void FreeSpaceVector::SetNumSectors(unsigned long long n) {
  extents.front().numSectors = n;
  largest.numSectors = n;
}

// Removes sectors s to s + l - 1 from the extents, working with inclusive last sectors: e for the
// used range, c for the extent. Taking 50 sectors at 100 from an extent of 1000 at 0 gives e = 149
// and c = 999; the extent shrinks to 100 sectors and a new one of 850 starts at 150.
void FreeSpaceVector::SubtractUsedSpace(unsigned long long s, unsigned long long l) {
  if (l == 0) return;
  // A range running past the largest 64-bit number is cut off there instead of wrapping round to a
  // small end.
  const uint64_t e = l - 1 > UINT64_MAX - s ? UINT64_MAX : s + l - 1;
  for (size_t i = 0; i < extents.size(); ++i) {
    FreeSpace& x = extents[i];
    // Used-up extents stay in the list with length 0. Without this test, numSectors - 1 would wrap
    // to a huge value.
    if (x.numSectors == 0) continue;
    const uint64_t b = x.startSector;
    const uint64_t c = x.numSectors - 1 > UINT64_MAX - b ? UINT64_MAX : b + x.numSectors - 1;
    if (s > c) continue;
    // The used range starts at or before the extent. It may swallow it whole, cut off its front,
    // or end before it and change nothing. Taking 64 sectors at 0 from 0..999 gives e = 63,
    // leaving 936 sectors from 64.
    if (s <= b) {
      if (e >= c) {
        x = FreeSpace(0, 0);
      } else if (e >= b) {
        x.startSector = e + 1;
        x.numSectors = c - e;
      }
      continue;
    }
    // Only the tail is used, so the start stays. Taking 32 sectors at 968 from 64..999 leaves 968
    // - 64 = 904.
    if (e >= c) {
      x.numSectors = s - b;
      continue;
    }
    x.numSectors = s - b;
    // Adding to the vector may move its storage and invalidate x, so x is finished with before
    // this line. The loop can stop after it: the range lay strictly inside this extent, and
    // extents do not overlap.
    extents.push_back(FreeSpace(e + 1, c - e));
    break;
  }
  // Recomputed from scratch, since the former largest extent may have shrunk. The first of equal
  // extents wins, and a fully used drive ends with 0/0.
  largest = FreeSpace(0, 0);
  for (const FreeSpace& x : extents)
    if (x.numSectors > largest.numSectors) largest = x;
}

// Best fit: picks the smallest extent that holds the wanted length, which keeps larger ones whole.
// With extents of 100, 500 and 300 sectors and 200 wanted, it picks 300. On return, length is the
// full size of that extent, not the amount asked for.
void FreeSpaceVector::FindAdequate(unsigned long long& start, unsigned long long& length) const {
  if (length == 0) {
    start = largest.startSector;
    length = largest.numSectors;
    return;
  }
  const uint64_t wanted = length;
  uint64_t best = UINT64_MAX;
  start = 0;
  for (const FreeSpace& x : extents)
    if (x.numSectors >= wanted && x.numSectors < best) {
      best = x.numSectors;
      start = x.startSector;
    }
  // If best was never lowered, nothing fitted; start is still 0 from above, so the caller gets 0/0
  // and must test the length.
  length = best == UINT64_MAX ? 0 : best;
}

HardDrive::HardDrive()
    : PhysicalDevice(nullptr, nullptr, 0, EnumPhysicalDeviceType(0), nullptr, nullptr, nullptr, nullptr,
                     EnumPhysicalDeviceState(0), nullptr) {}

// The device type is fixed at 0. The free-space list is not filled here; that takes a call to
// InitFreeSpace once the chunks are in place.
HardDrive::HardDrive(Adapter* a, Channel* c, int id, int blocks, EnumPhysicalDeviceState s, const char* v,
                     const char* m, const char* serial, const char* firmware, bool pfa, EnumHardDriveCacheMode cache,
                     bool cacheSupported, bool selfTest, bool osPartition, const char* fru, bool pfaSupport)
    : PhysicalDevice(a, c, id, EnumPhysicalDeviceType(0), v, m, serial, firmware, s, fru),
      size(blocks),
      pfaError(pfa),
      writeCacheEnable(cache),
      writeCacheEnableSupported(cacheSupported),
      selfTestSupported(selfTest),
      OSPartition(osPartition),
      pfaSupported(pfaSupport),
      size64(static_cast<uint32_t>(blocks)) {
  rivdebug::constructing("HardDrive");
}

// Gives the new drive its own assignedTo array. The free-space list is not taken over, so the copy
// needs its own InitFreeSpace call before the list is used.
HardDrive::HardDrive(const HardDrive& o)
    : PhysicalDevice(o.adapter, o.channel, o.deviceID, EnumPhysicalDeviceType(0), o.vendor, o.model, o.serialNumber,
                     o.firmwareLevel, o.state, o.fruNumber),
      size(o.getSize()),
      pfaError(o.getPfaError()),
      writeCacheEnable(o.getWriteCacheEnable()),
      writeCacheEnableSupported(o.getWriteCacheEnableSupported()),
      selfTestSupported(o.getSelfTestSupported()),
      OSPartition(o.getOSPartitionInfo()),
      pfaSupported(o.getPfaSupported()),
      size64(o.size64) {
  // Both destructors delete their array, so sharing the pointer would free it twice.
  if (o.assignedCount > 0 && o.assignedTo) {
    assignedTo = new uint32_t[o.assignedCount];
    std::memcpy(assignedTo, o.assignedTo, sizeof(uint32_t) * o.assignedCount);
    assignedCount = o.assignedCount;
  }
}

// The target keeps its own assignedTo array, so two drives never end up owning the same one.
HardDrive& HardDrive::operator=(const HardDrive& o) {
  if (this == &o) return *this;
  PhysicalDevice::operator=(o);
  size = o.size;
  size64 = o.size64;
  pfaError = o.pfaError;
  writeCacheEnable = o.writeCacheEnable;
  writeCacheEnableSupported = o.writeCacheEnableSupported;
  selfTestSupported = o.selfTestSupported;
  OSPartition = o.OSPartition;
  pfaSupported = o.pfaSupported;
  return *this;
}

HardDrive::~HardDrive() {
  rivdebug::destructing("HardDrive");
  delete[] assignedTo;
}

// The base comparison includes adapter, channel and device id, so drives of the same model in
// different slots are unequal.
bool HardDrive::operator==(const HardDrive& o) const {
  return PhysicalDevice::operator==(o) && size == o.size && pfaError == o.pfaError &&
         writeCacheEnable == o.writeCacheEnable && writeCacheEnableSupported == o.writeCacheEnableSupported &&
         selfTestSupported == o.selfTestSupported && OSPartition == o.OSPartition;
}

bool HardDrive::isInstanceOf(const char* name) const {
  return deviceNameIs(name, "HardDrive") || PhysicalDevice::isInstanceOf(name);
}

void HardDrive::writeTo(Writer* w) const {
  PhysicalDevice::writeTo(w);
  w->writeInt("size", size);
  w->writeBool("pfaError", pfaError);
  w->writeBool("pfaSupported", pfaSupported);
  w->writeInt("writeCacheEnable", writeCacheEnable);
  w->writeBool("writeCacheEnableSupported", writeCacheEnableSupported);
  w->writeBool("selfTestSupported", selfTestSupported);
  w->writeBool("OSPartition", OSPartition);
}

// As in the base class, these commands do nothing and return Ret(-1). readSector leaves its output
// pointer unset, so check the result before using it.
Ret HardDrive::readSector(unsigned long, unsigned long, char**) { return Ret(-1); }
Ret HardDrive::spin(bool) { return Ret(-1); }
Ret HardDrive::format() { return Ret(-1); }
Ret HardDrive::setWriteCacheEnable(bool) { return Ret(-1); }
Ret HardDrive::setPhysicalDriveCache(EnumHardDriveCacheMode) { return Ret(-1); }
Ret HardDrive::initializeHardDrive() { return Ret(-1); }
Ret HardDrive::downHardDrive(bool) { return Ret(-1); }

// Replaces the owned array with a copy of ids. Pointer and count are cleared before the new
// allocation, so if it throws, the destructor does not free the old array again. An empty list
// leaves null and 0.
void HardDrive::setAssignedTo(const std::vector<uint32_t>& ids) {
  delete[] assignedTo;
  assignedTo = nullptr;
  assignedCount = 0;
  if (ids.empty()) return;
  assignedTo = new uint32_t[ids.size()];
  std::memcpy(assignedTo, ids.data(), sizeof(uint32_t) * ids.size());
  assignedCount = static_cast<int32_t>(ids.size());
}

// The total must be set before anything is subtracted. With n = 1000, 64 sectors reserved at the
// start and 32 at the end, 64..967 stays free; a chunk of 200 sectors at 100 then leaves 36
// sectors at 64 and 668 at 300.
void HardDrive::InitFreeSpace(unsigned long long n) {
  if (n == 0) n = size64;
  freeSpace.SetNumSectors(n);
  if (adapter) {
    freeSpace.SubtractUsedSpace(0, static_cast<uint32_t>(adapter->reservedInBeginning));
    const uint64_t end = static_cast<uint32_t>(adapter->reservedInEnd);
    // A reserve larger than the drive would make n - end wrap, so it is skipped. A reserve of 0
    // passes the test, but SubtractUsedSpace returns at once.
    if (end <= n) freeSpace.SubtractUsedSpace(n - end, end);
  }
  // Looks at direct children only. The name test must come first, because the static_cast to Chunk
  // does no check of its own.
  for (RaidObject* child : children)
    if (child->isInstanceOf("Chunk")) {
      const Chunk* chunk = static_cast<const Chunk*>(child);
      freeSpace.SubtractUsedSpace(chunk->getStartSector64(), chunk->getNumSector64());
    }
}

// Tape drives use type 1 and state 3; the constructors take neither as a parameter.
TapeDrive::TapeDrive()
    : PhysicalDevice(nullptr, nullptr, 0, EnumPhysicalDeviceType(1), nullptr, nullptr, nullptr, nullptr,
                     EnumPhysicalDeviceState(3), nullptr) {}
TapeDrive::TapeDrive(Adapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                     const char* firmware, const char* fru)
    : PhysicalDevice(a, c, id, EnumPhysicalDeviceType(1), v, m, serial, firmware, EnumPhysicalDeviceState(3), fru) {}
// The state is set to 3, as in the other constructors, and not read from o.
TapeDrive::TapeDrive(const TapeDrive& o)
    : PhysicalDevice(o.adapter, o.channel, o.deviceID, o.deviceType, o.vendor, o.model, o.serialNumber, o.firmwareLevel,
                     EnumPhysicalDeviceState(3), o.fruNumber) {}
bool TapeDrive::isInstanceOf(const char* name) const {
  return deviceNameIs(name, "TapeDrive") || PhysicalDevice::isInstanceOf(name);
}

// Same pattern as the tape drive, with device type 5.
CDROMDrive::CDROMDrive()
    : PhysicalDevice(nullptr, nullptr, 0, EnumPhysicalDeviceType(5), nullptr, nullptr, nullptr, nullptr,
                     EnumPhysicalDeviceState(3), nullptr) {}
CDROMDrive::CDROMDrive(Adapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                       const char* firmware, const char* fru)
    : PhysicalDevice(a, c, id, EnumPhysicalDeviceType(5), v, m, serial, firmware, EnumPhysicalDeviceState(3), fru) {}
CDROMDrive::CDROMDrive(const CDROMDrive& o)
    : PhysicalDevice(o.adapter, o.channel, o.deviceID, o.deviceType, o.vendor, o.model, o.serialNumber, o.firmwareLevel,
                     EnumPhysicalDeviceState(3), o.fruNumber) {}
bool CDROMDrive::isInstanceOf(const char* name) const {
  return deviceNameIs(name, "CDROMDrive") || PhysicalDevice::isInstanceOf(name);
}

// Type 10 has no case in serializedName(), so a default object is written as "UnknownDevice".
OtherDevice::OtherDevice()
    : PhysicalDevice(nullptr, nullptr, 0, EnumPhysicalDeviceType(10), nullptr, nullptr, nullptr, nullptr,
                     EnumPhysicalDeviceState(3), nullptr) {}
// Unlike tape and CD-ROM, the type comes from the caller, and serializedName() later turns it into
// the element name.
OtherDevice::OtherDevice(Adapter* a, Channel* c, int id, EnumPhysicalDeviceType type, const char* v, const char* m,
                         const char* serial, const char* firmware, const char* fru)
    : PhysicalDevice(a, c, id, type, v, m, serial, firmware, EnumPhysicalDeviceState(3), fru) {}
OtherDevice::OtherDevice(const OtherDevice& o)
    : PhysicalDevice(o.adapter, o.channel, o.deviceID, o.deviceType, o.vendor, o.model, o.serialNumber, o.firmwareLevel,
                     EnumPhysicalDeviceState(3), o.fruNumber) {}
bool OtherDevice::isInstanceOf(const char* name) const {
  return deviceNameIs(name, "OtherDevice") || PhysicalDevice::isInstanceOf(name);
}
// Switches on the plain number. Types without a case, such as 3 or 10, fall to "UnknownDevice", so
// a new type works without a change here but gets no name of its own.
const char* OtherDevice::serializedName() const {
  switch (static_cast<int>(deviceType)) {
    case 2: return "Printer";
    case 4: return "WormDrive";
    case 6: return "Scanner";
    case 7: return "OpticalDrive";
    case 8: return "MediaChanger";
    case 9: return "CommDevice";
    default: return "UnknownDevice";
  }
}
