// The API frame and the adapter context: the handle table that maps opaque
// handles (from 4096) to contexts, the entry guard every exported operation
// runs (FsaGuarded), its scope objects, the optional entry/exit log, the
// FSAAPI_CONTEXT with its caches, and the small operations on it.
//
// Lock order: a context's adapter mutex first, the caches' own mutexes
// inside it, the handle-table mutex innermost (held only inside one table
// operation).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "fsa/fsaapi.h"
#include "fsa/os.h"

// --- Frame -----------------------------------------------------------------

// Which modes an operation accepts and whether a paused context may run it.
enum FSA_ENTRY_KIND {
  START_READ_ONLY_ROUTINE,
  START_READ_ONLY_PAUSE_OK_ROUTINE,
  START_READ_WRITE_ROUTINE,
  START_RW_PAUSE_OK_ROUTINE,
  START_CLUSTER_ACCESS_ROUTINE,
  START_PASS_THROUGH_ROUTINE,  // FIB and SRB pass-through
};

// 0 throws, any other value returns.
typedef int FSA_THROW_MODE;
FSA_STATUS FSA_THROW(FSA_THROW_MODE mode, FSA_STATUS status);

// Handle table (process-wide).
void* UtilCreateHandle(FSAAPI_CONTEXT* ctx);
FSAAPI_CONTEXT* UtilGetContextFromHandle(void* handle);
FSAAPI_CONTEXT* UtilGetContextFromHandleForClose(void* handle);
void UtilDeleteHandle(void* handle);
void UtilInvalidServerCache(void* handle);
int UtilFreeHandleResources();
void UtilStartHandleAccess();
void UtilFinishHandleAccess();
// The handle of the first service context whose service time plus limit
// seconds is earlier than now, or null.
void* UtilFindStaleServiceHandle(uint32_t now, uint32_t limit);
// The handle of the first entry, or null for an empty table.
void* UtilFirstHandle();
// Capacity and count of the table (diagnostics and tests).
uint32_t UtilHandleTableCapacity();
uint32_t UtilHandleTableCount();

void UtilPrintDebugFormatted(const char* format, ...);

// Logs "In" at construction and "Out" at destruction into
// /var/log/fsaapi.txt, only when that file exists and is writable.
class FsaApiEntryExit {
 public:
  explicit FsaApiEntryExit(const char* name);
  ~FsaApiEntryExit();
  FsaApiEntryExit(const FsaApiEntryExit&) = delete;
  FsaApiEntryExit& operator=(const FsaApiEntryExit&) = delete;
  void logToFile(const char* what);

  char entry[256];
};

// Holds a context's adapter mutex for one operation; a nested operation of
// the owning thread runs without a second ownership.
class CMutexObject {
 public:
  CMutexObject(void* mutex, int* inUse, int take);
  ~CMutexObject();
  CMutexObject(const CMutexObject&) = delete;
  CMutexObject& operator=(const CMutexObject&) = delete;

 private:
  void* m_mutex = nullptr;
  int* m_inUse;
  int m_take;
  int m_owned = 0;
};

// Frees the context's partition-layout cache when the operation ends.
class FINISH_OPEN {
 public:
  explicit FINISH_OPEN(FSAAPI_CONTEXT* ctx) : m_ctx(ctx) {}
  ~FINISH_OPEN();
  FINISH_OPEN(const FINISH_OPEN&) = delete;
  FINISH_OPEN& operator=(const FINISH_OPEN&) = delete;

 private:
  FSAAPI_CONTEXT* m_ctx;
};

// The adapter mutex of a context: "QraWrapperMutex" and the adapter name.
void* CreateWrapperMutex(const wchar_t* adapterName);

// Steps 3-5 of the guard: mode, paused (for the kinds refused before the
// mutex) and partner-online checks. 1 when the operation may go on.
FSA_STATUS FsaEntryCheck(FSAAPI_CONTEXT* ctx, FSA_ENTRY_KIND kind);
// Whether the guard takes the adapter mutex for this context.
int FsaEntryTakeFlag(const FSAAPI_CONTEXT* ctx);
bool FsaEntryPaused(const FSAAPI_CONTEXT* ctx);

// --- Context ---------------------------------------------------------------

// Container identities the container engine has read.
struct FSA_CONTAINER_CACHE {
  FSA_CONTAINER_CACHE();
  ~FSA_CONTAINER_CACHE();
  uint32_t count = 0;
  tag_FSA_CONTAINER* items = nullptr;
  size_t capacity = 0;  // entries items has room for
  void* mutex = nullptr;
};

