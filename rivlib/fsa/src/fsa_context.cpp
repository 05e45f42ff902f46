// The adapter context, its caches and the small operations on it.
#include <cstdlib>
#include <cstring>
#include <new>

#include "fsa/aif.h"
#include "fsa/context.h"
#include "fsa/ct.h"
#include "fsa/diskset.h"

namespace {

const uint32_t kAifJobProgress = 2;
const uint32_t kAifEventNotify = 1;
const size_t kAifPayload = 32;       // FIB payload offset
const size_t kJobEntryBytes = 36;    // one job-progress entry
const size_t kJobEntriesOffset = 8;  // payload offset of the first entry
// The last entry ends at 32 + 8 + 13 * 36 = 508; a fourteenth would end at 544, past the block.
const size_t kJobMaxEntries = 13;    // entries that fit in the 512-byte block
const size_t kEventCompareBytes = 136;

uint32_t PayloadWord(const _FIB* fib, size_t payloadOffset) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(fib) + kAifPayload + payloadOffset, 4);
  return w;
}

void SetPayloadWord(_FIB* fib, size_t payloadOffset, uint32_t w) {
  std::memcpy(reinterpret_cast<uint8_t*>(fib) + kAifPayload + payloadOffset, &w, 4);
}

const uint8_t* Payload(const _FIB* fib) { return reinterpret_cast<const uint8_t*>(fib) + kAifPayload; }

// Takes no lock itself: the caller must be between StartAccess and FinishAccess.
void RemoveAllTaskCallbacks(CTaskCallbackManager* m) {
  std::free(m->entries);
  m->entries = nullptr;
  m->count = 0;
  m->count2 = 0;
}

}  // namespace

// --- Caches ------------------------------------------------------------------

FSA_CONTAINER_CACHE::FSA_CONTAINER_CACHE() { mutex = faos_CreateMutex(nullptr); }

// Frees the items without taking the mutex, so no other thread may still be using the cache.
FSA_CONTAINER_CACHE::~FSA_CONTAINER_CACHE() {
  count = 0;
  std::free(items);
  items = nullptr;
  try {
    faos_DestroyMutex(mutex);
  } catch (FSA_STATUS) {
  }
}

FSA_ASYNC_FIB_CACHE::FSA_ASYNC_FIB_CACHE() { mutex = faos_CreateMutex(nullptr); }

FSA_ASYNC_FIB_CACHE::~FSA_ASYNC_FIB_CACHE() {
  try {
    FAUX_AUTORELEASE_MUTEX hold(mutex);
    while (head) {
      Node* next = head->next;
      delete head;
      head = next;
    }
    tail = nullptr;
  } catch (FSA_STATUS) {
  }
  try {
    faos_DestroyMutex(mutex);
  } catch (FSA_STATUS) {
  }
}

// Queues a FIB for GetFirstAsyncFib. A job-progress FIB is split into one FIB per entry, so that
// PushSingleElement can merge each job on its own. The mutex is held throughout, which keeps the
// entries of one FIB together in the queue.
void FSA_ASYNC_FIB_CACHE::PushOnList(const _FIB* fib) {
  if (!fib) return;
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  if (PayloadWord(fib, 0) != kAifJobProgress) {
    PushSingleElement(fib);
    return;
  }
  size_t size = fib->Header.Size;
  // A size of 148 gives (148 - 40) / 36 = 3 entries. Below 40 the subtraction would wrap around,
  // so such a FIB counts as empty and nothing is queued. The cap keeps the copy below within the
  // FIB whatever its header claims.
  size_t entries = size < 40 ? 0 : (size - 40) / kJobEntryBytes;
  if (entries > kJobMaxEntries) entries = kJobMaxEntries;
  for (size_t i = 0; i < entries; ++i) {
    _FIB one;
    std::memcpy(&one, fib, sizeof one);
    // The size is reduced to that of a single entry: 148 - 108 + 36 = 76, which reads back as one
    // entry.
    one.Header.Size = uint16_t(size - kJobEntryBytes * entries + kJobEntryBytes);
    std::memcpy(reinterpret_cast<uint8_t*>(&one) + kAifPayload + kJobEntriesOffset,
                Payload(fib) + kJobEntriesOffset + i * kJobEntryBytes, kJobEntryBytes);
    PushSingleElement(&one);
  }
}

