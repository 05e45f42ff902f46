/*
 * Carries out changes to logical drives by turning each request into calls on the controller's
 * containers. A method resolves its target object, opens an FsaWriteOp and goes on only if ok()
 * holds, since the calls need op.handle(); a handle that cannot be had gives -6. Creation starts
 * from a controller and a list of chunks, while the other operations start from an existing drive
 * and address it by its container. Changes of stripe size, capacity and RAID level share one morph
 * call and differ in the arguments they fill in. Return values are 0 for success and negative
 * codes for refusals, with the details going to the ApiParameterWriter.
 */
#include "FsaLogicalDriveOps.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaLogicalDrive.h"
#include "FsaWriteOp.h"
#include "fsa/ct_cache.h"
#include "fsa/ct_container.h"
#include "fsa/ct_create_api.h"
#include "fsa/ct_snapshot.h"
#include "fsa/diskset_ops.h"
#include "fsa/queries.h"
#include "fsa/storage.h"

namespace {

// Maps a generic object to this build's drive type. The type-name test has to come before the
// static_cast, which checks nothing itself; null and objects of other types both give nullptr, so
// callers need only one test.
FsaLogicalDriveC* ldOpDrive(StorObjectC* object) {
  if (object == nullptr || !object->isInstanceOf("FsaLogicalDrive")) return nullptr;
  return static_cast<FsaLogicalDriveC*>(object);
}

// The type word the container carries now: byte 32, or byte 28 when that is 0.
uint32_t ldOpCurrentType(const FsaLogicalDriveC* drive) {
  const uint32_t type = drive->getRecord()->word(32);
  return type != 0 ? type : drive->getRecord()->word(28);
}

// Error label for operation 4, shared by creation and capacity expansion so that both report a
// failed delay setting in the same words.
const char* const kSetDelayText = "FsaContainer(x, x, FSA_CO_SET_DELAY, x)";

// Chunk i's drive must take part in a container: usage 1 as it is, 0, 2 and
// 4 after initialising it; anything else refuses the member.
int ldOpPrepareMember(void* handle, FsaPhysicalDeviceAttach* attach, size_t index, ApiParameterWriter& error) {
  const uint32_t usage = attach->record().storageDeviceUsage;
  if (usage == 1) return 0;
  if (usage == 0 || usage == 2 || usage == 4) {
    // Status 1 is the success value in the status checks here and below; anything else is reported
    // and becomes -5, which the caller returns unchanged.
    const FSA_STATUS status = FsaInitStorageDeviceForFsa(handle, 1, &attach->record().deviceAddress, 1);
    if (status == 1) return 0;
    storDbg("FsaInitStorageDeviceForFsa() - FAILED (fsaStatus=%d)", static_cast<int>(status));
    error.writeApiError("FsaInitStorageDeviceForFsa()", static_cast<long>(status));
    return -5;
  }
  // The error carries the chunk's index so the caller can tell which member was refused, while the
  // debug line carries the usage value that caused it.
  error.writeBadParam("invalid member state", static_cast<long>(index));
  storDbg("createLogicalDrive() - invalid FSA usage type (usage=%d)", static_cast<int>(usage));
  return -2;
}

}  // namespace

