/*
 * Carries out the hard-drive, spare and identify requests by turning each into calls of the FSA
 * API. A typical operation checks that its object is a HardDrive, fetches the drive's
 * FsaPhysicalDeviceAttach, opens an FsaWriteOp and passes its handle and the stored device address
 * to the API, and op.result turns the API status into the return code. The status of the
 * FsaWriteOp has to be tested before the handle, the drive or the attachment is used, because a
 * failed precondition is often passed to it as a null object. Spare operations all go through
 * devOpFailover, while identify picks one of four blink methods by the target's type and
 * attachment.
 */
#include "FsaDeviceOps.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaControllerOps.h"
#include "FsaLogicalDrive.h"
#include "FsaSes2EnclosureC.h"
#include "FsaWriteOp.h"
#include "fsa/ct_failover.h"
#include "fsa/diskset_ops.h"
#include "fsa/queries.h"
#include "fsa/storage.h"

namespace {

// Gives null for a null object as well as for one of another type, so callers can pass the
// method's object unchecked and test only the result.
HardDriveC* devOpDrive(StorObjectC* object) {
  if (object == nullptr || !object->isInstanceOf("HardDrive")) return nullptr;
  return static_cast<HardDriveC*>(object);
}

// The drive must not be null here; callers test it first or let FsaWriteOp turn a null one away. A
// missing attachment is reported here, so callers just return.
FsaPhysicalDeviceAttach* devOpAttach(HardDriveC* drive, ApiParameterWriter& error) {
  FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(drive);
  if (attach == nullptr) error.writeBadParam("HardDrive had no FSA attachment", 0);
  return attach;
}

// A spare must be a drive the controller uses for containers: usage 0, 2
// and 4 are initialised first.
int devOpPrepareSpare(void* handle, FsaPhysicalDeviceAttach* attach, ApiParameterWriter& error) {
  // Usage 1 or 3, for example, returns 0 without touching the drive; usage 2 goes through the
  // initialisation, and a failure there has to stop the caller before it assigns the spare.
  const uint32_t usage = attach->record().storageDeviceUsage;
  if (usage != 0 && usage != 2 && usage != 4) return 0;
  return fsaApiResult(error, "FsaInitStorageDeviceForFsa()",
                      FsaInitStorageDeviceForFsa(handle, 1, &attach->record().deviceAddress, 1));
}

// Sends one failover operation for a single drive. The container is null for the operations that
// concern the drive as a whole (3, 4, 7 and 8) and names the logical drive for 0 (add) and 1
// (remove). The address is copied because the API is handed a pointer to a local device and count,
// not to the attachment's record.
FSA_STATUS devOpFailover(void* handle, const tag_FSA_CONTAINER* container, uint32_t operation,
                         const FsaPhysicalDeviceAttach* attach) {
  uint32_t count = 1;
  FSA_STORAGE_DEVICE device = attach->record().deviceAddress;
  return FsaFailoverSpace(handle, container, FSA_FAILOVER_FUNCTION(operation), &count, &device);
}

// Resolves an address below the controller that owns the drive. The type test must come before the
// cast, since an address can also lead to a node that is not an FSA logical drive; null covers
// that case, an unknown address and a missing controller.
FsaLogicalDriveC* devOpLogicalAt(const HardDriveC* drive, const Addr& addr) {
  AdapterC* controller = fsaControllerOf(drive);
  if (controller == nullptr) return nullptr;
  StorObjectC* node = controller->getChild(addr, true);
  if (node == nullptr || !node->isInstanceOf("FsaLogicalDrive")) return nullptr;
  return static_cast<FsaLogicalDriveC*>(node);
}

// Shared path of the global (3) and candidate (7) spare. The drive is prepared before the failover
// call, and a preparation error is returned without assigning anything.
int devOpAddSpare(StorObjectC* object, uint32_t operation, const char* api, ApiParameterWriter& error) {
  HardDriveC* drive = devOpDrive(object);
  FsaWriteOp op(drive, operation == 7 ? "Could not find HardDrive" : nullptr, error);
  // Must precede devOpAttach, which would otherwise be given the null drive of a wrong object
  // type.
  if (op.status() != 0) return op.status();
  FsaPhysicalDeviceAttach* attach = devOpAttach(drive, error);
  if (attach == nullptr) return -2;
  const int prepared = devOpPrepareSpare(op.handle(), attach, error);
  if (prepared != 0) return prepared;
  return op.result(api, devOpFailover(op.handle(), nullptr, operation, attach));
}

// Reads a big-endian 16-bit field, as SES pages store them: bytes 0x01 0x2C give 300. The caller
// must know that at + 1 is inside the page.
uint32_t devOpWord(const std::vector<uint8_t>& page, size_t at) { return (uint32_t(page[at]) << 8) | page[at + 1]; }

}  // namespace