// The caller must hold the mutex. Before appending, the queue is searched for a FIB that the new
// one can update or that already says the same; commands other than job progress and event notify
// are appended without merging.
void FSA_ASYNC_FIB_CACHE::PushSingleElement(const _FIB* fib) {
  uint32_t command = PayloadWord(fib, 0);
  for (Node* n = head; n; n = n->next) {
    if (PayloadWord(&n->fib, 0) != command) continue;
    if (command == kAifJobProgress) {
      const size_t e = kJobEntriesOffset;
      // Two entries are the same job when their words at 0 and 16 match. Only the word at 24 is
      // then refreshed, so the queued FIB keeps its place and a slow reader gets the latest value
      // instead of a backlog.
      if (PayloadWord(&n->fib, e) == PayloadWord(fib, e) && PayloadWord(&n->fib, e + 16) == PayloadWord(fib, e + 16)) {
        SetPayloadWord(&n->fib, e + 24, PayloadWord(fib, e + 24));
        return;
      }
    } else if (command == kAifEventNotify) {
      uint32_t type = PayloadWord(fib, 8);
      // Only these event types are dropped as duplicates, and only if the 136 bytes from the type
      // word on are identical. Events of other types are queued each time, even when they repeat.
      bool dedup = type == 1 || type == 3 || type == 4 || type == 5 || type == 7 || type == 13;
      if (dedup && PayloadWord(&n->fib, 8) == type &&
          std::memcmp(Payload(&n->fib) + 8, Payload(fib) + 8, kEventCompareBytes) == 0)
        return;
    }
  }
  Node* node = new (std::nothrow) Node;
  if (!node) return;  // the event is lost, as when the queue cannot grow
  std::memcpy(&node->fib, fib, sizeof node->fib);
  node->next = nullptr;
  if (tail)
    tail->next = node;
  else
    head = node;
  tail = node;
}

// Takes the oldest FIB without waiting and returns 0 when there is none. A null argument discards
// the FIB.
int FSA_ASYNC_FIB_CACHE::GetFirstAsyncFib(_FIB* fib) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  if (!head) return 0;
  Node* n = head;
  if (fib) std::memcpy(fib, &n->fib, sizeof n->fib);
  head = n->next;
  // A tail left pointing at the deleted node would make the next push write into freed memory.
  if (!head) tail = nullptr;
  delete n;
  return 1;
}

size_t FSA_ASYNC_FIB_CACHE::Length() {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  size_t n = 0;
  for (Node* p = head; p; p = p->next) ++n;
  return n;
}

FSA_PARTITION_LAYOUT_CACHE::FSA_PARTITION_LAYOUT_CACHE() { mutex = faos_CreateMutex(nullptr); }

FSA_PARTITION_LAYOUT_CACHE::~FSA_PARTITION_LAYOUT_CACHE() {
  try {
    FreePartitionLayoutCache();
    faos_DestroyMutex(mutex);
  } catch (FSA_STATUS) {
  }
}

// The pointer is cleared after the free, so a repeated call does no harm.
void FSA_PARTITION_LAYOUT_CACHE::FreePartitionLayoutCache() {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  std::free(buffer);
  buffer = nullptr;
}

// For callers that need the mutex over several steps; each TakeMutex needs its ReleaseMutex.
void FSA_PARTITION_LAYOUT_CACHE::TakeMutex() { faos_WaitForAndGetMutex(mutex); }
void FSA_PARTITION_LAYOUT_CACHE::ReleaseMutex() { faos_ReleaseMutex(mutex); }

CTaskCallbackManager::CTaskCallbackManager() {
  mutex = faos_CreateMutex(nullptr);
  StartAccess();
  count = 0;
  count2 = 0;
  entries = nullptr;
  FinishAccess();
  waitedTaskId = 0;
  try {
    semaphore = faos_CreateSemaphore();
  } catch (FSA_STATUS) {
    // The destructor does not run for an object whose constructor throws, so the mutex has to be
    // destroyed here.
    faos_DestroyMutex(mutex);
    throw;
  }
}

CTaskCallbackManager::~CTaskCallbackManager() {
  try {
    StartAccess();
    RemoveAllTaskCallbacks(this);
    // The mutex is released before it is destroyed, since destroying one that is still held is not
    // sound.
    FinishAccess();
    faos_DestroySemaphore(semaphore);
    faos_DestroyMutex(mutex);
  } catch (FSA_STATUS) {
  }
}

void CTaskCallbackManager::StartAccess() { faos_WaitForAndGetMutex(mutex); }
void CTaskCallbackManager::FinishAccess() { faos_ReleaseMutex(mutex); }

// --- Context -----------------------------------------------------------------

