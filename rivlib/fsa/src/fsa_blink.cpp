// Drive blinking: a worker per drive reads one random block three times a
// second for as long as the blink lasts, which makes the drive's activity
// light flicker. The manager keeps the entries and counts the workers; its
// destruction stops every blink and waits for the workers.
#include <cstdlib>
#include <cstring>
#include <new>

#include "fsa/adapter.h"
#include "fsa/ct.h"
#include "fsa/queries.h"
#include "fsa/storage.h"

namespace {

// Carries the manager and entry from BlinkDrive to a new worker. The worker copies it and deletes
// it at once; BlinkDrive deletes it only when the thread could not be created.
struct BlinkStart {
  FSA_BLINK_MANAGER* manager;
  tag_Blinker_Control_Entry* entry;
};

// An entry holding this value is not counted down, so its blink lasts until BlinkDrive sets
// another duration or the destructor sets zero.
const uint32_t kBlinkForever = 0xFFFFFFFFu;
const unsigned kBlinkPauseMs = 333;

bool BlinkSameDrive(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE* b) {
  return a.scsi.bus == b->scsi.bus && a.scsi.target == b->scsi.target && a.scsi.lun == b->scsi.lun;
}

}  // namespace

FSA_BLINK_MANAGER::FSA_BLINK_MANAGER() { mutex = faos_CreateMutex(nullptr); }

// Setting remaining to zero makes each worker leave at its next check, which comes after its
// current round of three reads. The manager must outlive the workers, because they use its mutex
// and count up to their last step.
FSA_BLINK_MANAGER::~FSA_BLINK_MANAGER() {
  try {
    {
      FAUX_AUTORELEASE_MUTEX hold(mutex);
      for (tag_Blinker_Control_Entry* e = head; e; e = e->next) e->remaining = 0;
    }
    // The break leaves the mutex held, so the release after the loop belongs to this last
    // acquisition. A count of zero read under the mutex means that the last worker has already let
    // go of it.
    for (;;) {
      faos_WaitForAndGetMutex(mutex);
      if (workers == 0) break;
      faos_ReleaseMutex(mutex);
      faos_Sleep(400);
    }
    faos_ReleaseMutex(mutex);
    faos_DestroyMutex(mutex);
  } catch (FSA_STATUS) {
  }
}

// BlinkDrive calls this, AddDeviceEntry and UnlinkAndFreeEntry while it holds the mutex, so its
// owner must be able to take it again. The entry returned stays valid only while the caller holds
// the mutex, since a worker may free it.
tag_Blinker_Control_Entry* FSA_BLINK_MANAGER::LocateDeviceEntry(const FSA_STORAGE_DEVICE* device) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  for (tag_Blinker_Control_Entry* e = head; e; e = e->next)
    if (BlinkSameDrive(e->device, device)) return e;
  return nullptr;
}

int FSA_BLINK_MANAGER::IsDriveBlinking(const FSA_STORAGE_DEVICE* device) {
  return device && LocateDeviceEntry(device) ? 1 : 0;
}

void FSA_BLINK_MANAGER::AddDeviceEntry(tag_Blinker_Control_Entry* entry) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  entry->previous = nullptr;
  entry->next = head;
  if (head) head->previous = entry;
  head = entry;
}

void FSA_BLINK_MANAGER::UnlinkAndFreeEntry(tag_Blinker_Control_Entry* entry) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  if (entry == head) {
    head = entry->next;
    if (head) head->previous = nullptr;
  } else {
    if (entry->previous) entry->previous->next = entry->next;
    if (entry->next) entry->next->previous = entry->previous;
  }
  std::free(entry);
}