namespace {

// Edits the control element of an Enclosure element, where RQST IDENT is bit 7 of byte 1. It
// matches the edit callback of fsaSesControlPage, so the wanted state arrives as an int: nonzero
// to start, 0 to stop.
void devOpIdentifyElement(uint8_t* element, int start) {
  element[0] |= 0x80;  // SELECT, also to stop: a cleared RQST IDENT takes effect only when selected
  if (start)
    element[1] |= 0x80;
  else
    element[1] &= 0x7F;
}

}  // namespace

// Extracts the type headers from the configuration page and the generation code from the status
// page, then leaves the building of the page to fsaSesControlPage with element type 0x0E
// (Enclosure).
int fsaBuildEnclosureIdentifyPage(const std::vector<uint8_t>& config, const std::vector<uint8_t>& status, bool start,
                                  std::vector<uint8_t>& page) {
  // Cleared before the checks so that a -2 from here leaves an empty page rather than the caller's
  // earlier contents.
  page.clear();
  // Bytes 10 and 11 of the configuration and 4 to 7 of the status page are read below without
  // further checks; these minimum sizes cover them.
  if (config.size() < 12 || status.size() < 8) return -2;
  // The page ends at its stated length, which excludes the first 4 bytes, or at the end of the
  // buffer, whichever comes first. A stated length of 60 in a 256-byte buffer gives 64.
  const size_t configLength = std::min(config.size(), size_t(4) + devOpWord(config, 2));
  const size_t headerCount = config[10];
  // The type headers follow the enclosure descriptor, whose variable length is in byte 11. With a
  // length of 36 they start at 48, and 5 headers of 4 bytes end at 68, so a configLength of 64 is
  // refused.
  const size_t at = 12 + size_t(config[11]);
  if (at + 4 * headerCount > configLength) return -2;
  std::vector<FsaSesTypeHeader> headers;
  // Only the first two bytes of each 4-byte header matter here: the element type and the number of
  // possible elements.
  for (size_t h = 0; h < headerCount; ++h) headers.push_back({config[at + 4 * h], config[at + 4 * h + 1]});
  // The generation code is big-endian and has to go back unchanged, because an SES enclosure uses
  // it to detect a control page built for an outdated configuration.
  const uint32_t generation =
      uint32_t(status[4]) << 24 | uint32_t(status[5]) << 16 | uint32_t(status[6]) << 8 | status[7];
  return fsaSesControlPage(headers, generation, 0x0E, devOpIdentifyElement, start ? 1 : 0, page);
}

int FsaCreateGlobalSpare::createGlobalSpare(ApiParameterWriter& error) {
  return devOpAddSpare(object, 3, "FsaFailoverSpace(x,x,FSA_FF_ADD_GLOBAL_SPARE,x,x)", error);
}

int FsaCreateCandidateSpare::createCandidateSpare(ApiParameterWriter& error) {
  return devOpAddSpare(object, 7, "FsaFailoverSpace(x,x,FSA_FF_ADD_CANDIDATE_SPARE,x,x)", error);
}