// Adapter-initiated FIBs read but not handed out yet, oldest first.
struct FSA_ASYNC_FIB_CACHE {
  struct Node {
    _FIB fib;
    Node* next;
  };
  FSA_ASYNC_FIB_CACHE();
  ~FSA_ASYNC_FIB_CACHE();
  void PushOnList(const _FIB* fib);
  void PushSingleElement(const _FIB* fib);  // the caller holds the mutex
  int GetFirstAsyncFib(_FIB* fib);
  size_t Length();  // queued blocks (tests and diagnostics)

  Node* head = nullptr;
  Node* tail = nullptr;
  void* mutex = nullptr;
};

struct FSA_PARTITION_LAYOUT_CACHE {
  FSA_PARTITION_LAYOUT_CACHE();
  ~FSA_PARTITION_LAYOUT_CACHE();
  void FreePartitionLayoutCache();
  void TakeMutex();
  void ReleaseMutex();

  void* buffer = nullptr;
  void* mutex = nullptr;
};

struct FSA_TASK_CALLBACK_ENTRY;

// Progress callbacks of tasks (their algorithms come with the task lists).
struct CTaskCallbackManager {
  CTaskCallbackManager();
  ~CTaskCallbackManager();
  void StartAccess();
  void FinishAccess();

  uint32_t count = 0;
  uint32_t count2 = 0;
  FSA_TASK_CALLBACK_ENTRY* entries = nullptr;
  void* semaphore = nullptr;
  uint32_t waitedTaskId = 0;
  void* mutex = nullptr;
};

// Network and simulator connections are never made here; only the first
// word (the simulator kind) is read.
struct FSAAPI_COMM_CONTEXT {
  uint32_t simulatorKind;
  uint32_t reserved[15];
};

struct FSA_ADAPTER_LIST_ENTRY {
  void* handle;
  uint32_t serialNumber;
  uint32_t serialNumber2;
};

struct FAUX_COMM_CONTEXT;
struct FSA_BLINK_MANAGER;

class FSAAPI_CONTEXT {
 public:
  FSAAPI_CONTEXT();
  virtual ~FSAAPI_CONTEXT();
  FSAAPI_CONTEXT(const FSAAPI_CONTEXT&) = delete;
  FSAAPI_CONTEXT& operator=(const FSAAPI_CONTEXT&) = delete;

  uint32_t connectionKind;  // 0 local, 1 network
  void* handle = nullptr;
  FSA_ACCESS accessMode;
  uint32_t serviceRegistration = 0;
  void* partitionCache = nullptr;
  FSA_GENERAL_CALLBACK generalCallback = nullptr;
  uint32_t generalCallbackMask = 0;
  uint32_t generalCallbackUser;
  uint32_t scsiMethod;
  uint32_t clientBuild = 0;
  uint32_t serviceContextFlag = 0;
  uint32_t serviceWord = 0;
  uint32_t serviceTime = 0;
  FSA_ADAPTER_LIST_ENTRY adapterList[16];
  uint32_t adapterListCount = 0;
  uint32_t partnerFlag = 0;
  FSAAPI_CONTEXT* partnerOwner = nullptr;
  uint32_t serviceCallbackWord = 0;
  std::atomic<uint32_t> startedFlag{0};
  void* pollChannel = nullptr;
  void* threadChannel = nullptr;
  std::atomic<uint32_t> waitingFlag{0};
  uint32_t threadId = 0;
  std::atomic<uint32_t> stopRequest{0};
  void* wakeSemaphore = nullptr;
  void* endedSemaphore = nullptr;
  void* startedSemaphore = nullptr;
  CTaskCallbackManager taskCallbacks;
  // Written by the event thread, read by every guard.
  std::atomic<uint32_t> pausedFlag{0};
  FSA_GENERAL_INFO2 generalInfo;
  uint32_t channelModes[10] = {};
  FSA_BLINK_MANAGER* blinkManager = nullptr;
  uint32_t eventsUpdated = 0;
  void* adapterMutex = nullptr;
  int inUse = 0;
  void* partnerHandle = nullptr;
  FAUX_COMM_CONTEXT* deviceChannel = nullptr;
  FSA_RECONNECTOR* reconnector = nullptr;
  uint32_t notThreadOwner = 0;
  std::atomic<uint32_t> partnerOnline{0};
  uint32_t uiThreadCallback[3] = {};
  FSA_CONTAINER_CACHE containerCache;
  FSA_ASYNC_FIB_CACHE asyncFibCache;
  FSA_PARTITION_LAYOUT_CACHE layoutCache;
  void* ppiTable = nullptr;
  void* missingDisks = nullptr;
  uint32_t metadataDisabled = 0;
  FSAAPI_COMM_CONTEXT comm;
  uint8_t raid6Options[340] = {};
  // Guards the thread channel between the event thread and its stop.
  std::mutex aifThreadMutex;
  // The event poll: a record kept for the next call whose buffer holds it,
  // and a job-progress AIF whose later entries are still to be handed out.
  FSA_EVENT pollPending{};
  uint32_t pollPendingValid = 0;
  _FIB pollJobs{};
  uint32_t pollJobNext = 0;
  uint32_t pollJobCount = 0;
};

