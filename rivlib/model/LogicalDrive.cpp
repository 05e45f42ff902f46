/*
 * Gives logical drives, arrays and chunks their place in the object tree and finds the hard drives
 * beneath them. Drives and arrays build an address from their adapter and their own ids, and match
 * it against the one asked for. In the other direction, a drive or array collects its chunks, and
 * each chunk's channel and device ids form an address that the adapter resolves to a hard drive.
 * Both directions need the adapter pointer set, and the search also needs the chunks and devices
 * to be in the tree already. Operations such as verify or deleteArray do no work here and return
 * Ret(-1).
 */
#include "LogicalDrive.h"

#include <cstring>

#include "Devices.h"
#include "RivDebug.h"
#include "Writer.h"

namespace {
// The null check comes first because strcmp must not be given a null pointer.
bool driveNameIs(const char* name, const char* own) { return name && std::strcmp(name, own) == 0; }

// The hard drive at (controller, channel, device) below the controller, or
// null when the object there is not a hard drive.
HardDrive* hardDriveAt(Adapter* adapter, int channel, int device) {
  if (!adapter) return nullptr;
  // Array and logical drive ids stay unset because a device is named by controller, channel and
  // device alone. For controller 1, channel 0, device 4 the address is (1, unset, unset, 0, 4).
  Addr at(static_cast<uint32_t>(adapter->getAdapterID()), RIV_NOT_SET, RIV_NOT_SET, static_cast<uint32_t>(channel),
          static_cast<uint32_t>(device));
  RaidObject* found = adapter->getObject(at);
  // The type test must come before the cast, as static_cast does no check of its own.
  return found && found->isInstanceOf("HardDrive") ? static_cast<HardDrive*>(found) : nullptr;
}
}  // namespace

LogicalDrive::LogicalDrive() = default;

LogicalDrive::LogicalDrive(Adapter* a, Array* r, int id, EnumLogicalDeviceState s, EnumRaidLevel level, int data,
                           int parity, bool blocked, EnumLogicalDriveCacheMode writeCache, bool last, bool os)
    : adapter(a),
      array(r),
      logicalDriveID(id),
      state(s),
      raidLevel(level),
      dataSpace(static_cast<uint64_t>(static_cast<int64_t>(data))),
      paritySpace(static_cast<uint64_t>(static_cast<int64_t>(parity))),
      blockedAccess(blocked),
      writeCacheMode(writeCache),
      lastDriveInArray(last),
      OSPartition(os) {
  rivdebug::constructing("LogicalDrive");
}

// The spaces, flags and cache mode keep their class defaults, so both spaces read 0.
LogicalDrive::LogicalDrive(Adapter* a, Array* r, int id, EnumLogicalDeviceState s, EnumRaidLevel level)
    : adapter(a), array(r), logicalDriveID(id), state(s), raidLevel(level) {
  rivdebug::constructing("LogicalDrive");
}

// Leaves the array null; until one is set, the address this drive answers to has no array id.
LogicalDrive::LogicalDrive(Adapter* a, int id) : adapter(a), logicalDriveID(id) {
  rivdebug::constructing("LogicalDrive");
}

LogicalDrive::LogicalDrive(const LogicalDrive& o)
    : RaidObject(),
      adapter(o.adapter),
      array(o.array),
      logicalDriveID(o.logicalDriveID),
      state(o.state),
      raidLevel(o.raidLevel),
      dataSpace(o.getDataSpace()),
      paritySpace(o.getParitySpace()),
      blockedAccess(o.blockedAccess),
      writeCacheMode(o.writeCacheMode),
      lastDriveInArray(o.lastDriveInArray),
      OSPartition(o.OSPartition),
      snapshotType(o.snapshotType),
      snapshotBUMode(o.snapshotBUMode),
      snapshotBUComplete(o.snapshotBUComplete),
      snapshotPartnerID(o.snapshotPartnerID),
      usedAsBootContainer(o.usedAsBootContainer),
      extraFlag(o.extraFlag),
      numMissingMembers(o.numMissingMembers),
      readCacheSetting(o.readCacheSetting),
      writeCacheSetting(o.writeCacheSetting),
      morphType(o.morphType),
      morphPartnerID(o.morphPartnerID),
      badBlockCount(o.badBlockCount),
      raid5EEState(o.raid5EEState) {
  // The character and date members are plain arrays, which the initializer list can't copy from
  // another array, so they are copied here.
  std::memcpy(driveLetter, o.driveLetter, sizeof driveLetter);
  std::memcpy(mountPoint, o.mountPoint, sizeof mountPoint);
  std::memcpy(secondaryContainers, o.secondaryContainers, sizeof secondaryContainers);
  std::memcpy(creationDate, o.creationDate, sizeof creationDate);
  std::memcpy(creationTime, o.creationTime, sizeof creationTime);
}

