// The frame every exported operation shares: the handle table, the entry
// checks, the adapter-mutex scope and the optional entry/exit log.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "AnswerGate.h"
#include "fsa/context.h"
#include "fsa/ct.h"
#include "hwio/hwio.h"

namespace {

struct HandleEntry {
  void* handle;
  FSAAPI_CONTEXT* context;
};

// Request threads and event threads reach the table at once: its mutex
// exists from load to exit instead of being made by a racing first use.
struct HandleTable {
  std::mutex mutex;
  HandleEntry* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uintptr_t next = 0x1000;
};

// Never destroyed, as it outlives every static user; kept in the library's own
// storage, not on the heap, so that unloading the library leaves nothing behind.
HandleTable& Table() {
  alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
  static HandleTable* table = new (storage) HandleTable;
  return *table;
}

const char kEntryLogPath[] = "/var/log/fsaapi.txt";

bool ModeIn(FSA_ACCESS mode, std::initializer_list<uint32_t> modes) {
  for (uint32_t m : modes)
    if (mode == m) return true;
  return false;
}

}  // namespace

void UtilStartHandleAccess() { Table().mutex.lock(); }
void UtilFinishHandleAccess() { Table().mutex.unlock(); }

void* UtilCreateHandle(FSAAPI_CONTEXT* ctx) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  if (t.count == t.capacity) {
    uint32_t grown = t.capacity + 10;
    auto* e = static_cast<HandleEntry*>(std::realloc(t.entries, grown * sizeof(HandleEntry)));
    if (!e) return nullptr;
    t.entries = e;
    t.capacity = grown;
  }
  void* h = reinterpret_cast<void*>(t.next++);
  t.entries[t.count++] = HandleEntry{h, ctx};
  return h;
}

FSAAPI_CONTEXT* UtilGetContextFromHandle(void* handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  FSAAPI_CONTEXT* found = nullptr;
  for (uint32_t i = 0; i < t.count; ++i)
    if (t.entries[i].handle == handle) found = t.entries[i].context;
  return found;
}

namespace {
// Removes the first entry with the handle (the last entry takes its place).
FSAAPI_CONTEXT* RemoveHandleLocked(HandleTable& t, void* handle) {
  for (uint32_t i = 0; i < t.count; ++i) {
    if (t.entries[i].handle != handle) continue;
    FSAAPI_CONTEXT* ctx = t.entries[i].context;
    t.entries[i] = t.entries[t.count - 1];
    --t.count;
    return ctx;
  }
  return nullptr;
}
}  // namespace

FSAAPI_CONTEXT* UtilGetContextFromHandleForClose(void* handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  return RemoveHandleLocked(t, handle);
}

void UtilDeleteHandle(void* handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  RemoveHandleLocked(t, handle);
}

void UtilInvalidServerCache(void* handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  FSAAPI_CONTEXT* ctx = nullptr;
  for (uint32_t i = 0; i < t.count; ++i)
    if (t.entries[i].handle == handle) ctx = t.entries[i].context;
  if (ctx && ctx->partitionCache) static_cast<FSA_PARTITION_CACHE*>(ctx->partitionCache)->valid = 0;
}

int UtilFreeHandleResources() {
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lk(t.mutex);
    std::free(t.entries);
    t.entries = nullptr;
    t.capacity = 0;
    t.count = 0;
    t.next = 0x1000;
  }
  // The controllers' lines end with the handles: a request still with a
  // driver is left behind.
  rivgate::Reset();
  return 1;
}

void* UtilFirstHandle() {
  std::lock_guard<std::mutex> lk(Table().mutex);
  return Table().count ? Table().entries[0].handle : nullptr;
}

uint32_t UtilHandleTableCapacity() {
  std::lock_guard<std::mutex> lk(Table().mutex);
  return Table().capacity;
}

uint32_t UtilHandleTableCount() {
  std::lock_guard<std::mutex> lk(Table().mutex);
  return Table().count;
}

void UtilPrintDebugFormatted(const char*, ...) {}

FSA_STATUS FSA_THROW(FSA_THROW_MODE mode, FSA_STATUS status) {
  if (mode == 0) throw status;
  return status;
}