// Makes the drive a spare of each listed logical drive, one failover call per address in list
// order. The first address that cannot be resolved, or the first failing call, ends the loop, and
// assignments already made stay in place. With an empty list the drive is still prepared, and the
// result is 0.
int FsaCreateDedicatedSpare::createDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& error) {
  HardDriveC* drive = devOpDrive(object);
  FsaPhysicalDeviceAttach* attach = drive != nullptr ? devOpAttach(drive, error) : nullptr;
  // A null attachment is turned into a null object, so the status test below guards both drive and
  // attach.
  FsaWriteOp op(attach != nullptr ? drive : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  const int prepared = devOpPrepareSpare(op.handle(), attach, error);
  if (prepared != 0) return prepared;
  for (unsigned long i = 0; i < logicalDrives.getAddrCount(); ++i) {
    FsaLogicalDriveC* logical = devOpLogicalAt(drive, logicalDrives.getAddr(i));
    if (logical == nullptr) return -2;
    const int result = op.result("FsaFailoverSpace(x,x,FSA_FF_ADDFAILOVER,x,x)",
                                 devOpFailover(op.handle(), &logical->containerId(), 0, attach));
    if (result != 0) return result;
  }
  return 0;
}

// Takes the drive out of every spare role it has: first candidate, then global, then each
// dedicated assignment. The roles are tested independently because one drive can hold several, and
// a drive with none gives 0. The first failure is returned and the later roles are left as they
// are.
int FsaDeleteSpare::deleteSpare(ApiParameterWriter& error) {
  HardDriveC* drive = devOpDrive(object);
  FsaPhysicalDeviceAttach* attach = drive != nullptr ? devOpAttach(drive, error) : nullptr;
  FsaWriteOp op(attach != nullptr ? drive : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  if (attach->record().isCandidateSpare != 0) {
    const int result = op.result("FsaFailoverSpace(x,x,FSA_FF_REMOVE_CANDIDATE_SPARE,x,x)",
                                 devOpFailover(op.handle(), nullptr, 8, attach));
    if (result != 0) return result;
  }
  if (drive->spareType == 1) {
    const int result = op.result("FsaFailoverSpace(x,x,FSA_FF_REMOVE_GLOBAL_SPARE,x,x)",
                                 devOpFailover(op.handle(), nullptr, 4, attach));
    if (result != 0) return result;
  }
  for (LogicalDriveC* protectedDrive : drive->assignments) {
    // The container ID exists only on FSA logical drives, so null and other entries are passed
    // over instead of ending the removal.
    if (protectedDrive == nullptr || !protectedDrive->isInstanceOf("FsaLogicalDrive")) continue;
    const auto* logical = static_cast<FsaLogicalDriveC*>(protectedDrive);
    const int result = op.result("FsaFailoverSpace(x,x,FSA_FF_REMOVEFAILOVER,x,x)",
                                 devOpFailover(op.handle(), &logical->containerId(), 1, attach));
    if (result != 0) return result;
  }
  return 0;
}

// Works in two passes: every address is checked first, and only then are removals sent. A bad
// third address therefore returns -2 with the first two assignments still intact. Sending a
// removal inside the first loop would lose that.
int FsaRemoveDedicatedSpare::removeDedicatedSpare(const AddrCollection& logicalDrives, ApiParameterWriter& error) {
  HardDriveC* drive = devOpDrive(object);
  FsaPhysicalDeviceAttach* attach = drive != nullptr ? devOpAttach(drive, error) : nullptr;
  FsaWriteOp op(attach != nullptr ? drive : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  // Spare type 2 is the only one accepted here; a global spare (type 1) has to go through
  // deleteSpare.
  if (drive->spareType != 2) {
    error.writeBadParam("Invalid spare type", 0);
    return -2;
  }
  std::vector<FsaLogicalDriveC*> named;
  for (unsigned long i = 0; i < logicalDrives.getAddrCount(); ++i) {
    FsaLogicalDriveC* logical = devOpLogicalAt(drive, logicalDrives.getAddr(i));
    if (logical == nullptr) {
      error.writeBadParam("Invalid logical drive specified", 0);
      return -2;
    }
    bool covered = false;
    // Protection is decided by the container's internal ID, not by node identity, against the
    // drive's current assignments.
    for (LogicalDriveC* p : drive->assignments)
      if (p != nullptr && p->isInstanceOf("FsaLogicalDrive") &&
          static_cast<FsaLogicalDriveC*>(p)->containerId().internalId == logical->containerId().internalId)
        covered = true;
    if (!covered) {
      error.writeBadParam("Logical drive not protected by spare", 0);
      return -2;
    }
    // Repeated addresses are not filtered, so a logical drive named twice gets two removal calls.
    named.push_back(logical);
  }
  for (FsaLogicalDriveC* logical : named) {
    const int result = op.result("FsaFailoverSpace(x,x,FSA_FF_REMOVEFAILOVER,x,x)",
                                 devOpFailover(op.handle(), &logical->containerId(), 1, attach));
    if (result != 0) return result;
  }
  return 0;
}

// Accepts two states: 5 asks the controller to verify a replacement drive, 2 fails the drive. Any
// other state passes a null drive to FsaWriteOp and ends at the status test.
int FsaSetDeviceState::setDeviceState(EnumPhysicalDeviceState state, ApiParameterWriter& error) {
  HardDriveC* drive = devOpDrive(object);
  FsaWriteOp op(state == 2 || state == 5 ? drive : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  if (state == 5) {
    FsaPhysicalDeviceAttach* attach = devOpAttach(drive, error);
    if (attach == nullptr) return -2;
    return op.result("FsaStorageDevice2(x,x,FSA_SDO_VERIFY_REPLACE,x,x)",
                     FsaStorageDevice2(op.handle(), &attach->record().deviceAddress, 1, nullptr, nullptr));
  }
  // Failing the drive fails its first data chunk of a logical drive only.
  AdapterC* controller = fsaControllerOf(drive);
  // The API fails a partition, not a drive, so a chunk of this drive has to be found first. The
  // search walks the controller's logical drives and their chunks, whose parent is the hard drive
  // they lie on. A drive without such a chunk has nothing to fail and ends in the -2 at the
  // bottom.
  if (controller == nullptr) return -2;
  for (StorObjectC* child : controller->childList()) {
    if (!child->isInstanceOf("FsaLogicalDrive")) continue;
    for (StorObjectC* chunk : child->childList()) {
      if (chunk->getParent() != drive) continue;
      // The partition's location is kept in the chunk's own attachment, so its type is checked
      // before the cast.
      SerializableC* attach = chunk->getAttachment();
      if (attach == nullptr || !attach->isInstanceOf("FsaChunkAttach")) {
        error.writeBadParam("HardDriveDataChunk had no FSA attachment", 0);
        return -2;
      }
      const FSA_STORAGE_DEVICE_SPACE space = static_cast<FsaChunkAttach*>(attach)->space();
      return op.result("FsaFailPartition(x,x,x)", FsaFailPartition(op.handle(), 1, &space));
    }
  }
  return -2;
}

// The same API call serves both directions: operation 10 forces the drive down and 11 enables it
// again.
int FsaDownHardDrive::downHardDrive(bool down, ApiParameterWriter& error) {
  HardDriveC* drive = devOpDrive(object);
  FsaWriteOp op(drive, "Could not find HardDrive", error);
  if (op.status() != 0) return op.status();
  FsaPhysicalDeviceAttach* attach = devOpAttach(drive, error);
  if (attach == nullptr) return -2;
  return op.result(down ? "FsaStorageDevice2(x,x,FSA_SDO_FORCE_DOWN_DEVICE,x,x)"
                        : "FsaStorageDevice2(x,x,FSA_SDO_ENABLE_DEVICE,x,x)",
                   FsaStorageDevice2(op.handle(), &attach->record().deviceAddress, down ? 10 : 11, nullptr, nullptr));
}

namespace {

// Variant of devOpDrive plus devOpAttach for operations that need only the attachment. It writes a
// separate message for a wrong object and for a missing attachment; the null it returns then stops
// the caller through FsaWriteOp.
FsaPhysicalDeviceAttach* devOpOwnDrive(StorObjectC* object, ApiParameterWriter& error) {
  if (devOpDrive(object) == nullptr) {
    error.writeBadParam("Object not a hard drive", 0);
    return nullptr;
  }
  FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(object);
  if (attach == nullptr) error.writeBadParam("Hard drive object had no attachment", 0);
  return attach;
}

}  // namespace

// Initialises the drive whatever its current usage is, unlike devOpPrepareSpare, which makes the
// same call only for usages 0, 2 and 4.
int FsaInitializeHardDrive::initializeHardDrive(ApiParameterWriter& error) {
  FsaPhysicalDeviceAttach* attach = devOpOwnDrive(object, error);
  FsaWriteOp op(attach != nullptr ? object : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  return op.result("FsaInitStorageDeviceForFsa()",
                   FsaInitStorageDeviceForFsa(op.handle(), 1, &attach->record().deviceAddress, 1));
}

int FsaSetWriteCacheEnable::setWriteCacheEnable(bool enable, ApiParameterWriter& error) {
  FsaPhysicalDeviceAttach* attach = devOpOwnDrive(object, error);
  FsaWriteOp op(attach != nullptr ? object : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  // Zero-initialised so that argument fields this operation does not set hold no stray values. The
  // operation number goes both into the record and into the call, and the two must agree.
  FSA_STORAGE_DEVICE_ARGS args{};
  args.operation = 8;
  args.writeCacheEnable = enable ? 1 : 0;
  return op.result("FsaStorageDevice2()",
                   FsaStorageDevice2(op.handle(), &attach->record().deviceAddress, 8, &args, nullptr));
}

// Translates the task to an FSA operation number and starts it. Object, attachment and task are
// all checked before the write handle is requested, so an invalid request never takes it.
int FsaStartHardDriveTask::startHardDriveTask(EnumHardDriveTask task, ApiParameterWriter& error) {
  if (devOpDrive(object) == nullptr) {
    error.writeBadParam("Target object not a HardDrive object", 0);
    return -2;
  }
  FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(object);
  if (attach == nullptr) {
    error.writeBadParam("HardDrive object had no FsaPhysicalDeviceAttach structure.", 0);
    return -2;
  }
  uint32_t operation;
  // Task numbers and operation numbers differ: task 3, for example, becomes operation 5. Each
  // accepted case must set operation, which has no initial value.
  switch (static_cast<int>(task)) {
    case 1: operation = 0; break;
    case 2: operation = 1; break;
    case 3: operation = 5; break;
    case 4: {
      // Task 4 is allowed only when the controller reports featSecureErase; without the feature,
      // or without a controller, the answer is -1 and nothing is sent.
      AdapterC* controller = fsaControllerOf(object);
      if (controller == nullptr || controller->getFeatures().getValue("featSecureErase") == 0) return -1;
      operation = 104;
      break;
    }
    default: error.writeBadParam("Invalid hard drive task type.", static_cast<long>(task)); return -2;
  }
  FsaWriteOp op(object, error);
  if (!op.ok()) return -6;
  FSA_STORAGE_DEVICE_ARGS args{};
  args.operation = operation;
  return op.result("FsaStorageDevice2(x,x,x,x,x)",
                   FsaStorageDevice2(op.handle(), &attach->record().deviceAddress, operation, &args, nullptr));
}

// Used for drives with enclosure ID 0x7FFFFFFF, where the drive itself is made to blink. Stopping
// is the same operation with a duration of 0 instead of 3600. No FsaWriteOp is opened, so this
// path does not need the write handle.
int FsaIdentifyDevice::doBruteForceBlink(HardDriveC* drive, bool start, ApiParameterWriter& error) {
  FsaAdapterC* controller = fsaAdapterOf(drive);
  FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(drive);
  if (controller == nullptr || attach == nullptr) return -2;
  FSA_STORAGE_DEVICE_ARGS args{};
  args.operation = 7;
  args.blinkDuration = start ? 3600 : 0;
  // The FSA API blinks by reading from the drive: the read-only handle does.
  return fsaApiResult(
      error, "FsaStorageDevice2(x,x,FSA_SDO_BLINK_DRIVE,x,x)",
      FsaStorageDevice2(controller->getFsaHandle(), &attach->record().deviceAddress, 7, &args, nullptr));
}

// Addresses the drive by enclosure ID and slot number from its attachment; subcommand 1026 starts
// the blinking and 1027 stops it.
int FsaIdentifyDevice::doSafteBlink(HardDriveC* drive, bool start, ApiParameterWriter& error) {
  FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(drive);
  FsaWriteOp op(fsaAdapterOf(drive) != nullptr && attach != nullptr ? drive : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  FSA_ENCLOSURE_MGT request{};
  request.command = 3;
  request.subCommand = start ? 1026 : 1027;
  request.parameters[0] = attach->enclosureId;
  request.parameters[1] = attach->safteSlotNum;
  try {
    return op.result("FsaEnclosureMgt()", FsaEnclosureMgt(op.handle(), &request));
  } catch (...) {
    return 0;
  }
}

// Builds a control page from the enclosure's stored status page and selects just this drive's
// element in it. The status page already has the element positions and generation code that the
// control page needs, so the element's offset can be used unchanged.
int FsaIdentifyDevice::doSesBlink(HardDriveC* drive, bool start, ApiParameterWriter& error) {
  FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(drive);
  const auto* element = attach != nullptr ? static_cast<const Ses2ElementC*>(attach->sesElement) : nullptr;
  FsaWriteOp op(fsaAdapterOf(drive) != nullptr && element != nullptr ? drive : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  if (element->element == nullptr || element->enclosure == nullptr ||
      !element->enclosure->isInstanceOf("FSASESEnclosureDevice"))
    return -2;
  // The stored status page is copied within its stated length and its
  // buffer only; the element must lie inside what is copied.
  const std::vector<unsigned char>& stored = static_cast<const FsaSes2EnclosureC*>(element->enclosure)->statusPage();
  // The length field (bytes 2-3) and the generation code (bytes 4-7) must be present.
  if (stored.size() < 8) return -2;
  const size_t length = std::min(stored.size(), size_t(4) + devOpWord(stored, 2));
  const uintptr_t base = reinterpret_cast<uintptr_t>(stored.data());
  // The element holds a pointer into the stored page, which is turned into an offset for the copy.
  // All 4 bytes of the element must fit: with a length of 64, offset 60 passes and 61 is refused.
  // This also covers the writes to position and position + 2 below.
  const uintptr_t at = reinterpret_cast<uintptr_t>(element->element->status.at);
  if (at < base || at - base + 4 > length) return -2;
  const size_t position = at - base;
  std::vector<uint8_t> page;
  try {
    page.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(length));
  } catch (const std::bad_alloc&) {
    return -3;
  }
  // Clears from byte 9 on so that status bits there are not sent back as control settings. It has
  // to happen before SELECT is set. The min keeps the start inside a page of only 8 bytes.
  std::fill(page.begin() + std::min<std::ptrdiff_t>(9, static_cast<std::ptrdiff_t>(length)), page.end(), 0);
  page[position] |= 0x80;                 // SELECT
  // For a drive's element the request bit is in byte 2, not in byte 1 as for an Enclosure element.
  // When stopping, the bit stays 0 from the clearing above, and SELECT makes that 0 take effect.
  if (start) page[position + 2] |= 0x02;  // RQST IDENT
  FSA_ENCLOSURE_MGT request;
  try {
    return op.result("FsaEnclosureMgt()", fsaSesSendPage(op.handle(), attach->enclosureId, page, request));
  } catch (...) {
    return 0;
  }
}

// An SES enclosure gets a control page that sets or clears the identify request of its Enclosure
// elements; any other gets enclosure command 2 with subcommand 645 to start or 646 to stop.
int FsaIdentifyDevice::doEnclosureBlink(EnclosureC* enclosure, bool start, ApiParameterWriter& error) {
  FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(enclosure);
  FsaWriteOp op(fsaAdapterOf(enclosure) != nullptr && attach != nullptr ? enclosure : nullptr, nullptr, error);
  if (op.status() != 0) return op.status();
  FSA_ENCLOSURE_MGT request{};
  if (enclosure->isInstanceOf("FSASESEnclosureDevice")) {
    // Sent through the read-write handle taken here: the saved read-only
    // handle is refused for page sends.
    std::vector<uint8_t> page;
    const int built = fsaSesControlPage(*static_cast<const Ses2EnclosureC*>(enclosure), 0x0E, devOpIdentifyElement,
                                        start ? 1 : 0, page);
    // A page that could not be built, such as -12 for an enclosure without an Enclosure element,
    // is returned before anything is sent.
    if (built != 0) return built;
    return op.result("FsaEnclosureMgt()", fsaSesSendPage(op.handle(), attach->enclosureId, page, request));
  }
  request.command = 2;
  request.subCommand = start ? 645 : 646;
  request.parameters[0] = attach->enclosureId;
  try {
    return op.result("FsaEnclosureMgt()", FsaEnclosureMgt(op.handle(), &request));
  } catch (...) {
    return 0;
  }
}

// Option 0 starts blinking and any other value stops it. A logical drive is resolved to the hard
// drives under its chunks, an enclosure is handled as one unit, and any other object stands for
// all hard drives below it. An object without drives gives 0.
int FsaIdentifyDevice::identifyDevice(EnumIdentifyOption option, ApiParameterWriter& error) {
  const bool start = option == 0;
  if (object == nullptr) return -2;
  std::vector<HardDriveC*> drives;
  if (object->isInstanceOf("HardDrive")) {
    drives.push_back(static_cast<HardDriveC*>(object));
  } else if (object->isInstanceOf("LogicalDrive")) {
    std::vector<StorObjectC*> chunks;
    object->getChildren(chunks, "HardDriveDataChunk", true, false);
    // A chunk's parent is the hard drive that holds it. Drives are not made unique, so one that
    // holds two of the chunks found is blinked twice.
    for (StorObjectC* chunk : chunks)
      if (chunk->getParent() != nullptr && chunk->getParent()->isInstanceOf("HardDrive"))
        drives.push_back(static_cast<HardDriveC*>(chunk->getParent()));
  } else if (object->isInstanceOf("Enclosure")) {
    return doEnclosureBlink(static_cast<EnclosureC*>(object), start, error);
  } else {
    std::vector<StorObjectC*> found;
    object->getChildren(found, "HardDrive", true, true);
    for (StorObjectC* d : found) drives.push_back(static_cast<HardDriveC*>(d));
  }
  int result = 0;
  for (HardDriveC* drive : drives) {
    FsaPhysicalDeviceAttach* attach = fsaDeviceAttachOf(drive);
    int one;
    if (attach == nullptr) {
      error.writeBadParam("HardDrive had no FSA attachment", static_cast<long>(drive->getDeviceID()));
      one = -2;
    } else if (attach->enclosureId == 0x7FFFFFFF) {
      one = doBruteForceBlink(drive, start, error);
    } else if (attach->sesElement != nullptr) {
      one = doSesBlink(drive, start, error);
    } else {
      one = doSafteBlink(drive, start, error);
    }
    // A failing drive does not stop the others, and the last error is the one returned: results of
    // 0, -2, -5 and 0 give -5.
    if (one != 0) result = one;
  }
  return result;
}
