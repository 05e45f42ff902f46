// The FSA OS layer's services inside the API: the FIB record, polling
// mutexes and semaphores, adapter lock files, OS services, the fixed stubs of
// operations that need another operating system, and the message-table slots
// that carry detailed failure texts. Every file, clock and host-name access
// goes through the OS seam.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fsa/aacabi.h"
#include "fsa/fsaapi.h"

// Gives the rest of the API its locks, adapter lock files, clock, thread and message services, so
// that callers need not use the system directly. Mutexes and semaphores are handed out as untyped
// handles, and a scope guard pairs the take of a mutex with its release even when a status is
// thrown. Adapter ownership between processes rests on file locks, kept as a linked list behind
// one handler. Operations that belong to other systems are declared from macro tables and answer
// with a fixed status, throw or value. The context class is used here through pointers, so a
// forward declaration is enough.
class FSAAPI_CONTEXT;

// A failure inside the API: the status itself is thrown.
[[noreturn]] inline void FsaThrowStatus(uint32_t status) { throw FSA_STATUS(status); }

// --- FIB -------------------------------------------------------------------

typedef aacabi::FibHeader _FIB_HEADER;

// A 512-byte firmware interface block; larger blocks use the same header.
#pragma pack(push, 4)
struct _FIB {
  // Comes first so that a larger block can be read through the same header before its full size is
  // known.
  _FIB_HEADER Header;
  uint8_t data[480];
};
// Holds only while the header is exactly 32 bytes (512 - 480). A change to aacabi::FibHeader stops
// the build here instead of shifting the payload.
static_assert(sizeof(_FIB) == 512, "_FIB");
#pragma pack(pop)
typedef _FIB FIB;

// --- Mutexes and semaphores ------------------------------------------------

// Recursive, owner-aware mutex whose takes poll (2400 tries, 50 ms apart).
class CMutexHandle {
 public:
  // Construction and createMutex are separate steps, because a constructor has no result with
  // which to report that the POSIX mutex could not be made.
  CMutexHandle(int id, const char* name);
  ~CMutexHandle();
  // A pthread_mutex_t must not be used through a copy, and two objects would also share one m_name
  // buffer.
  CMutexHandle(const CMutexHandle&) = delete;
  CMutexHandle& operator=(const CMutexHandle&) = delete;

  bool createMutex();  // false when the POSIX mutex cannot be made
  // At 2400 tries of 50 ms the wait ends after about 120 seconds, so a take can fail. Check the
  // result before touching what the mutex guards.
  int waitForAndGetMutex();
  int releaseMutex();
  bool destroyMutex();
  int locked();

  // Hands out the object's own buffer, not a copy, so do not keep the pointer across setIPMName,
  // delIPMName or destruction.
  const char* getIPMName() const { return m_name; }
  void setIPMName(const char* name);
  void delIPMName();
  pthread_mutex_t* getMutex() { return &m_mutex; }
  int getMutexID() const { return m_id; }
  int MutexIsLocked() const { return m_locked; }
  // Exact inverse of MutexIsLocked. Both read the flag at one moment, so the answer may be stale
  // as soon as another thread runs.
  int MutexIsNotLocked() const { return !m_locked; }
  int getLockedByThreadCount() const { return m_count; }
  void incLockedByThreadCount() { ++m_count; }
  void decLockedByThreadCount() { --m_count; }
  // Sets the count to 1 outright, which suits the outermost take; a nested take by the owner has
  // to add with incLockedByThreadCount instead, or its level would be lost.
  void initLockedByThreadCount() { m_count = 1; }
  void clrLockedByThreadCount() { m_count = 0; }
  // True when no level is held. A thread that already owns the mutex gets false here, so nesting
  // has to be recognised through CurrentThreadLockedMutex.
  bool OKToLock() const { return m_count == 0; }
  // True when exactly one level is left. After two takes the count is 2 and this is false; one
  // decrement brings it to 1 and it turns true, marking the release that really frees the mutex.
  bool OKToUnlock() const { return m_count == 1; }
  pthread_t getThreadWhoLocked() const { return m_owner.load(); }
  void initThreadWhoLocked();
  // Must run while the mutex is still held. Cleared after the unlock, it could wipe the mark of
  // the thread that took the mutex next.
  void clrThreadWhoLocked();
  bool CurrentThreadLockedMutex() const;
  void setMutexLock() { m_locked = 1; }
  void clrMutexLock() { m_locked = 0; }

