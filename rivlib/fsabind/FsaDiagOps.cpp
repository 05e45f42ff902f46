/*
 * Creates and removes snapshots between logical drives and runs the online diagnostics of disks
 * and of the controller. The methods check their object, take a write handle through
 * FsaWriteHandleGrabber, make one FSA API call and accept only status 1 as success. Bad parameters
 * give -2, a missing write handle -6 and a failed API call -5, with the API status passed to the
 * writer. The disk diagnostic methods differ only in the operation number they hand to diagDisk.
 */
#include "FsaDiagOps.h"

#include <cstring>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaBindHelpers.h"
#include "FsaLogicalDrive.h"
#include "fsa/ct_snapshot.h"
#include "fsa/settings.h"
#include "fsa/storage.h"

namespace {

// Returns null for a null node too, so the result of a failed lookup can be passed straight in.
FsaLogicalDriveC* diagLogicalDrive(StorObjectC* node) {
  return node != nullptr && node->isInstanceOf("FsaLogicalDrive") ? static_cast<FsaLogicalDriveC*>(node) : nullptr;
}

// The FSA logical drive with an address's IDs below the drive's controller.
FsaLogicalDriveC* diagFindDrive(AdapterC* controller, Addr addr) {
  if (controller == nullptr) return nullptr;
  return diagLogicalDrive(controller->getChild(addr, true));
}

}  // namespace

// The source is the object this method was created for; the first address is not used. Both drives
// must be free of a snapshot relationship, which snapshotType 0 indicates, and all checks run
// before the write handle is taken.
int FsaSnapshotC::create(const Addr&, const Addr& target, bool flag, ApiParameterWriter& writer) {
  FsaLogicalDriveC* source = diagLogicalDrive(object);
  if (source == nullptr) {
    writer.writeBadParam("invalid source Addr", 0);
    return -2;
  }
  AdapterC* controller = fsaControllerOf(source);
  FsaLogicalDriveC* other = diagFindDrive(controller, target);
  // Tested before the target, so a controller without featSnapshot answers -1 even when the target
  // address is wrong as well. The lookup above copes with a null controller.
  if (controller == nullptr || controller->getFeatures().getValue("featSnapshot") == 0) return -1;
  if (other == nullptr) {
    writer.writeBadParam("invalid target Addr", 0);
    return -2;
  }
  if (other->snapshotType != 0) {
    writer.writeBadParam("target logical drive is already in a snapshot relationship", 0);
    return -2;
  }
  if (source->snapshotType != 0) {
    writer.writeBadParam("source logical drive is already in a snapshot relationship", 0);
    return -2;
  }
  FsaWriteHandleGrabber grab(source, &writer);
  if (grab.handle == nullptr) return -6;
  FSA_SNAPSHOT_INFO parameters;
  std::memset(&parameters, 0, sizeof parameters);
  const FSA_STATUS status =
      FsaSnapshot(grab.handle, flag ? 8 : 0, &source->containerId(), &other->containerId(), &parameters, 0);
  if (status == 1) return 0;
  writer.writeApiError("FsaSnapshot(x, FSA_SO_CREATE, x, x, x)", static_cast<long>(status));
  return -5;
}

// Picks the container to name in the removal, then sends operation 2 for it. By default that is
// the drive itself; for snapshotType 2 it can be the partner instead.
int FsaSnapshotC::remove(const Addr&, ApiParameterWriter& writer) {
  FsaLogicalDriveC* drive = diagLogicalDrive(object);
  if (drive == nullptr) {
    writer.writeBadParam("invalid source Addr", 0);
    return -2;
  }
  if (drive->snapshotType == 0) {
    writer.writeBadParam("specified logical drive is not in a snapshot relationship", 0);
    return -2;
  }
  const tag_FSA_CONTAINER* container = &drive->containerId();
  if (drive->snapshotType == 2) {
    AdapterC* controller = fsaControllerOf(drive);
    FsaLogicalDriveC* source = nullptr;
    // The partner is known only by its ID, so an address is composed from the controller's ID and
    // that partner ID, with 0x7FFFFFFF in the remaining fields.
    if (controller != nullptr)
      source = diagFindDrive(controller, Addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF,
                                              drive->snapshotPartnerID, 0x7FFFFFFF, 0x7FFFFFFF));
    // The partner must exist even if its container turns out not to be needed, because its state
    // decides the choice.
    if (source == nullptr) {
      writer.writeBadParam("could not find snapshot source logical drive", 0);
      return -2;
    }
    // A source in state 1 leaves the drive's own container selected; any other state switches to
    // the source's container.
    if (static_cast<int32_t>(source->state) != 1) container = &source->containerId();
  }
  FsaWriteHandleGrabber grab(drive, &writer);
  if (grab.handle == nullptr) return -6;
  const FSA_STATUS status = FsaSnapshot(grab.handle, 2, container, nullptr, nullptr, 0);
  if (status == 1) return 0;
  writer.writeApiError("FsaSnapshot(x, FSA_SO_REMOVE, x, x, x)", static_cast<long>(status));
  return -5;
}