// Body of the guard after the lookup and the checks (steps 6-9).
template <typename Body>
FSA_STATUS FsaGuardedBody(FSAAPI_CONTEXT* ctx, FSA_ENTRY_KIND kind, Body&& body) {
  CMutexObject hold(ctx->adapterMutex, &ctx->inUse, FsaEntryTakeFlag(ctx));
  if (kind == START_READ_WRITE_ROUTINE && FsaEntryPaused(ctx)) return FSA_STS_ADAPTER_PAUSED;
  return FSA_STATUS(body(ctx));
}

// The entry guard of an exported operation: looks the handle up, checks the
// kind, holds the adapter mutex around body(ctx) and turns a thrown status
// into the result. body returns an FSA_STATUS (or anything convertible).
template <typename Body>
FSA_STATUS FsaGuarded(const char* name, void* handle, FSA_ENTRY_KIND kind, Body&& body) {
  try {
    FsaApiEntryExit log(name);
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
    if (!ctx) return FSA_STS_INVALID_HANDLE;
    FSA_STATUS st = FsaEntryCheck(ctx, kind);
    if (st != FSA_STS_SUCCESS) return st;
    FINISH_OPEN finish(ctx);
    return FsaGuardedBody(ctx, kind, std::forward<Body>(body));
  } catch (FSA_STATUS s) {
    return s;
  }
}

// One entry per drive letter; only simulator code of other systems reads it.
struct FSAAPI_SIM_DRIVE_LETTER {
  FSAAPI_SIM_DRIVE_LETTER();
  int32_t letter[26];
};
extern FSAAPI_SIM_DRIVE_LETTER g_FsaSimDriveLetter;

// The software metadata sector of a drive (384 bytes).
struct FSAAPI_SW_METADATA {
  void Init();
  int IsValidSignature() const;
  void SetCandidateSpare() { candidateSpare = 1; }
  void ClrCandidateSpare() { candidateSpare = 0; }
  uint32_t IsCandidateSpare() const { return candidateSpare; }

  char signature[12];
  uint32_t format;
  uint32_t second;
  uint32_t candidateSpare;
  uint8_t reserved[360];
};
static_assert(sizeof(FSAAPI_SW_METADATA) == 384, "FSAAPI_SW_METADATA");

// Container identities.
void CT_GetStandardID(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* id, unsigned int container);
uint32_t CT_GetInternalID(const tag_FSA_CONTAINER* id);
uint32_t CT_GetInternalUID(const tag_FSA_CONTAINER* id);
void AIF_FileSystemChange(FSAAPI_CONTEXT* ctx, unsigned int container);

// Relevant adapter of an object (a partner's handle, or null for this one).
void* CTR_GET_RELEVANT_HANDLE(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container);
void* GetRelevantAdapterForScsi(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device);
void* ScsiAdapterHandle(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, FSA_STORAGE_DEVICE* translated);
void* FindAdapterHandleWithSerialNumber(FSAAPI_CONTEXT* ctx, unsigned int serial);
uint32_t FindAdapterHandleWithHandle(FSAAPI_CONTEXT* ctx, void* handle);

// Tests.
int CTR_BUS_SHARED(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container);
int SCD_BUS_SHARED(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device);
int IsTopMostOsW2K(const FSAAPI_CONTEXT* ctx);
struct FSA_PARTITION_CACHE_ELEMENT;
int LOCAL_ATTACHED(const FSA_PARTITION_CACHE_ELEMENT* element);
void PCK_ThrowIfContainerIs(FSAAPI_CONTEXT* ctx, unsigned int container, unsigned long long states);
void CT_DebugPrintStatus(int);

void FsaGeneralCallbackShell(FSAAPI_CONTEXT* ctx, unsigned int eventBits, const FSA_EVENT_DETAILS* details);

// Frees what the container engine keeps in a context (set by the engine once
// it has made such state); the context's destructor runs it.
extern void (*g_FsaEngineRelease)(FSAAPI_CONTEXT* ctx);