FSAAPI_CONTEXT::FSAAPI_CONTEXT() {
  std::memset(adapterList, 0, sizeof adapterList);
  std::memset(&generalInfo, 0, sizeof generalInfo);
  std::memset(&comm, 0, sizeof comm);
  connectionKind = 0;
  accessMode = FSA_ACC_READ_ONLY;
  generalCallbackUser = 0;
  scsiMethod = 0;
}

// Optional hook that the context's destructor calls first, while all members are still intact.
// Null means there is nothing to release.
void (*g_FsaEngineRelease)(FSAAPI_CONTEXT* ctx) = nullptr;

FSAAPI_CONTEXT::~FSAAPI_CONTEXT() {
  if (g_FsaEngineRelease) g_FsaEngineRelease(this);
  try {
    if (adapterMutex) faos_DestroyMutex(adapterMutex);
  } catch (FSA_STATUS) {
  }
  adapterMutex = nullptr;
  delete reconnector;
  reconnector = nullptr;
  // The caches go with the members, in reverse order of construction.
}

// Entries 0 to 2 hold -2, entries 3 and 4 hold 0 and 1, and the remaining ones stay at -1.
FSAAPI_SIM_DRIVE_LETTER::FSAAPI_SIM_DRIVE_LETTER() {
  for (int i = 0; i < 26; ++i) letter[i] = -1;
  letter[0] = letter[1] = letter[2] = -2;
  letter[3] = 0;
  letter[4] = 1;
}

FSAAPI_SIM_DRIVE_LETTER g_FsaSimDriveLetter;

namespace {
const char kSwSignature[] = "FsAaPiFuN:)";
}

// Wipes the whole object first, so whatever it held is lost. The signature is copied with its
// terminating null.
void FSAAPI_SW_METADATA::Init() {
  std::memset(this, 0, sizeof *this);
  std::memcpy(signature, kSwSignature, sizeof kSwSignature);
  format = 1;
  second = 4;
  candidateSpare = 0;
}

// The comparison stops at the terminating null, so bytes after it do not matter, and it does not
// run past the field when the null is missing.
int FSAAPI_SW_METADATA::IsValidSignature() const {
  return std::strncmp(signature, kSwSignature, sizeof signature) == 0 ? 1 : 0;
}

// --- Container identities ------------------------------------------------------

void CT_GetStandardID(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* id, unsigned int container) {
  // Fills in the serial number and container number at once, then looks for the unique id in the
  // cache. Both numbers must match there, because one cache can hold containers of several
  // adapters.
  std::memset(id, 0, sizeof *id);
  id->adapterSerialNumber = ctx->generalInfo.serialNumber;
  id->internalId = container;
  {
    FAUX_AUTORELEASE_MUTEX hold(ctx->containerCache.mutex);
    for (uint32_t i = 0; i < ctx->containerCache.count; ++i) {
      const tag_FSA_CONTAINER& it = ctx->containerCache.items[i];
      if (it.internalId == id->internalId && it.adapterSerialNumber == id->adapterSerialNumber) {
        id->uniqueId = it.uniqueId;
        break;
      }
    }
  }
  // Covers a container missing from the cache as well as one cached with id zero. The cache mutex
  // is already released, so it is not held during this lookup.
  if (id->uniqueId == 0) CTGetUid(ctx, container, &id->uniqueId);
}

uint32_t CT_GetInternalID(const tag_FSA_CONTAINER* id) { return id->internalId; }
uint32_t CT_GetInternalUID(const tag_FSA_CONTAINER* id) { return id->uniqueId; }

void AIF_FileSystemChange(FSAAPI_CONTEXT* ctx, unsigned int container) {
  FSA_EVENT_DETAILS details;
  // The identity fills only the start of the details; clearing them keeps stray stack bytes out of
  // the event sent to clients.
  std::memset(&details, 0, sizeof details);
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, container);
  std::memcpy(details.bytes, &id, sizeof id);
  AIF_SendEventToAllClients(ctx, FSA_EM_FILE_SYSTEM_CHANGE, &details);
}

// --- Relevant adapter ------------------------------------------------------------

void* CTR_GET_RELEVANT_HANDLE(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container) {
  // The search below starts at entry 1, so a container with the serial number of entry 0 gives
  // null, just like an unknown one.
  if (!ctx->partnerHandle || !container) return nullptr;
  FSA_PARTITION_CACHE_ELEMENT* element = nullptr;
  CT_GetCtrPCE(ctx, container->internalId, &element);
  for (uint32_t i = 1; i < ctx->adapterListCount && i < 16; ++i)
    if (ctx->adapterList[i].serialNumber == container->adapterSerialNumber) return ctx->adapterList[i].handle;
  return nullptr;
}