// Works in stages: resolve each chunk to a member object, check level and features, open the write
// handle, then build either a container over containers (level 14) or one over disk space. The
// checks on the specification that need no handle come first, so a bad request is mostly refused
// before one is opened.
int FsaCreateLogicalDrive::createLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& error) {
  if (object == nullptr || !object->isInstanceOf("FsaController")) {
    std::fputs("DEBUG: wrong controller type\n", stderr);
    return -9;
  }
  auto* controller = static_cast<FsaAdapterC*>(object);
  std::vector<HardDriveC*> drives;
  std::vector<const FsaContainerHolder*> logicalDrives;
  const LogicalDriveC* firstLogical = nullptr;
  uint32_t highestGroup = 0;
  // Sorts the members into physical and logical drives and finds the highest group number, which
  // later bounds the group loop and gives the number of groups.
  for (size_t i = 0; i < spec.chunks.size(); ++i) {
    const ChunkSpec& chunk = spec.chunks[i];
    Addr addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF, chunk.getLogicalID(),
              chunk.getChannelID(), chunk.getDeviceID());
    if (chunk.getGroupNum() > highestGroup) highestGroup = chunk.getGroupNum();
    StorObjectC* member = controller->getChild(addr, true);
    if (member == nullptr) {
      error.writeBadParam("member not found", static_cast<long>(i));
      storDbg("createLogicalDrive() - member not found (member index=%d)", static_cast<int>(i));
      return -2;
    }
    if (member->isInstanceOf("HardDrive")) {
      drives.push_back(static_cast<HardDriveC*>(member));
    } else if (member->isInstanceOf("LogicalDrive")) {
      auto* logical = static_cast<LogicalDriveC*>(member);
      // Comparing with the first logical drive is enough to make all of them agree. The test
      // covers any logical drive, including one that ldOpDrive() below does not accept.
      if (firstLogical != nullptr && firstLogical->raidLevel != logical->raidLevel) {
        error.writeBadParam("dissimilar member RAID levels", 0);
        storDbg("createLogicalDrive() - dissimilar member RAID levels");
        return -2;
      }
      if (firstLogical == nullptr) firstLogical = logical;
      // Only logical drives of this build carry a container to name.
      if (auto* fsaDrive = ldOpDrive(member)) logicalDrives.push_back(fsaDrive);
    } else {
      error.writeBadParam("illegal member object type (not a HardDrive or LogicalDrive)", 0);
      storDbg("createLogicalDrive() - illegal member object type (not a HardDrive or LogicalDrive)");
      return -2;
    }
  }
  const EnumRaidLevel level = spec.raidLevel;
  // Level 14 is built from logical drives, so it counts only those that carry a container and
  // needs two or more. Every other level needs at least one physical drive; that no logical drive
  // is mixed in is checked further down.
  if (level == 14) {
    if (logicalDrives.size() < 2) {
      error.writeBadParam("too few RAID Volume members", static_cast<long>(logicalDrives.size()));
      storDbg("createLogicalDrive() - too few RAID Volume members (# members=%u)",
              static_cast<unsigned>(logicalDrives.size()));
      return -2;
    }
  } else if (drives.empty()) {
    error.writeBadParam("no valid members specified", 0);
    storDbg("createLogicalDrive() - no valid members specified");
    return -2;
  }
  // Translates the level and initialisation method into the container type the calls expect; 0
  // means there is no such type.
  const uint32_t type = getFsaRaidLevel(level, EnumInitMethod(spec.initMethod));
  if (type == 0) {
    error.writeBadParam("invalid RAID level", static_cast<long>(level));
    storDbg("createLogicalDrive() - invalid RAID level (raid level=%d)", static_cast<int>(level));
    return -2;
  }
  // Only these five levels depend on a controller feature. For the others the name stays null and
  // the test below is passed over.
  const char* feature = level == 2    ? "featRaid1E"
                        : level == 7  ? "featRaid5EE"
                        : level == 11 ? "featRaid50"
                        : level == 16 ? "featRaid6"
                        : level == 17 ? "featRaid60"
                                      : nullptr;
  if (feature != nullptr && controller->getFeatures().getValue(feature) == 0) {
    error.writeBadParam("RAID level not supported by adapter", 0);
    return -1;
  }
  tag_FSA_CONTAINER_PARAMS cache{};
  // The specification and the cache parameters number the modes differently. A write mode of 2
  // stays 2, 3 becomes 1 and anything else becomes 0; a read mode of 2 becomes 1 and anything else
  // 0.
  cache.read = spec.readCache == 2 ? 1 : 0;
  cache.write = spec.writeCache == 2 ? 2 : spec.writeCache == 3 ? 1 : 0;
  const uint32_t chunkSize = getFsaStripeSize(spec.stripeSize);

  FsaWriteOp op(controller, error);
  if (!op.ok()) {
    storDbg("createLogicalDrive() - unable to obtain FSA write handle");
    return -6;
  }
  tag_FSA_CONTAINER created{};
  // This branch returns on both outcomes, so everything after it deals with physical drives only.
  // The grabber supplies the count and container array for the call, and the cache parameters are
  // not part of it.
  if (level == 14) {
    FsaContainerArrayGrabber members(logicalDrives);
    const FSA_STATUS status = FsaCreateSecondaryContainer(op.handle(), &created, FSA_CONTAINER_TYPE(type),
                                                          spec.getName(), members.count, members.containers, chunkSize);
    if (status != 1) {
      error.writeApiError("FsaCreateSecondaryContainer()", static_cast<long>(status));
      storDbg("FsaCreateSecondaryContainer() - FAILED (fsaStatus=%d)", static_cast<int>(status));
      storDbg("   specIN.getName()=%s", spec.getName());
      return -5;
    }
    storDbg("FsaCreateSecondaryContainer() - SUCCESS");
    return 0;
  }
  // Guarantees that drives[i] belongs to spec.chunks[i], which the loop below relies on. With
  // three chunks of which one is a logical drive, drives holds two entries and the indexes would
  // no longer match.
  if (spec.chunks.size() != drives.size()) {
    error.writeBadParam("not all members were physical drives", 0);
    storDbg("createLogicalDrive() - not all members were physical drives");
    return -2;
  }
  FsaStorageDeviceSpaceGrabber spaces(static_cast<uint32_t>(spec.chunks.size()));
  uint32_t filled = 0;
  // Fills the space array group by group, whatever order the chunks came in, because the grouped
  // create calls get only a size per group and not the group numbers. Chunks with groups 1, 0, 1,
  // 0 are stored in the order 1, 3, 0, 2. Each chunk matches exactly one group, so filled ends at
  // the chunk count and stays within the array.
  for (uint32_t group = 0; group <= highestGroup; ++group) {
    bool any = false;
    for (size_t i = 0; i < spec.chunks.size(); ++i) {
      const ChunkSpec& chunk = spec.chunks[i];
      if (chunk.getGroupNum() != group) continue;
      any = true;
      FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(drives[i]);
      if (attach == nullptr) {
        error.writeBadParam("HardDrive had no FSA attachment", static_cast<long>(i));
        storDbg("createLogicalDrive() - HardDrive had no FSA attachment (%u)",
                static_cast<unsigned>(drives[i]->getDeviceID()));
        return -2;
      }
      FSA_STORAGE_DEVICE_SPACE& space = spaces.spaces[filled++];
      space.device = attach->record().deviceAddress;
      // Chunks count 512-byte blocks while the space record takes bytes. The ULL factor makes the
      // product at least 64 bits wide: 8,388,608 blocks are already 4,294,967,296 bytes, one more
      // than 32 bits can hold.
      space.start = chunk.getStartBlock() * 512ULL;
      space.length = chunk.getNumBlocks() * 512ULL;
      const int prepared = ldOpPrepareMember(op.handle(), attach, i, error);
      if (prepared != 0) return prepared;
    }
    // Group numbers must run from 0 without a gap, or highestGroup + 1 would not be the number of
    // groups. Chunks in groups 0 and 2 are refused when the loop reaches group 1.
    if (!any) {
      error.writeBadParam("discontiguous RAID group numbers", 0);
      storDbg("createLogicalDrive() - discontiguous RAID group numbers");
      return -2;
    }
  }
  const uint32_t count = static_cast<uint32_t>(drives.size());
  const char* api;
  FSA_STATUS status;
  if (level == 11 || level == 17) {
    // Relies on groups of equal size: eight drives in groups 0 and 1 give 8 / 2 = 4 per group.
    const uint32_t perGroup = count / (highestGroup + 1);
    api = level == 11 ? "FsaCreateRAID50()" : "FsaCreateRAID60()";
    status = (level == 11 ? FsaCreateRAID50 : FsaCreateRAID60)(op.handle(), &created, FSA_CONTAINER_TYPE(type),
                                                               spec.getName(), perGroup, count, spaces.spaces,
                                                               chunkSize, &cache);
  } else {
    api = "FsaCreatePrimaryContainer()";
    status = FsaCreatePrimaryContainer(op.handle(), &created, FSA_CONTAINER_TYPE(type), spec.getName(), count,
                                       spaces.spaces, chunkSize, &cache);
  }
  // Drops the closing "()" for the debug lines, so "FsaCreateRAID50()" is logged as
  // "FsaCreateRAID50". Each api text above must therefore end in those two characters.
  const std::string name(api, std::strlen(api) - 2);
  int result = 0;
  if (status != 1) {
    error.writeApiError(api, static_cast<long>(status));
    // Status 148 is passed on as -6, the same code as a write handle that could not be obtained;
    // other failures give -5.
    result = status == 148 ? -6 : -5;
    storDbg("%s() - FAILED (fsaStatus=%d)", name.c_str(), static_cast<int>(status));
    storDbg("   specIN.getName()=%s", spec.getName());
  } else {
    storDbg("%s() - SUCCESS", name.c_str());
  }
  error.writeMiscErrors(created.internalId, 0);
  // The delay can be set only once the container exists. If that fails the error is recorded but
  // result stays 0, because the creation itself succeeded.
  if (result == 0) {
    uint32_t delay = getFsaDelay(EnumPriorityLevel(spec.taskPriority));
    const FSA_STATUS set = FsaContainer(op.handle(), &created, FSA_CONTAINER_OPERATION(4), &delay);
    if (set != 1) {
      error.writeApiError(kSetDelayText, static_cast<long>(set));
      storDbg("FsaContainer(FSA_CO_SET_DELAY) - FAILED (fsaStatus=%d)", static_cast<int>(set));
    }
  }
  return result;
}