 private:
  int m_id;
  char* m_name = nullptr;
  pthread_mutex_t m_mutex;
  int m_locked = 0;
  // Nesting depth of the owner's takes. It is a plain int and relies on the mutex for consistency,
  // unlike m_owner, which is atomic for reads made outside it.
  int m_count = 0;
  // Read without the lock by threads that compare it with themselves.
  std::atomic<pthread_t> m_owner;
  // A pthread_mutex_t has no value that means "not initialised", and destroying one that was never
  // made is undefined, so the state needs its own flag.
  bool m_created = false;
};

// Counting semaphore whose waits poll every 50 ms.
class CSemaHandle {
 public:
  // Stores the id and nothing else. m_sema stays uninitialised until CreateSemaphore, and waiting
  // on it or posting it before then is undefined.
  explicit CSemaHandle(int id) : m_id(id) {}
  bool CreateSemaphore();
  // Because the wait polls, a post may be noticed up to about 50 ms late.
  int WaitForSemaphore(uint64_t milliseconds);
  int SetSemaphore();
  // Reports 1 without draining anything: posts already made stay counted, and a later wait can
  // still take them.
  int ResetSemaphore() { return 1; }
  bool DestroySemaphore();
  // Clears a spare integer; there is no pthread mutex in this class, and getPthMutex returns the
  // address of that same integer.
  void InitializePthMutex() { m_spare = 0; }
  int getSemaID() const { return m_id; }
  sem_t* getSema() { return &m_sema; }
  int* getPthMutex() { return &m_spare; }
  // A constant, not the semaphore's current value; do not base a decision on it.
  int getSemaCount() const { return 0; }
  int getSemaType();

 private:
  int m_id;
  sem_t m_sema;
  int m_spare = 0;
};

// Handles are void*, so the compiler cannot tell a mutex from a semaphore. Pass each one back only
// to the functions of the family that made it.
void* faos_CreateMutex(const char* name);
int faos_WaitForAndGetMutex(void* mutex);
int faos_ReleaseMutex(void* mutex);
int faos_DestroyMutex(void* mutex);
int faux_locked(void* mutex);
void* faos_CreateSemaphore();
int faos_WaitForSemaphore(void* sema, int limit);
int faos_SetSemaphore(void* sema);
int faos_ResetSemaphore(void* sema);
int faos_DestroySemaphore(void* sema);

// Holds a mutex for the length of a scope.
class FAUX_AUTORELEASE_MUTEX {
 public:
  // Failures travel through the API as thrown FSA_STATUS values, and the destructor runs during
  // that unwinding, so the mutex does not stay held after an error.
  explicit FAUX_AUTORELEASE_MUTEX(void* mutex);
  ~FAUX_AUTORELEASE_MUTEX();
  // A copy would release a second time for a single take.
  FAUX_AUTORELEASE_MUTEX(const FAUX_AUTORELEASE_MUTEX&) = delete;
  FAUX_AUTORELEASE_MUTEX& operator=(const FAUX_AUTORELEASE_MUTEX&) = delete;

 private:
  // The guard holds the handle without owning the mutex, which must outlive the scope.
  void* m_mutex;
};

// --- Adapter lock files ----------------------------------------------------

// One lock file /var/lock/.<adapter>lock and the descriptor that may hold
// its write lock.
class CLock {
 public:
  explicit CLock(const char* adapterName);
  ~CLock();
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  int OpenLock(const char* adapterName);
  void CreateLock();
  void CloseLock();
  // Takes an fcntl command and lock type and answers in availability terms. Such locks belong to
  // the process: closing any descriptor of the same file drops them, and a query does not report
  // the caller's own lock.
  FSA_ADAPTER_AVAIL_TYPE fcntlLock(int command, int type);
  FSA_ADAPTER_AVAIL_TYPE QuerryLock(const char* adapterName);
  int TakeLock(const char* adapterName);
  int ReleaseLock();

  int getLockID() const { return m_id; }
  const char* getLockName() const { return m_path; }
  size_t getLockNameLen() const;
  void storeLockName(const char* adapterName);
  int getFD() const { return m_fd; }
  // Stores the number and does not close a descriptor held before, which would leak if simply
  // overwritten.
  void setFD(int fd) { m_fd = fd; }
  CLock* getNextLock() const { return m_next; }
  // The link lives inside the lock object, so a CLock can be in one list at a time.
  void setNextLock(CLock* next) { m_next = next; }