LogicalDrive& LogicalDrive::operator=(const LogicalDrive& o) {
  if (this == &o) return *this;
  adapter = o.adapter;
  array = o.array;
  logicalDriveID = o.logicalDriveID;
  state = o.state;
  raidLevel = o.raidLevel;
  dataSpace = o.getDataSpace();
  paritySpace = o.getParitySpace();
  blockedAccess = o.blockedAccess;
  writeCacheMode = o.writeCacheMode;
  readCacheSetting = o.readCacheSetting;
  writeCacheSetting = o.writeCacheSetting;
  lastDriveInArray = o.lastDriveInArray;
  OSPartition = o.OSPartition;
  raid5EEState = o.raid5EEState;
  std::memcpy(creationDate, o.creationDate, sizeof creationDate);
  std::memcpy(creationTime, o.creationTime, sizeof creationTime);
  return *this;
}

LogicalDrive::~LogicalDrive() { rivdebug::destructing("LogicalDrive"); }

// A drive without an adapter has no address and so matches none. The key is built anew on each
// call, so a changed id takes effect at once.
bool LogicalDrive::operator==(const Addr& a) const {
  Addr key;
  return addressKey(key) && sameIds(key, a);
}
bool LogicalDrive::addressKey(Addr& key) const {
  if (!adapter) return false;
  // A drive outside any array still has an address, with the array part unset. Adapter 1, array 2,
  // drive 3 gives (1, 2, 3, unset, unset); without the array it is (1, unset, 3, unset, unset).
  const uint32_t arrayID = array ? static_cast<uint32_t>(array->getArrayID()) : RIV_NOT_SET;
  key = Addr(static_cast<uint32_t>(adapter->getAdapterID()), arrayID, static_cast<uint32_t>(logicalDriveID),
             RIV_NOT_SET, RIV_NOT_SET);
  return true;
}

bool LogicalDrive::operator==(const LogicalDrive& o) const {
  return adapter == o.adapter && array == o.array && logicalDriveID == o.logicalDriveID && state == o.state &&
         raidLevel == o.raidLevel && blockedAccess == o.blockedAccess && writeCacheMode == o.writeCacheMode &&
         lastDriveInArray == o.lastDriveInArray && OSPartition == o.OSPartition && dataSpace == o.getDataSpace() &&
         paritySpace == o.getParitySpace();
}

bool LogicalDrive::isInstanceOf(const char* name) const {
  return driveNameIs(name, "LogicalDrive") || RaidObject::isInstanceOf(name);
}

void LogicalDrive::writeTo(Writer* w) const {
  w->writeInt("logicalDriveID", logicalDriveID);
  w->writeInt("state", state);
  w->writeInt("raidLevel", raidLevel);
  w->writeULong("dataSpace", getDataSpace());
  w->writeULong("paritySpace", getParitySpace());
  w->writeBool("blockedAccess", blockedAccess);
  w->writeInt("writeCacheMode", writeCacheMode);
  w->writeBool("lastDriveInArray", lastDriveInArray);
  w->writeBool("OSPartition", OSPartition);
  w->writeInt("stripeSize", stripeSize);
  w->writeInt("raid5EEState", raid5EEState);
  w->writeInt("numMissingMembers", numMissingMembers);
}

// These are the defaults for a drive type that doesn't support the operation. A derived class
// overrides the ones it can carry out; the arguments are ignored and the object isn't changed.
Ret LogicalDrive::synchronize() { return Ret(-1); }
Ret LogicalDrive::verify() { return Ret(-1); }
Ret LogicalDrive::rebuild() { return Ret(-1); }
Ret LogicalDrive::getProgress(Progress&) { return Ret(-1); }
Ret LogicalDrive::initialize() { return Ret(-1); }
Ret LogicalDrive::setName(const char*) { return Ret(-1); }
Ret LogicalDrive::setState(EnumLogicalDeviceState) { return Ret(-1); }
Ret LogicalDrive::setBootable(bool) { return Ret(-1); }
Ret LogicalDrive::deleteLogicalDrive() { return Ret(-1); }
Ret LogicalDrive::identifyDevice(bool) { return Ret(-1); }
Ret LogicalDrive::setBlockedAccess(bool) { return Ret(-1); }
Ret LogicalDrive::setTaskPriority(unsigned long, EnumPriorityLevel) { return Ret(-1); }