namespace {

// Common body of the disk diagnostics. The text names the operation in the error report, and state
// may be null for operations that return no data.
int diagDisk(StorObjectC* object, ApiParameterWriter& writer, uint32_t operation, DISK_DIAGNOSTIC_STATE* state,
             const char* text) {
  if (object == nullptr || !object->isInstanceOf("HardDrive")) {
    writer.writeBadParam("Could not find HardDrive", 0);
    return -2;
  }
  FsaWriteHandleGrabber grab(object, &writer);
  // The handle is taken before the attachment is checked, so a drive lacking both yields -6, not
  // -2.
  if (grab.handle == nullptr) return -6;
  SerializableC* a = object->getAttachment();
  if (a == nullptr || !a->isInstanceOf("FsaPhysicalDeviceAttach")) {
    writer.writeBadParam("HardDrive had no FSA attachment", 0);
    return -2;
  }
  const FSA_STORAGE_DEVICE device = static_cast<FsaPhysicalDeviceAttach*>(a)->record().deviceAddress;
  // The API record is copied bytewise into the caller's structure below; a size difference would
  // overrun one of them, so it stops the build. Only the size is checked, so field order has to be
  // kept in step by hand.
  static_assert(sizeof(DISK_DIAGNOSTIC_STATE) == sizeof(FSA_DISK_DIAGNOSTIC), "diagnostic record");
  FSA_DISK_DIAGNOSTIC record;
  std::memset(&record, 0, sizeof record);
  const FSA_STATUS status = FsaOnlineDiskDiagnostic(grab.handle, &device, operation, &record);
  if (status != 1) {
    writer.writeApiError(text, static_cast<long>(status));
    return -5;
  }
  // Reached only on success: after a failure the caller's state keeps its previous contents.
  if (state != nullptr) std::memcpy(state, &record, sizeof record);
  return 0;
}

}  // namespace

int FsaDiskDiagnostic::startDiag(EnumDiskDiagType type, ApiParameterWriter& writer) {
  // Type 1 starts operation 2 and type 2 operation 3; every other value, not just one further
  // type, falls to operation 6.
  const int32_t t = static_cast<int32_t>(type);
  return diagDisk(object, writer, t == 1 ? 2 : t == 2 ? 3 : 6, nullptr, "FsaOnlineDiskDiagnostic(START)");
}

int FsaDiskDiagnostic::abortDiag(ApiParameterWriter& writer) {
  return diagDisk(object, writer, 1, nullptr, "FsaOnlineDiskDiagnostic(ABORT)");
}

int FsaDiskDiagnostic::getDiagProgress(DISK_DIAGNOSTIC_STATE& state, ApiParameterWriter& writer) {
  return diagDisk(object, writer, 4, &state, "FsaOnlineDiskDiagnostic(GET_PROGRESS)");
}

int FsaDiskDiagnostic::getDiagResults(DISK_DIAGNOSTIC_STATE& state, ApiParameterWriter& writer) {
  return diagDisk(object, writer, 5, &state, "FsaOnlineDiskDiagnostic(GET_RESULTS)");
}

// The requested type is ignored, since the API call takes nothing but the handle.
int FsaControllerDiagnostic::startDiag(EnumAdapterDiagType, ApiParameterWriter& writer) {
  if (object == nullptr || !object->isInstanceOf("FsaController")) {
    writer.writeBadParam("Could not find FsaController", 0);
    return -2;
  }
  try {
    // Inside the try so that an exception while taking the handle also becomes -13 instead of
    // reaching the caller.
    FsaWriteHandleGrabber grab(object, &writer);
    if (grab.handle == nullptr) return -6;
    const FSA_STATUS status = FsaOnlineControllerDiagnostic(grab.handle);
    if (status == 1) return 0;
    writer.writeApiError("FsaOnlineControllerDiagnostic()", static_cast<long>(status));
    return -5;
  } catch (...) {
    return -13;
  }
}