 private:
  int m_id;
  // The fixed parts "/var/lock/." and "lock" take 15 characters and the terminator one, which
  // leaves 24 for the adapter name. An adapter "aac0" gives "/var/lock/.aac0lock".
  char m_path[40];
  // -1 stands for no open file, since 0 is a valid descriptor.
  int m_fd = -1;
  CLock* m_next = nullptr;
};

// The lock files this process holds (first taken first). Request threads and
// event threads reach it at once, so one process mutex guards the list.
class CAdapterLockHandler {
 public:
  CAdapterLockHandler() = default;
  ~CAdapterLockHandler();
  CAdapterLockHandler(const CAdapterLockHandler&) = delete;
  CAdapterLockHandler& operator=(const CAdapterLockHandler&) = delete;

  FSA_ADAPTER_AVAIL_TYPE QuerryAdapter(const char* adapterName);
  int TakeAdapter(const char* adapterName, FSA_ACCESS mode);
  void ReleaseAdapter(const char* adapterName);

  // List primitives; callers hold the handler's mutex.
  CLock* findAdapterInList(const CLock* key, CLock** predecessor);
  CLock* addAdapter(CLock* lock);
  // Unlinking from a singly linked list needs the predecessor, which findAdapterInList supplies;
  // the first entry has none, so there the head has to move.
  CLock* delAdapter(const CLock* key);
  CLock* getLastAdapter();
  CLock* getTopAdapter() { return m_top; }
  // Replaces the head pointer without linking or freeing the old one; connect the remaining
  // entries first or they are lost.
  void setTopAdapter(CLock* lock) { m_top = lock; }

 private:
  // Not recursive: a list primitive that locked it again under its caller would deadlock.
  std::mutex m_mutex;
  // Null while the list is empty.
  CLock* m_top = nullptr;
};

// The process's one handler.
CAdapterLockHandler& faux_AdapterLockHandler();

// --- OS services -----------------------------------------------------------

enum FAOS_SNAPSHOT_TYPE : uint32_t {
  // Values begin at 2, so a zeroed variable matches none of these types.
  FA_SPLIT_PRIMARY = 2,
  FA_SPLIT_SECONDARY = 3,
  FA_SNAPSHOT_COW = 4,
  FA_SNAPSHOT_COW_LAST = 5,
};

struct FAOS_COW_INFO {
  uint32_t word1, word2, word3;
  uint32_t pause;  // nonzero: pause container I/O instead of flushing it
};

void faos_GetTime(int universal, FAOS_TIME_INFO* time);
int faos_Sleep(unsigned milliseconds);
int faos_SwitchThread();
int faos_GetLastError();
int faos_GetOSType();
uint32_t faos_GetOEMWithNoContext();
int faos_GrantThreadOwnership(int);
int faos_GetHostName(wchar_t* buffer, unsigned* length);
// No thread id comes back, so the caller cannot join the thread by this result. What arg points to
// must stay valid until the thread is done with it.
int faos_CreateThread(void* (*fn)(void*), void* arg);
void faos_TakeContainerSnapshot(FSAAPI_CONTEXT* ctx, FAOS_SNAPSHOT_TYPE type, const FAOS_COW_INFO* cow,
                                int firstContainer, int secondContainer);
char* FA_strupr(char* text);
char* FA_strlwr(char* text);
void faos_OutputDebugString(const char* text);
void faos_BreakInDebugger();
int faos_W2kOpenPnPRegistrationWindow();
void faos_W2kClosePnPRegistrationWindow();
int faos_W2kWaitOnRemovalPnPRegistrationNotification(char*, unsigned);
int faos_W2kWaitOnArrivalPnPRegistrationNotification(char*, unsigned);

// Debug-trace line of the OS layer; a no-op until the trace file is built in.
extern void (*faux_DebugTraceHook)(const char* module, int level, const char* text);

// --- Message table ---------------------------------------------------------

// Formats template row tmpl with the arguments into slot row slot (cut to
// the slot's stored length); writes nothing when either row is missing.
int faux_FmtString(uint32_t tmpl, uint32_t slot, ...);
int main1();
int InitMessageTable();

// --- Stubs of other systems' operations (not exported) -------------------
// They read no argument, keep no state and write no trace line.