FSA_STATUS FsaEntryCheck(FSAAPI_CONTEXT* ctx, FSA_ENTRY_KIND kind) {
  FSA_ACCESS m = ctx->accessMode;
  switch (kind) {
    case START_READ_ONLY_ROUTINE:
    case START_READ_ONLY_PAUSE_OK_ROUTINE:
      if (!ModeIn(m, {0, 1, 2, 3, 4, 5, 6, 8, 9})) {
        UtilPrintDebugFormatted("START_READ_ONLY_ROUTINE - Not Supported: File: %s, Line: %d\n", __FILE__, __LINE__);
        return FSA_STS_NEED_READ_ONLY;
      }
      break;
    case START_READ_WRITE_ROUTINE:
    case START_RW_PAUSE_OK_ROUTINE:
      if (!ModeIn(m, {1, 3, 6})) return FSA_STS_NEED_READ_WRITE;
      break;
    case START_CLUSTER_ACCESS_ROUTINE:
      if (!ModeIn(m, {1, 3, 6, 8, 9})) return FSA_STS_NEED_READ_WRITE;
      break;
    case START_PASS_THROUGH_ROUTINE:
      if (!ModeIn(m, {1, 2, 3, 6, 8, 9})) return FSA_STS_NEED_PASS_THROUGH;
      break;
  }
  if ((kind == START_READ_ONLY_ROUTINE || kind == START_PASS_THROUGH_ROUTINE) && ctx->pausedFlag)
    return FSA_STS_ADAPTER_PAUSED;
  if (m != FSA_AAC_CLUSTER_MANAGER && m != FSA_AAC_LL_CLUSTER_MANAGER && ctx->adapterListCount > 1 &&
      ctx->partnerOnline)
    return FSA_STS_PARTNER_ONLINE;
  return FSA_STS_SUCCESS;
}

int FsaEntryTakeFlag(const FSAAPI_CONTEXT* ctx) {
  if (ctx->connectionKind == 1) return 0;
  if (ctx->accessMode == FSA_ACC_LL_READ_ONLY || ctx->accessMode == FSA_ACC_UTILITY) return 0;
  return 1;
}

bool FsaEntryPaused(const FSAAPI_CONTEXT* ctx) { return ctx->pausedFlag != 0; }

CMutexObject::CMutexObject(void* mutex, int* inUse, int take) : m_inUse(inUse), m_take(take) {
  if (take == 1) {
    m_mutex = mutex;
    if (m_mutex) faos_WaitForAndGetMutex(m_mutex);
    if (m_inUse && *m_inUse) {
      // This thread entered the API again from inside an operation: the
      // outer operation keeps the lock and the flag.
      m_owned = 0;
      if (m_mutex) faos_ReleaseMutex(m_mutex);
      return;
    }
    m_owned = 1;
  }
  if (m_inUse) *m_inUse = 1;
}

CMutexObject::~CMutexObject() {
  if (m_take != 1) {
    if (m_inUse) *m_inUse = 0;
    return;
  }
  if (!m_owned) return;
  if (m_inUse) *m_inUse = 0;
  try {
    if (m_mutex) faos_ReleaseMutex(m_mutex);
  } catch (FSA_STATUS) {
  }
}

FINISH_OPEN::~FINISH_OPEN() {
  try {
    if (m_ctx) m_ctx->layoutCache.FreePartitionLayoutCache();
  } catch (FSA_STATUS) {
  }
}

void* CreateWrapperMutex(const wchar_t* adapterName) {
  char name[257];
  std::snprintf(name, sizeof name, "QraWrapperMutex");
  size_t used = std::strlen(name);
  if (adapterName) {
    std::mbstate_t st{};
    const wchar_t* src = adapterName;
    size_t n = std::wcsrtombs(name + used, &src, sizeof name - used - 1, &st);
    if (n == size_t(-1)) n = 0;
    name[used + n] = '\0';
  }
  name[256] = '\0';
  try {
    return faos_CreateMutex(name);
  } catch (FSA_STATUS) {
    return nullptr;
  }
}

FsaApiEntryExit::FsaApiEntryExit(const char* name) {
  try {
    std::snprintf(entry, sizeof entry, "%s", name ? name : "");
    logToFile("In");
  } catch (...) {
  }
}

FsaApiEntryExit::~FsaApiEntryExit() {
  try {
    logToFile("Out");
  } catch (...) {
  }
}

// Best effort, and only into a log the administrator created: the API never
// creates the file, so it opens it without O_CREAT and leaves the umask alone.
void FsaApiEntryExit::logToFile(const char* what) {
  if (hwio::access(kEntryLogPath, R_OK | W_OK) != 0) return;
  FAOS_TIME_INFO t;
  faos_GetTime(0, &t);
  int fd = hwio::open(kEntryLogPath, O_WRONLY | O_APPEND, 0);
  if (fd < 0) return;
  char line[320];
  int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d %s %s\n", t.hour, t.minute, t.second, t.millisecond,
                        entry, what);
  if (n > 0) {
    size_t len = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    if (hwio::write(fd, line, len) < 0) {
      // best effort
    }
  }
  hwio::close(fd);
}

void* UtilFindStaleServiceHandle(uint32_t now, uint32_t limit) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  for (uint32_t i = 0; i < t.count; ++i) {
    FSAAPI_CONTEXT* c = t.entries[i].context;
    if (c && c->serviceContextFlag && uint64_t(c->serviceTime) + limit < now) return t.entries[i].handle;
  }
  return nullptr;
}