// The write handle is opened before the drive type is checked, so a failed handle gives -6 even
// for an object that would otherwise give -9.
int FsaDeleteLogicalDrive::deleteLogicalDrive(ApiParameterWriter& error) {
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  FsaLogicalDriveC* drive = ldOpDrive(object);
  if (drive == nullptr) return -9;
  const int result = op.result("FsaContainer(x, x, FSA_CO_DELETE_UNCONDITIONAL, NULL)",
                               FsaContainer(op.handle(), &drive->containerId(), FSA_CONTAINER_OPERATION(13), nullptr));
  // The controller is told only after the deletion succeeded; a drive that could not be deleted
  // must not be noted as gone.
  if (result == 0 && drive->getController() != nullptr)
    drive->getController()->noteDeletedLogicalDrive(drive->getLogicalDriveID());
  return result;
}

int FsaSetLogicalDriveName::setLogicalDriveName(const char* name, ApiParameterWriter& error) {
  if (object == nullptr || !object->isInstanceOf("LogicalDrive")) return -2;
  // The limit counts bytes, not characters, and leaves room for the terminator in the 17-byte
  // label below.
  if (name == nullptr || std::strlen(name) > 16) return -8;
  FsaLogicalDriveC* drive = ldOpDrive(object);
  if (drive == nullptr) return -2;  // only this build's drives carry a container to name
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  // The buffer starts zeroed and the copy leaves out the terminator, so a 16-byte name fills
  // label[0] to label[15] and label[16] still ends it.
  char label[17] = {};
  std::memcpy(label, name, std::strlen(name));
  return op.result("FsaContainer(x,x,FSA_CO_SET_LABEL,x)",
                   FsaContainer(op.handle(), &drive->containerId(), FSA_CONTAINER_OPERATION(22), label));
}