// Appends without clearing the list, so a caller can gather the drives of several logical drives
// in one list.
void LogicalDrive::getHardDrives(std::vector<HardDrive*>& drives) {
  FilterCollection chunks(this);
  chunks.apply("Chunk", false);
  for (int i = 0; i < chunks.size(); ++i) {
    const Chunk* chunk = static_cast<const Chunk*>(chunks.elementAt(i));
    // The unset marker is an unsigned value, while the chunk keeps its id as a signed int, hence
    // the cast before comparing. A chunk without a device has nothing to look up.
    if (static_cast<uint32_t>(chunk->getDeviceID()) == RIV_NOT_SET) continue;
    HardDrive* drive = hardDriveAt(adapter, chunk->getChannelID(), chunk->getDeviceID());
    // Chunks whose address finds nothing, or finds something other than a hard drive, add no
    // entry.
    if (!drive) continue;
    bool known = false;
    // Several chunks can lie on one drive, so the new drive is compared with the whole list,
    // including entries the caller put there. Chunks on (0,1), (0,2) and (0,1) add two drives, not
    // three. The match goes by channel and device id, not by pointer.
    for (HardDrive* d : drives) {
      // A drive without a channel object is compared as if on channel 0.
      const int channelOf = d->getChannel() ? d->getChannel()->getChannelID() : 0;
      const int channelNew = drive->getChannel() ? drive->getChannel()->getChannelID() : 0;
      if (channelOf == channelNew && d->getDeviceID() == drive->getDeviceID()) known = true;
    }
    if (!known) drives.push_back(drive);
  }
}

// Counts chunks that name a device, without looking the device up. Two chunks on the same drive
// count twice, so the result can exceed the number of drives getHardDrives adds.
int LogicalDrive::getNumChunks() {
  FilterCollection chunks(this);
  chunks.apply("Chunk", false);
  int n = 0;
  for (int i = 0; i < chunks.size(); ++i)
    if (static_cast<uint32_t>(static_cast<const Chunk*>(chunks.elementAt(i))->getDeviceID()) != RIV_NOT_SET) ++n;
  return n;
}

// The base constructor stores all the values; this one adds only its own debug call, which runs
// after the base's.
BasicLogicalDrive::BasicLogicalDrive(Adapter* a, Array* r, int id, EnumLogicalDeviceState s, EnumRaidLevel level,
                                     int data, int parity, bool blocked, EnumLogicalDriveCacheMode writeCache,
                                     bool last, bool os)
    : LogicalDrive(a, r, id, s, level, data, parity, blocked, writeCache, last, os) {
  rivdebug::constructing("BasicLogicalDrive");
}
BasicLogicalDrive::~BasicLogicalDrive() { rivdebug::destructing("BasicLogicalDrive"); }
bool BasicLogicalDrive::isInstanceOf(const char* name) const {
  return driveNameIs(name, "BasicLogicalDrive") || LogicalDrive::isInstanceOf(name);
}

// The 64-bit copies are widened through uint32_t so that the sign bit counts as size. A start of
// -2147483648 stays negative in startSector but becomes 2147483648 in startSector64; widening the
// int directly would give a huge value instead.
Chunk::Chunk(int channel, int device, int start, int count, int reservedWord, int groupNum)
    : channelID(channel),
      deviceID(device),
      startSector(start),
      numSectors(count),
      reserved(reservedWord),
      group(groupNum),
      startSector64(static_cast<uint32_t>(start)),
      numSectors64(static_cast<uint32_t>(count)) {
  rivdebug::constructing("Chunk");
}

Chunk::Chunk(const Chunk& o)
    : RaidObject(),
      channelID(o.channelID),
      deviceID(o.deviceID),
      startSector(o.startSector),
      numSectors(o.numSectors),
      reserved(o.reserved),
      group(o.group),
      startSector64(o.startSector64),
      numSectors64(o.numSectors64) {}

// Takes over the extent, the reserved word and the group. The channel and device ids stay, so the
// chunk remains on the device it was on.
Chunk& Chunk::operator=(const Chunk& o) {
  startSector = o.startSector;
  numSectors = o.numSectors;
  startSector64 = o.startSector64;
  numSectors64 = o.numSectors64;
  reserved = o.reserved;
  group = o.group;
  return *this;
}

Chunk::~Chunk() { rivdebug::destructing("Chunk"); }

// Compares the extent, reserved word and group, not the ids: chunks at the same place on two
// different devices are equal. Use the ids as well when the device matters.
bool Chunk::operator==(const Chunk& o) const {
  return startSector == o.startSector && numSectors == o.numSectors && reserved == o.reserved && group == o.group;
}

bool Chunk::isInstanceOf(const char* name) const {
  return driveNameIs(name, "Chunk") || RaidObject::isInstanceOf(name);
}

void Chunk::writeTo(Writer* w) const {
  w->writeInt("channelID", channelID);
  w->writeInt("deviceID", deviceID);
  w->writeInt("startSector", startSector);
  w->writeInt("numSectors", numSectors);
  w->writeInt("reserved", reserved);
  w->writeInt("group", group);
}