// Returns null both for a device on this context's own adapter and for a serial number not in the
// list; callers cannot tell the two apart.
void* GetRelevantAdapterForScsi(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device) {
  if (!device) return nullptr;
  for (uint32_t i = 0; i < ctx->adapterListCount && i < 16; ++i) {
    if (ctx->adapterList[i].serialNumber != device->adapterSerialNumber) continue;
    if (ctx->adapterList[i].serialNumber == ctx->generalInfo.serialNumber) return nullptr;
    return ctx->adapterList[i].handle;
  }
  return nullptr;
}

// The translated device is written only when a partner handle is found. On a null return the
// caller must go on with the original device.
void* ScsiAdapterHandle(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, FSA_STORAGE_DEVICE* translated) {
  if (!device) return nullptr;
  void* partner = GetRelevantAdapterForScsi(ctx, &device->scsi);
  if (partner && translated) FsaClusterMapToPartner(ctx, device, translated);
  return partner;
}

// Unlike GetRelevantAdapterForScsi, this also returns the handle listed for the context's own
// adapter.
void* FindAdapterHandleWithSerialNumber(FSAAPI_CONTEXT* ctx, unsigned int serial) {
  for (uint32_t i = 0; i < ctx->adapterListCount && i < 16; ++i)
    if (ctx->adapterList[i].serialNumber == serial) return ctx->adapterList[i].handle;
  return nullptr;
}

// The reverse lookup, from handle to serial number; zero means the handle is not listed.
uint32_t FindAdapterHandleWithHandle(FSAAPI_CONTEXT* ctx, void* handle) {
  for (uint32_t i = 0; i < ctx->adapterListCount && i < 16; ++i)
    if (ctx->adapterList[i].handle == handle) return ctx->adapterList[i].serialNumber;
  return 0;
}

// --- Tests -------------------------------------------------------------------------

int CTR_BUS_SHARED(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container) {
  FSA_DISK_SET_INFO info;
  // Cleared first, so a query that fills in nothing is answered as not shared.
  std::memset(&info, 0, sizeof info);
  CT_GetCtrDiskSetInfo(ctx, container->internalId, &info);
  return info.kind == 1 ? 1 : 0;
}

int SCD_BUS_SHARED(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device) {
  uint32_t mask = FsaClusterSharedBusMask(ctx);
  // The remainder keeps the shift below 32, where it would otherwise be undefined; bus 33
  // therefore tests bit 1.
  return (mask & (1u << (device->bus % 32))) != 0 ? 1 : 0;
}

// The remote system decides when one is recorded: remote 10 gives 1, and another nonzero remote
// gives 0 even if the local type is 10. The local type counts only when the remote one is zero.
int IsTopMostOsW2K(const FSAAPI_CONTEXT* ctx) {
  uint32_t remote = ctx->generalInfo.remoteOsType;
  if (remote == 10) return 1;
  return remote == 0 && ctx->generalInfo.osType == 10 ? 1 : 0;
}

int LOCAL_ATTACHED(const FSA_PARTITION_CACHE_ELEMENT* element) {
  return element->partition.driveNumber != 0xFFFFFFFFu ? 1 : 0;
}

void PCK_ThrowIfContainerIs(FSAAPI_CONTEXT* ctx, unsigned int container, unsigned long long states) {
  PCK_ContainerIs(ctx, container, states, 0);
}

void CT_DebugPrintStatus(int) {}

// --- General callback --------------------------------------------------------------

void FsaGeneralCallbackShell(FSAAPI_CONTEXT* ctx, unsigned int eventBits, const FSA_EVENT_DETAILS* details) {
  // The callback gets the event bits unmasked, and details may be null, as in the acknowledge
  // event sent on registration.
  uint32_t wanted = eventBits & ctx->generalCallbackMask;
  if (!wanted || !ctx->generalCallback) return;
  int r;
  {
    FsaApiEntryExit log("callback-from-FsaRegisterGeneralCallback");
    r = ctx->generalCallback(ctx->handle, eventBits, details, ctx->generalCallbackUser);
  }
  // A callback that returns 0 gives up these events but keeps the others: with mask 7 and event 2,
  // the mask becomes 5. Registering again restores them.
  if (r == 0) ctx->generalCallbackMask &= ~eventBits;
}