// Return the status.
#define FAOS_RETURN_STUBS(X)                                                                                           \
  X(NetworkGetContainerUsage, 514)                                                                                     \
  X(NetworkCreatePrimaryContainer, 514)                                                                                \
  X(NetworkCreateSecondaryContainer, 514) X(NetworkContainer, 514) X(NetworkNTLinkForContainerExInternal, 514) X(      \
      NetworkTaskEx, 514) X(NetworkFaclCheckContainerByDriveLetter, 514) X(NetworkEnumAdapters, 514)                   \
      X(NetworkCancelAsyncFib, 514) X(NetworkMorphContainer, 514) X(NetworkSnapshot, 514) X(                           \
          NetworkNTCreatePartition, 514) X(NetworkNTCreateFileSystem, 514) X(NetworkNTRemovePartition, 514)            \
          X(NetworkNTAssignDriveLetter, 514) X(NetworkNTRemoveDriveLetter, 514) X(NetworkNTRemoveDriveLetters, 514) X( \
              NetworkNTGetByContainer, 514) X(NetworkNTGetByDriveLetter, 514) X(NetworkNTCheckFTDiskOnContainer, 514)  \
              X(NetworkCreateFileSystem, 514) X(NetworkUpdateFileSystem, 514) X(NetworkGetSortedPartitionList, 514) X( \
                  NetworkSendReceiveFib, 514) X(NetworkDeviceDriverCall, 514) X(NetworkCloseAdapter, 514)              \
                  X(NetworkOpenAdapter, 514) X(NetworkGetDriveLetterUsage, 514) X(NetworkGetContainerInfo, 514) X(     \
                      NetworkGetFsaPartitionInfo,                                                                      \
                      514) X(NetworkGetStorageDeviceInfo, 514)                                                         \
                      X(NetworkGetFileSystemData, 514) X(NetworkGetWorkstationDomain, 514) X(NetworkNTFormatW, 514)    \
                          X(NetworkNTUpdateSnapshotW, 514) X(NetworkNTExtendNativeFileSystem, 514) X(                  \
                              NetworkBlinkDrive, 514) X(NetworkCluGetDriveLetterInfo, 514)                             \
                              X(NetworkMirror, 514) X(NetworkNvram, 66)                                                \
                                  X(NetworkNvramEx, 66) X(NetworkStorageDevice, 66) X(NetworkSetSmartDeviceInfo, 66)   \
                                      X(NetworkClearSmartDevice, 66) X(NetworkInitStorageDeviceForFsa, 66) X(          \
                                          NetworkSetAutomaticFailoverEx, 66) X(NetworkContainerGetCacheParams, 66)     \
                                          X(NetworkEnumDiskSets, 66) X(NetworkEnumDiskSetMembers, 66) X(               \
                                              NetworkFsaDiskSet, 66) X(NetworkFsaDiskSetRescan, 66)                    \
                                              X(NetworkGetDiskSetInfo, 66) X(NetworkFailoverSpace, 66) X(              \
                                                  NetworkFailoverSpaceByUniqueCtrID,                                   \
                                                  66) X(NetworkSetDiskSetParameters, 66)                               \
                                                  X(NetworkDiskSetSetAttributes, 66) X(NetworkRemoveFileSystem, 66) X( \
                                                      NetworkNTCheckDynamicDiskOnContainer, 66)                        \
                                                      X(NetworkNTPreOpenClusterPartnerUp, 1) X(                        \
                                                          SimulatorSendReceiveFib,                                     \
                                                          514) X(faos_OpenChannelToAdapterForSimulator, 66)            \
                                                          X(FaclExposeContainers, 1) X(FaclPrepareCtrForOffline, 1)    \
                                                              X(FaclGetContainersByDiskSet, 66)                        \
                                                                  X(FaclMoveDriveLetterToContainer, 66)                \
                                                                      X(FaclCheckAndRepairFileSystem, 66) X(           \
                                                                          FaclCtrOffline, 66) X(NTC_lcl_FormatW, 514)  \
                                                                          X(NTC_lcl_UpdateSnapshotW, 514) X(           \
                                                                              NTC_lcl_ExtendNativeFileSystem, 514)     \
                                                                              X(NTV_lcl_GetBenchmarkState, 514)        \
                                                                                  X(NTV_lcl_SetBenchmarkState, 514) X( \
                                                                                      fant_DeviceDriverCall, 514)      \
                                                                                      X(fant_GetDriveLetterUsage, 514)