// Climbs from the chunk through its parents and stops at the nearest adapter. A chunk not yet
// linked under one gives false and leaves id unchanged, so callers must check the result first.
bool Chunk::controllerAbove(uint32_t& id) {
  for (RaidObject* node = this; node; node = node->getParent())
    if (node->isInstanceOf("Adapter")) {
      // The isInstanceOf test above is what makes this downcast valid.
      id = static_cast<uint32_t>(static_cast<Adapter*>(node)->getAdapterID());
      return true;
    }
  return false;
}

// A chunk stores no adapter pointer, so the controller id is found through its parents at each
// call. A chunk that is detached therefore gives null.
PhysicalDevice* Chunk::getPhysicalDevice() {
  uint32_t controller = 0;
  if (!controllerAbove(controller)) return nullptr;
  Addr at(controller, RIV_NOT_SET, RIV_NOT_SET, static_cast<uint32_t>(channelID), static_cast<uint32_t>(deviceID));
  // The search starts at the root, which is why the address must carry the controller id: the same
  // channel and device ids can occur under another controller.
  RaidObject* found = getRoot()->getObject(at);
  // Without channel and device ids the address names the controller itself.
  return found && found->isInstanceOf("PhysicalDevice") ? static_cast<PhysicalDevice*>(found) : nullptr;
}

Array::Array(Adapter* a, int id, int total, int free, int nested)
    : adapter(a), arrayID(id), size(total), freeSpace(free), nestedLevel(nested) {
  rivdebug::constructing("Array");
}
Array::Array(const Array& o)
    : RaidObject(),
      adapter(o.adapter),
      arrayID(o.arrayID),
      size(o.size),
      freeSpace(o.freeSpace),
      nestedLevel(o.nestedLevel),
      stripeSize(o.stripeSize) {}
// The adapter is left alone, so the array stays with its controller while taking the source's
// array id. Its address changes with that id.
Array& Array::operator=(const Array& o) {
  arrayID = o.arrayID;
  size = o.size;
  freeSpace = o.freeSpace;
  nestedLevel = o.nestedLevel;
  stripeSize = o.stripeSize;
  return *this;
}
Array::~Array() { rivdebug::destructing("Array"); }

// Works like the logical drive's match: with no adapter there is no key, and the result is false.
bool Array::operator==(const Addr& a) const {
  Addr key;
  return addressKey(key) && sameIds(key, a);
}
bool Array::addressKey(Addr& key) const {
  if (!adapter) return false;
  // Only the controller and array parts are filled. Array 2 on adapter 1 answers to (1, 2, unset,
  // unset, unset), which sets it apart from a drive in that array, whose drive part is filled.
  key = Addr(static_cast<uint32_t>(adapter->getAdapterID()), static_cast<uint32_t>(arrayID), RIV_NOT_SET, RIV_NOT_SET,
             RIV_NOT_SET);
  return true;
}
// The adapter and the stripe size take no part, so arrays on two controllers with the same id and
// sizes are equal.
bool Array::operator==(const Array& o) const {
  return arrayID == o.arrayID && size == o.size && freeSpace == o.freeSpace && nestedLevel == o.nestedLevel;
}
bool Array::isInstanceOf(const char* name) const {
  return driveNameIs(name, "Array") || RaidObject::isInstanceOf(name);
}
void Array::writeTo(Writer* w) const {
  w->writeInt("arrayID", arrayID);
  w->writeInt("size", size);
  w->writeInt("freeSpace", freeSpace);
  w->writeInt("nestedLevel", nestedLevel);
  w->writeInt("stripeSize", stripeSize);
}
// As with the logical drive operations, these are defaults to override, and they leave the array
// unchanged.
Ret Array::increaseSize() { return Ret(-1); }
Ret Array::modifyRaidLevel() { return Ret(-1); }
Ret Array::getProgress(Progress&) { return Ret(-1); }
Ret Array::deleteArray() { return Ret(-1); }
Ret Array::synchronize() { return Ret(-1); }

// Unlike the logical drive's version, this one doesn't look for repeats: a hard drive holding two
// of the array's chunks is appended twice. Callers that need each drive once must filter the list
// themselves.
void Array::getHardDrives(std::vector<HardDrive*>& drives) {
  FilterCollection chunks(this);
  chunks.apply("Chunk", false);
  for (int i = 0; i < chunks.size(); ++i) {
    const Chunk* chunk = static_cast<const Chunk*>(chunks.elementAt(i));
    // With a null adapter each lookup gives null, so the list stays as it was.
    if (HardDrive* drive = hardDriveAt(adapter, chunk->getChannelID(), chunk->getDeviceID())) drives.push_back(drive);
  }
}