// Morphs the container to its current type with no device list, so the stripe size is the only new
// value handed over.
int FsaSetStripeSize::setStripeSize(EnumStripeSize size, ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpDrive(object);
  if (drive == nullptr) return -2;
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  return op.result("FsaMorphContainer()", FsaMorphContainer(op.handle(), &drive->containerId(), ldOpCurrentType(drive),
                                                            0, nullptr, getFsaStripeSize(size), 0, 0));
}

// Morphs the drive onto the given chunks while keeping its current type. The size is taken from
// the first chunk alone, so the list must not be empty.
int FsaIncreaseLogicalDriveSize::increaseLogicalDriveSize(const std::vector<ChunkSpec>& chunks,
                                                          EnumPriorityLevel priority, ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpDrive(object);
  if (drive == nullptr) return -2;
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  // Building the device list can throw a ReturnCode; it is caught here so that callers see an
  // ordinary return value. The list must stay alive until the morph call has returned, which is
  // why both share this block.
  try {
    FsaStorageDeviceArrayGrabber devices(drive->getController(), chunks, error);
    const int result =
        op.result("FsaMorphContainer()",
                  FsaMorphContainer(op.handle(), &drive->containerId(), ldOpCurrentType(drive), devices.count,
                                    devices.devices, 0, chunks[0].getNumBlocks() * 512ULL, 0));
    if (result != 0) return result;
  } catch (const ReturnCode& code) {
    return code.code;
  }
  uint32_t delay = getFsaDelay(priority);
  const FSA_STATUS set = FsaContainer(op.handle(), &drive->containerId(), FSA_CONTAINER_OPERATION(4), &delay);
  // The morph has already been accepted at this point, so a failed delay setting is recorded
  // without changing the 0 returned.
  if (set != 1) error.writeApiError(kSetDelayText, static_cast<long>(set));
  return 0;
}