// Throw the status.
#define FAOS_THROW_STUBS(X)                                                                                       \
  X(NetworkInvalidateCache, 514)                                                                                  \
  X(NetworkWaitAndGetAsyncFib, 514)                                                                               \
  X(NetworkStopPingOnAdapter, 514) X(NetworkGetGeneralInformation, 514) X(fant_InitForRemote, 514)                \
      X(fant_DeleteForRemote, 514) X(ConnectToSimulator, 514) X(DisconnectFromSimulator, 514)                     \
          X(SimulatorWaitAndGetAsyncFib, 514) X(NTC_lcl_AssignDriveLetter, 514) X(NTC_lcl_RemoveDriveLetter, 514) \
              X(NTC_lcl_RemoveDriveLetters, 514) X(NTC_lcl_CreatePartition, 514) X(NTC_lcl_CreateFileSystem, 514) \
                  X(NTC_lcl_RemovePartition, 514) X(NTC_lcl_GetByContainer, 514) X(NTC_lcl_GetByDriveLetter, 514) \
                      X(faos_NTLinkForContainer, 514) X(faos_QRAUpdateFileSystem, 514)                            \
                          X(faos_QRAGetFileSystemData, 514) X(faos_UtilSetAdapPerfMonEnabled, 514)                \
                              X(faos_UtilIsAdapPerfMonEnabled, 514) X(faos_UtilSetFSPerfMonEnabled, 514)          \
                                  X(faos_UtilIsFSPerfMonEnabled, 514) X(faos_SendReceiveSynchFIB, 66)

// Answer a plain value: no, none, no drive letter, no disk.
#define FAOS_VALUE_STUBS(X)                                                                                   \
  X(NetworkRegisterOpenWithService, 0)                                                                        \
  X(GetSimulatorInfo, 0)                                                                                      \
  X(NTC_lcl_CheckFTDiskOnContainer, 0) X(NTV_DoesCtrDynamicDiskHaveFs, 0) X(NTV_DoesDynamicDiskHaveFs, 0)     \
      X(NTV_DoesCtrDynamicDiskSpanCtrs, 0) X(NTV_DoesDynamicDiskSpanCtrs, 0) X(NTV_IsDynamicDiskContainer, 0) \
          X(NTV_IsDynamicDisk, 0) X(NTV_GetDynamicDiskPartitionCountCtr, 0) X(GetDynamicDiskDL, 0)            \
              X(fant_GetDriveLetter, 0) X(fant_GetDiskNumber, -1) X(fant_GetDiskSignature, 0)

// Do nothing.
#define FAOS_VOID_STUBS(X) X(NetworkDeregisterWithService) X(faos_CloseChannelToAdapterForSimulator) X(SignalWatchDog)

// Drops the status, which a declaration does not need: X(NetworkNvram, 66) becomes "FSA_STATUS
// NetworkNvram(...);". The bare ellipsis accepts any argument list, so the compiler does not check
// calls against the real operation's parameters.
#define FAOS_DECLARE_RETURN(name, status) FSA_STATUS name(...);
// With noreturn the compiler may discard code after the call, so a definition must throw on every
// path; returning would be undefined.
#define FAOS_DECLARE_THROW(name, status) [[noreturn]] void name(...);
#define FAOS_DECLARE_VALUE(name, value) int name(...);
// Takes one parameter, since entries of the void table carry a name and no result.
#define FAOS_DECLARE_VOID(name) void name(...);
// Expanding the tables keeps the declarations in step with them: an entry added above is declared
// here without another edit. In the status tables 514 is FSA_STS_NOT_AVAILABLE_ON_OS, 66
// FSA_STS_NOT_IMPLEMENTED and 1 success.
FAOS_RETURN_STUBS(FAOS_DECLARE_RETURN)
FAOS_THROW_STUBS(FAOS_DECLARE_THROW)
FAOS_VALUE_STUBS(FAOS_DECLARE_VALUE)
FAOS_VOID_STUBS(FAOS_DECLARE_VOID)
#undef FAOS_DECLARE_RETURN
#undef FAOS_DECLARE_THROW
#undef FAOS_DECLARE_VALUE
#undef FAOS_DECLARE_VOID

// Reconnection object of other operating systems; never made here.
class FSA_RECONNECTOR {
 public:
  FSA_RECONNECTOR() : m_context(nullptr), m_thread(0) {}
  ~FSA_RECONNECTOR() {}
  // Answers 1 without looking at the context, so the result does not show that a connection
  // exists.
  int Reconnect(FSAAPI_CONTEXT*) { return 1; }
  static int ReconnectorThread(void*) { return 1; }

 private:
  // Set by the constructor and read nowhere in the class; the attribute keeps unused-field
  // warnings quiet.
  [[maybe_unused]] FSAAPI_CONTEXT* m_context;
  [[maybe_unused]] uint32_t m_thread;
};