// Throws on failure. The duration counts rounds of about one second, and the worker tests for zero
// before it subtracts: a duration of 2 goes to 1, then 0, and the blink ends after the third
// round.
FSA_STATUS FSA_BLINK_MANAGER::BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned int duration) {
  if (!context) context = ctx;
  // Only a drive the storage-device query knows blinks.
  FSA_STORAGE_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  FSA_STATUS s = FsaGetStorageDeviceInfo(ctx->handle, 0, device, &info);
  if (s != FSA_STS_SUCCESS) throw s;
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  // A drive that already blinks gets no second worker: its running one picks up the new duration,
  // and zero stops it.
  if (tag_Blinker_Control_Entry* e = LocateDeviceEntry(device)) {
    e->remaining = duration;
    return FSA_STS_SUCCESS;
  }
  if (duration == 0) return FSA_STS_SUCCESS;
  auto* entry = static_cast<tag_Blinker_Control_Entry*>(std::calloc(1, sizeof(tag_Blinker_Control_Entry)));
  if (!entry) throw FSA_STATUS(FSA_STS_OUT_OF_MEMORY);
  entry->device = *device;
  entry->remaining = duration;
  AddDeviceEntry(entry);
  auto* start = new (std::nothrow) BlinkStart{this, entry};
  if (!start) {
    UnlinkAndFreeEntry(entry);
    throw FSA_STATUS(FSA_STS_OUT_OF_MEMORY);
  }
  // Counted before the thread exists and under the mutex, so the destructor cannot find zero while
  // a worker is about to start.
  ++workers;
  try {
    faos_CreateThread(FAB_WorkerRoutine, start);
  } catch (FSA_STATUS failed) {
    // A worker that never started gives back its count and its entry.
    --workers;
    delete start;
    UnlinkAndFreeEntry(entry);
    throw failed;
  }
  return FSA_STS_SUCCESS;
}

// Any failure ends the worker cleanly: its entry removed, its count given
// back. No status leaves the thread.
void* FAB_WorkerRoutine(void* arg) {
  BlinkStart start = *static_cast<BlinkStart*>(arg);
  delete static_cast<BlinkStart*>(arg);
  FSA_BLINK_MANAGER* m = start.manager;
  tag_Blinker_Control_Entry* entry = start.entry;
  FSAAPI_CONTEXT* ctx = m->context;
  try {
    int32_t id = SCSI_GetInternalID(ctx, &entry->device);
    int slice = CT_GetSliceFromDriveHandle(ctx, uint32_t(id), 0, nullptr);
    uint8_t capacity[24] = {};
    FSA_STATUS s = slice < 0 ? FSA_STATUS(12) : SCSI_sendfib(ctx, uint32_t(id), 6, capacity, sizeof capacity, 0);
    uint32_t blocks;
    std::memcpy(&blocks, capacity, 4);
    // A zero block count must end here, as the random block number is taken modulo it.
    if (s != FSA_STS_SUCCESS || blocks == 0) {
      m->UnlinkAndFreeEntry(entry);
    } else {
      uint8_t block[512];
      for (;;) {
        for (int i = 0; i < 3; ++i) {
          faos_Sleep(kBlinkPauseMs);
          // A failed read does not end the blink; the round still counts.
          try {
            CT_ReadData(ctx, block, sizeof block, uint32_t(slice), uint32_t(std::rand()) % blocks);
          } catch (FSA_STATUS) {
          }
        }
        // Test and removal share one hold, so BlinkDrive cannot give a new duration to an entry
        // that is being freed.
        FAUX_AUTORELEASE_MUTEX hold(m->mutex);
        if (entry->remaining == 0) {
          m->UnlinkAndFreeEntry(entry);
          break;
        }
        if (entry->remaining != kBlinkForever) --entry->remaining;
      }
    }
  } catch (...) {
    try {
      m->UnlinkAndFreeEntry(entry);
    } catch (...) {
    }
  }
  // The manager may be destroyed once this count is given back and the mutex released, so nothing
  // of it is used afterwards.
  try {
    FAUX_AUTORELEASE_MUTEX hold(m->mutex);
    --m->workers;
  } catch (...) {
  }
  return nullptr;
}

FSA_BLINK_MANAGER* FsaCreateBlinkManager() {
  FSA_BLINK_MANAGER* m = new (std::nothrow) FSA_BLINK_MANAGER;
  if (m && !m->mutex) {
    delete m;
    return nullptr;
  }
  return m;
}

void FsaDeleteBlinkManager(FSA_BLINK_MANAGER* manager) { delete manager; }

FSA_STATUS SCSI_BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned int duration) {
  if (ctx->connectionKind == 1) throw FSA_STATUS(FSA_STS_NOT_AVAILABLE_ON_OS);
  if (!ctx->blinkManager) throw FSA_STATUS(FSA_STS_GENERAL_FAILURE);
  return ctx->blinkManager->BlinkDrive(ctx, device, duration);
}