// Changes level, members and stripe size in one morph, then sets the task delay on the containers
// that take part in it. The level and the chunk list are checked before the handle is opened, and
// the non-empty list is what allows spec.chunks[0] to be read later.
int FsaModifyLogicalDrive::modifyLogicalDrive(const LogicalDriveSpec& spec, ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpDrive(object);
  if (drive == nullptr) return -2;
  const uint32_t type = getFsaRaidLevel(spec.raidLevel, EnumInitMethod(0));
  if (type == 0) {
    error.writeBadParam("invalid RAID level", static_cast<long>(spec.raidLevel));
    return -2;
  }
  if (spec.chunks.empty()) {
    error.writeBadParam("no members specified", 0);
    return -2;
  }
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  try {
    FsaStorageDeviceArrayGrabber devices(drive->getController(), spec.chunks, error);
    // The comparison is with the translated container type, not with spec.raidLevel. Types 1 and 3
    // are sent with a stripe size of 0, whatever the specification says.
    const uint32_t chunkSize = (type == 1 || type == 3) ? 0 : getFsaStripeSize(spec.stripeSize);
    const int result = op.result("FsaMorphContainer()", FsaMorphContainer(op.handle(), &drive->containerId(), type,
                                                                          devices.count, devices.devices, chunkSize,
                                                                          spec.chunks[0].getNumBlocks() * 512ULL, 0));
    if (result != 0) return result;
  } catch (const ReturnCode& code) {
    return code.code;
  }
  uint32_t delay = getFsaDelay(EnumPriorityLevel(spec.taskPriority));
  FsaContainerInfoGrabber buffer;
  // Reads the record again after the morph call, because the copy held by the drive predates it
  // and the containers of the running morph are needed. If the read fails the method still returns
  // 0, since the morph was accepted and only the delay is left unset.
  const FSA_STATUS read = FsaGetContainerInfo2(fsaHandleOf(drive->getController()), 0, &drive->containerId(),
                                               buffer.info, sizeof(FSA_CONTAINER_INFO_EXTND));
  if (read != 1) return 0;
  // Byte offsets of the container ids inside the record just read, each with the text that tells
  // in an error report which one failed.
  static const struct {
    size_t offset;
    const char* text;
  } kParts[] = {{104, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphOriginal"},
                {116, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphSource"},
                {128, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphDestination"},
                {152, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphTemp"},
                {140, "FsaContainer(x,x,FSA_CO_SET_DELAY,x,x) - MorphCopy"}};
  for (const auto& part : kParts) {
    tag_FSA_CONTAINER container;
    // Copies the id out of the record instead of casting a pointer, so nothing depends on the
    // alignment of the offset.
    std::memcpy(&container, reinterpret_cast<const uint8_t*>(buffer.info) + part.offset, sizeof container);
    // Ids above 255 are taken as an unused slot: 255 still gets the delay, 256 is passed over. A
    // failure on one container is recorded and the loop goes on to the next.
    if (container.internalId > 255) continue;
    const FSA_STATUS set = FsaContainer(op.handle(), &container, FSA_CONTAINER_OPERATION(4), &delay);
    if (set != 1) error.writeApiError(part.text, static_cast<long>(set));
  }
  return 0;
}

namespace {

// Same lookup as ldOpDrive(), but it also records the error, so callers only have to return -2.
FsaLogicalDriveC* ldOpFound(StorObjectC* object, ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpDrive(object);
  if (drive == nullptr) error.writeBadParam("Could not find FsaLogicalDrive", 0);
  return drive;
}

}  // namespace

// The fix flag only selects the operation: 21 when set, 23 when not.
int FsaSynchronizeLogicalDrive::synchronizeLogicalDrive(bool fix, ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpFound(object, error);
  if (drive == nullptr) return -2;
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  return op.result("FsaContainer(x,x,x,x)",
                   FsaContainer(op.handle(), &drive->containerId(), FSA_CONTAINER_OPERATION(fix ? 21 : 23), nullptr));
}

// Read and write settings are sent together in one call, so a side that is to stay as it is must
// be filled in from the drive's present setting. With a present read setting of 2, a request of
// read 4 and write 3 sends read 1 and write 1.
int FsaSetLogicalDriveCache::setLogicalDriveCache(EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write,
                                                  ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpFound(object, error);
  if (drive == nullptr) return -2;
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  tag_FSA_CONTAINER_PARAMS params{};
  // Keeping both sides would change nothing, so it is refused as a bad parameter instead of being
  // sent.
  if (read == 4 && write == 4) {
    error.writeBadParam("Both read/write cache settings set to LD_CACHE_NO_CHANGE", 0);
    return -2;
  }
  // Value 5 on either side ends the method with this call and no parameters are set. Read is
  // examined first, so a read value of 5 releases the cache without the write value being looked
  // at.
  auto release = [&] {
    int released = 0;
    return op.result("FsaReleaseContainerCache(x,x,x)",
                     FsaReleaseContainerCache(op.handle(), &drive->containerId(), &released));
  };
  switch (static_cast<int>(read)) {
    case 0: error.writeBadParam("LD_CACHE_NOT_SUPPORTED invalid", 0); return -2;
    // Mode 1 leaves the zero from the initialisation of params; the write switch does the same.
    case 1: break;
    case 2: params.read = 1; break;
    case 3: error.writeBadParam("LD_CACHE_WHEN_PROTECTED is not supported for read", 0); return -2;
    case 4: params.read = drive->readCacheSetting == 2 ? 1 : 0; break;
    case 5: return release();
    default: error.writeBadParam("Unknown value passed for readCacheSettingIN", 0); return -2;
  }
  switch (static_cast<int>(write)) {
    case 0: error.writeBadParam("LD_CACHE_NOT_SUPPORTED invalid", 0); return -2;
    case 1: break;
    case 2: params.write = 2; break;
    case 3: params.write = 1; break;
    // Translates the drive's stored mode just as the explicit cases do: 2 gives 2, 3 gives 1, and
    // any other value gives 0.
    case 4: params.write = drive->writeCacheSetting == 2 ? 2 : drive->writeCacheSetting == 3 ? 1 : 0; break;
    case 5: return release();
    default: error.writeBadParam("Unknown value passed for writeCacheSettingIN", 0); return -2;
  }
  return op.result("FsaContainerSetCacheParams(x,x,x)",
                   FsaContainerSetCacheParams(op.handle(), &drive->containerId(), &params));
}

int FsaInitializeLogicalDrive::initializeLogicalDrive(unsigned long, unsigned long, unsigned long, unsigned long,
                                                      unsigned long, ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpFound(object, error);
  if (drive == nullptr) return -2;
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  return op.result("FsaContainer(x,x,FSA_CO_ZERO_ALWAYS,x)",
                   FsaContainer(op.handle(), &drive->containerId(), FSA_CONTAINER_OPERATION(7), nullptr));
}

int FsaRestartLogicalDriveMigration::restartLogicalDriveMigration(ApiParameterWriter& error) {
  FsaLogicalDriveC* drive = ldOpFound(object, error);
  if (drive == nullptr) return -2;
  // Works on a copy, because the id may be replaced below and the drive's own record must keep its
  // container. When word 100 is 3, the restart is addressed to the logical drive's ID instead of
  // the recorded container id.
  tag_FSA_CONTAINER container = drive->containerId();
  if (drive->getRecord()->word(100) == 3) container.internalId = static_cast<uint32_t>(drive->getLogicalDriveID());
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  return op.result("FsaContainer(x,x,FSA_CO_RESTART_MORPH,x)",
                   FsaContainer(op.handle(), &container, FSA_CONTAINER_OPERATION(25), nullptr));
}

// Accepts state 2 only and restores the containers behind the drive. A drive with secondary
// records is restored through each of those containers; without them its own container is used.
int FsaSetLogicalDriveState::setLogicalDriveState(EnumLogicalDeviceState state, ApiParameterWriter& error) {
  if (state != 2) {
    error.writeBadParam("Logical drives can only be forced into the OKAY state", static_cast<long>(state));
    return -2;
  }
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  FsaLogicalDriveC* drive = ldOpDrive(object);
  if (drive == nullptr) return -9;
  std::vector<tag_FSA_CONTAINER> containers;
  if (drive->secondaryRecords().empty()) {
    containers.push_back(drive->containerId());
  } else {
    for (const FsaLogicalDriveInfo* member : drive->secondaryRecords()) containers.push_back(member->info().container);
  }
  int result = 0;
  for (const tag_FSA_CONTAINER& container : containers) {
    const FSA_STATUS status = FsaContainer(op.handle(), &container, FSA_CONTAINER_OPERATION(26), nullptr);
    // Status 405 is tolerated like success. After a first failure the remaining containers are
    // still tried but no longer reported: statuses 1, 405, 7, 9 record only the 7 and return -5.
    if (status == 1 || status == 405 || result != 0) continue;
    error.writeApiError("FsaContainer(x, x, FSA_CO_RESTORE_CONTAINER, NULL)", static_cast<long>(status));
    result = -5;
  }
  return result;
}
