// The library's entry points: the XML command entry, the finish call, the
// name table and one typed entry per operation of the root. Every entry runs
// under the binding's lock, so callers on several threads take turns.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "AnswerGate.h"
#include "FsaBuild.h"
#include "FsaLock.h"
#include "FsaRivlibC.h"
#include "fsa/channel.h"
#include "reqline/line.h"
#include "rivfsax/fsax.h"

namespace {

// The root, created once when missing; null when it could not be made.
FsaRivlibC* fsaRootCreated() {
  // The nothrow form turns a failed allocation into a null pointer, which the entries report as
  // -11, so no bad_alloc crosses the C boundary. The test and the assignment are two steps, so the
  // caller must already hold the lock; otherwise two threads could each make a root and one would
  // be lost.
  if (gpRivlib == nullptr) gpRivlib = new (std::nothrow) FsaRivlibC();
  return gpRivlib;
}

// What the finish waits for one answer of a controller.
constexpr int64_t kFinishWaitMs = rivgate::kNoAnswerMs;

// True means the buffer cannot be used: 63 bytes are refused, 64 are accepted. The null test comes
// first, and the entries call this before they write the first byte of the buffer.
bool fsaSmallBuffer(const char* buffer, unsigned long size) { return buffer == nullptr || size <= 63; }

}  // namespace

// Arguments go to the root's Execute unchanged, and its result is the return value. When the root
// cannot be made the answer is -11 and neither the result, the error text nor their lengths have
// been touched.
extern "C" __attribute__((visibility("default"))) int fsaExecute(char* command, unsigned long commandLength,
                                                                 char* parameters, unsigned long parametersLength,
                                                                 char* result, unsigned long* resultLength, char* error,
                                                                 unsigned long* errorLength) {
  // The lock is taken before the root is looked at and held until the return, so fsaFinish on
  // another thread cannot delete the root while a command still runs in it.
  FsaBindLock lock;
  if (fsaRootCreated() == nullptr) return -11;
  return gpRivlib->Execute(command, commandLength, parameters, parametersLength, result, resultLength, error,
                           errorLength);
}

// The order of the steps matters: the patience is set first so that it covers everything below,
// and the root goes before the API it works through. After a finish the library can be used again,
// because the next entry that creates the root makes a new one.
extern "C" __attribute__((visibility("default"))) void fsaFinish(void) {
  // The finish closes every controller's handles: a request that a dying
  // controller does not answer in time is left with its driver, and that
  // controller asked nothing more, rather than waited out.
  reqline::Patience patience(kFinishWaitMs);
  // This runs ahead of the lock, while another thread may still be inside an entry, so it must not
  // count on having the root to itself.
  fsaEndLateReads();
  FsaBindLock lock;
  // Without a root the unload and the reset are skipped too, so a second finish in a row does not
  // unload the API twice.
  if (gpRivlib == nullptr) return;
  // The root is deleted while the API is still loaded, so whatever its destructor calls there is
  // still present. Moving the unload above this line would take that away.
  delete gpRivlib;
  // A null pointer is how the other entries recognise a finished library: they answer -11 instead
  // of using the deleted root.
  gpRivlib = nullptr;
  FsaUnloadAPI();
  // The controllers' lines end with the library's session; a request still
  // with a driver is left behind.
  rivgate::Reset();
}

// One of the entries that create the root, with fsaExecute, the two configuration reads and the
// controller count. The other typed operations answer -11 until one of these has run.
Ret fsaxBuildSystemConfig() {
  FsaBindLock lock;
  if (fsaRootCreated() == nullptr) return Ret(-11);
  return gpRivlib->buildSystemConfig();
}

// The buffer is tested before the lock, so an unusable one costs no waiting and returns -14
// untouched. After that test the first byte may be written without a further check.
Ret fsaxGetSystemConfig(char* buffer, unsigned long size) {
  if (fsaSmallBuffer(buffer, size)) return Ret(-14);
  FsaBindLock lock;
  // The text is emptied before the root is created, so a caller that gets -11 reads an empty
  // string and not whatever the buffer held before.
  buffer[0] = 0;
  if (fsaRootCreated() == nullptr) return Ret(-11);
  // The writer takes a 32-bit size. Where unsigned long has 64 bits, a plain cast would turn a
  // size of 0x100000010 into 16; the minimum gives 0xFFFFFFFF instead, which still lies within the
  // caller's buffer.
  ApiParameterWriter writer(buffer, static_cast<uint32_t>(std::min<unsigned long>(size, 0xFFFFFFFFul)));
  return gpRivlib->getSystemConfig(writer);
}

// Goes through the same steps and error codes as fsaxGetSystemConfig, and differs in the root
// method it asks. Nothing here builds a configuration first; what is returned when none is cached
// is up to the root.
Ret fsaxGetCachedSystemConfig(char* buffer, unsigned long size) {
  if (fsaSmallBuffer(buffer, size)) return Ret(-14);
  FsaBindLock lock;
  buffer[0] = 0;
  if (fsaRootCreated() == nullptr) return Ret(-11);
  ApiParameterWriter writer(buffer, static_cast<uint32_t>(std::min<unsigned long>(size, 0xFFFFFFFFul)));
  return gpRivlib->getCachedSystemConfig(writer);
}

// Creates the root like the configuration reads do. On -11 the count keeps the caller's value, so
// the return has to be tested before the count is used.
Ret fsaxGetControllerCount(unsigned long& count) {
  FsaBindLock lock;
  if (fsaRootCreated() == nullptr) return Ret(-11);
  return gpRivlib->getControllerCount(count);
}

// The length works both ways: on entry it is the size of the buffer, on return the number of
// characters written, without the terminator. The early returns, -14 and -11, leave it as it was.
Ret fsaxGetEvents(const Addr& address, unsigned long number, char* buffer, unsigned long& length) {
  if (fsaSmallBuffer(buffer, length)) return Ret(-14);
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  ApiParameterWriter writer(buffer, static_cast<uint32_t>(std::min<unsigned long>(length, 0xFFFFFFFFul)));
  const Ret ret = gpRivlib->getEvents(address, number, writer);
  // On the right-hand side the length is still the buffer size, which bounds the search for the
  // terminator: 300 characters in a buffer of 4096 turn 4096 into 300. A failed call reports 0
  // even if part of the text was already written.
  length = ret.getReturn() == 0 ? strnlen(buffer, length) : 0;
  return ret;
}

// Follows the contract of fsaxGetEvents: the length is the size on entry and the text length on
// return, and the root must already exist.
Ret fsaxGetTasks(const Addr& address, char* buffer, unsigned long& length) {
  if (fsaSmallBuffer(buffer, length)) return Ret(-14);
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  ApiParameterWriter writer(buffer, static_cast<uint32_t>(std::min<unsigned long>(length, 0xFFFFFFFFul)));
  const Ret ret = gpRivlib->getTasks(address, writer);
  length = ret.getReturn() == 0 ? strnlen(buffer, length) : 0;
  return ret;
}

// Passes a plain number, where fsaxSetControllerDataScrubbingRate passes a priority level; the
// argument type picks between the root's two overloads of one name. The entries themselves need
// different names, since the name table takes their addresses and an overloaded name would be
// ambiguous there.
Ret fsaxSetControllerDataScrubbingRate2(const Addr& address, unsigned long rate) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setControllerDataScrubbingRate(address, rate);
}

// A second name for fsaxDeleteDiskSet. It takes no lock and tests no root itself, because the
// entry it calls does both.
Ret fsaxDeleteArray(const Addr& address) { return fsaxDeleteDiskSet(address); }

// The true passed as the last argument is the one difference from fsaxUpgradeControllerFirmware2,
// which passes false. The file name is handed on unchecked.
Ret fsaxUpgradeControllerFirmware(const Addr& address, const char* file) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->upgradeControllerFirmware(address, file, true);
}

Ret fsaxUpgradeControllerFirmware2(const Addr& address, const char* file) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->upgradeControllerFirmware(address, file, false);
}

// The remaining typed operations follow this pattern: lock, test the root under the lock, hand the
// arguments on unchanged. The part to choose for each one is the lock: FsaChangeLock here,
// FsaBindLock in entries such as fsaxSetLogicalDriveName. None of them creates the root, so they
// answer -11 before a creating entry has run and again after fsaFinish.
Ret fsaxDeleteLogicalDrive(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->deleteLogicalDrive(a0);
}

Ret fsaxCreateLogicalDrive(const Addr& a0, const LogicalDriveSpec& a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->createLogicalDrive(a0, a1);
}

// Renaming takes the plain binding lock, unlike creating, modifying or deleting a drive. The name
// pointer is not tested here.
Ret fsaxSetLogicalDriveName(const Addr& a0, const char* a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setLogicalDriveName(a0, a1);
}

Ret fsaxSetTaskPriority(const Addr& a0, unsigned long a1, EnumPriorityLevel a2) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setTaskPriority(a0, a1, a2);
}

Ret fsaxAbortTask(const Addr& a0, unsigned long a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->abortTask(a0, a1);
}

Ret fsaxSetStripeSize(const Addr& a0, EnumStripeSize a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setStripeSize(a0, a1);
}

Ret fsaxIncreaseLogicalDriveSize(const Addr& a0, const std::vector<ChunkSpec>& a1, EnumPriorityLevel a2) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->increaseLogicalDriveSize(a0, a1, a2);
}

Ret fsaxModifyLogicalDrive(const Addr& a0, const LogicalDriveSpec& a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->modifyLogicalDrive(a0, a1);
}

Ret fsaxCreateGlobalSpare(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->createGlobalSpare(a0);
}

Ret fsaxCreateDedicatedSpare(const Addr& a0, const AddrCollection& a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->createDedicatedSpare(a0, a1);
}

Ret fsaxDeleteSpare(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->deleteSpare(a0);
}

Ret fsaxRemoveDedicatedSpare(const Addr& a0, const AddrCollection& a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->removeDedicatedSpare(a0, a1);
}

Ret fsaxSetDeviceState(const Addr& a0, EnumPhysicalDeviceState a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setDeviceState(a0, a1);
}

Ret fsaxIdentifyDevice(const Addr& a0, EnumIdentifyOption a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->identifyDevice(a0, a1);
}

Ret fsaxSetAlarmState(const Addr& a0, EnumAlarmState a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setAlarmState(a0, a1);
}

Ret fsaxSynchronizeLogicalDrive(const Addr& a0, bool a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->synchronizeLogicalDrive(a0, a1);
}

// Both cache modes have the same type, so exchanged arguments would compile without a warning;
// they must stay in the order of the root's method.
Ret fsaxSetLogicalDriveCache(const Addr& a0, EnumLogicalDriveCacheMode a1, EnumLogicalDriveCacheMode a2) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setLogicalDriveCache(a0, a1, a2);
}

Ret fsaxSyncRescan(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->syncRescan(a0);
}

// The lock lives only as long as this call. Whatever part of the rescan goes on after asyncRescan
// has returned is not covered by it.
Ret fsaxAsyncRescan(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->asyncRescan(a0);
}

// The answer comes back through the last argument and the return value only says whether the
// question could be asked. On -11 the flag is not written.
Ret fsaxSupportsMethod(const Addr& a0, const char* a1, bool& a2) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->supportsMethod(a0, a1, a2);
}

// Five numbers of the same type follow the address, so the compiler cannot notice a swapped pair;
// the order must match the root's method exactly.
Ret fsaxInitializeLogicalDrive(const Addr& a0, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4,
                               unsigned long a5) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->initializeLogicalDrive(a0, a1, a2, a3, a4, a5);
}

Ret fsaxStartBatteryCalibration(const Addr& a0) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->startBatteryCalibration(a0);
}

Ret fsaxSetControllerDataScrubbing(const Addr& a0, bool a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setControllerDataScrubbing(a0, a1);
}

// The priority-level form of the setting; the numeric form is fsaxSetControllerDataScrubbingRate2.
Ret fsaxSetControllerDataScrubbingRate(const Addr& a0, EnumPriorityLevel a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setControllerDataScrubbingRate(a0, a1);
}

Ret fsaxStartHardDriveTask(const Addr& a0, EnumHardDriveTask a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->startHardDriveTask(a0, a1);
}

Ret fsaxRestartLogicalDriveMigration(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->restartLogicalDriveMigration(a0);
}

Ret fsaxCreateDiskSet(const Addr& a0, const AddrCollection& a1, const char* a2) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->createDiskSet(a0, a1, a2);
}

Ret fsaxAddDrivesToDiskSet(const Addr& a0, const AddrCollection& a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->addDrivesToDiskSet(a0, a1);
}

Ret fsaxRemoveDrivesFromDiskSet(const Addr& a0, const AddrCollection& a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->removeDrivesFromDiskSet(a0, a1);
}

Ret fsaxSetDiskSetOwnership(const Addr& a0, EnumClusterState a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setDiskSetOwnership(a0, a1);
}

Ret fsaxSetDiskSetName(const Addr& a0, const char* a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setDiskSetName(a0, a1);
}

Ret fsaxSetDiskSetSpareEnabled(const Addr& a0, bool a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setDiskSetSpareEnabled(a0, a1);
}

// Also serves fsaxDeleteArray, which relies on the lock and the root test made here.
Ret fsaxDeleteDiskSet(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->deleteDiskSet(a0);
}

Ret fsaxDeleteAllArrays(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->deleteAllArrays(a0);
}

Ret fsaxSetWriteCacheEnable(const Addr& a0, bool a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setWriteCacheEnable(a0, a1);
}

Ret fsaxInitializeHardDrive(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->initializeHardDrive(a0);
}

// The buffer and its length go to the root as they came. No writer is made here, and the length
// the caller gets back is the one the root stores, not one measured as in fsaxGetEvents.
Ret fsaxGetControllerLog(const Addr& a0, EnumLogTypeRequest a1, char* a2, unsigned long& a3) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->getControllerLog(a0, a1, a2, a3);
}

Ret fsaxClearControllerLog(const Addr& a0, EnumLogTypeRequest a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->clearControllerLog(a0, a1);
}

// The command is passed by non-const reference, so the root can hand results back in the same
// object the caller filled in.
Ret fsaxScsiPassThru(const Addr& a0, SCSICommand& a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->scsiPassThru(a0, a1);
}

Ret fsaxPauseResumeIO(const Addr& a0, unsigned long a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->pauseResumeIO(a0, a1);
}

Ret fsaxTestAllSpares(const Addr& a0) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->testAllSpares(a0);
}

Ret fsaxDownHardDrive(const Addr& a0, bool a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->downHardDrive(a0, a1);
}

Ret fsaxSetCopybackEnabled(const Addr& a0, bool a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setCopybackEnabled(a0, a1);
}

Ret fsaxCreateCandidateSpare(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->createCandidateSpare(a0);
}

Ret fsaxSetLogicalDriveState(const Addr& a0, EnumLogicalDeviceState a1) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->setLogicalDriveState(a0, a1);
}

// The two addresses share a type and are told apart by position alone, so their order must be kept
// through every layer.
Ret fsaxCreateSnapshot(const Addr& a0, const Addr& a1, bool a2) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->createSnapshot(a0, a1, a2);
}

Ret fsaxRemoveSnapshot(const Addr& a0) {
  FsaChangeLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->removeSnapshot(a0);
}

Ret fsaxIsControllerPaused(const Addr& a0, bool& a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->isControllerPaused(a0, a1);
}

// Starting, following, aborting and reading a disk diagnostic are separate entries, and the lock
// is released between them. Other callers can therefore reach the same drive between a start and
// the next progress call.
Ret fsaxStartDiskDiagnostic(const Addr& a0, EnumDiskDiagType a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->startDiskDiagnostic(a0, a1);
}

Ret fsaxAbortDiskDiagnostic(const Addr& a0) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->abortDiskDiagnostic(a0);
}

Ret fsaxGetDiskDiagnosticProgress(const Addr& a0, DISK_DIAGNOSTIC_STATE& a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->getDiskDiagnosticProgress(a0, a1);
}

Ret fsaxGetDiskDiagnosticResults(const Addr& a0, DISK_DIAGNOSTIC_STATE& a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->getDiskDiagnosticResults(a0, a1);
}

// Unlike the disk diagnostic, this one has no entry for abort, progress or results; the return of
// this call is all that a caller gets here.
Ret fsaxStartControllerDiagnostic(const Addr& a0, EnumAdapterDiagType a1) {
  FsaBindLock lock;
  if (gpRivlib == nullptr) return Ret(-11);
  return gpRivlib->startControllerDiagnostic(a0, a1);
}

// Finds a typed entry by its exact name, for callers that load the library at run time. It needs
// neither lock nor root, since it reads a constant table only, and it can be called before
// anything else.
extern "C" __attribute__((visibility("default"))) void* fsaxGetFnAddr(const char* name) {
  if (name == nullptr) return nullptr;
  // A new typed entry needs a row here as well, or this lookup cannot find it. The string and the
  // function in a row are not checked against each other by the compiler, so a mismatched pair
  // would hand out the wrong function.
  static const struct {
    const char* name;
    // The pointer has lost its type, so a caller must cast it back to the exact signature of the
    // entry before calling it.
    void* address;
  } entries[] = {
      {"fsaxBuildSystemConfig", reinterpret_cast<void*>(&fsaxBuildSystemConfig)},
      {"fsaxGetSystemConfig", reinterpret_cast<void*>(&fsaxGetSystemConfig)},
      {"fsaxGetCachedSystemConfig", reinterpret_cast<void*>(&fsaxGetCachedSystemConfig)},
      {"fsaxGetControllerCount", reinterpret_cast<void*>(&fsaxGetControllerCount)},
      {"fsaxDeleteLogicalDrive", reinterpret_cast<void*>(&fsaxDeleteLogicalDrive)},
      {"fsaxCreateLogicalDrive", reinterpret_cast<void*>(&fsaxCreateLogicalDrive)},
      {"fsaxSetLogicalDriveName", reinterpret_cast<void*>(&fsaxSetLogicalDriveName)},
      {"fsaxGetEvents", reinterpret_cast<void*>(&fsaxGetEvents)},
      {"fsaxGetTasks", reinterpret_cast<void*>(&fsaxGetTasks)},
      {"fsaxSetTaskPriority", reinterpret_cast<void*>(&fsaxSetTaskPriority)},
      {"fsaxAbortTask", reinterpret_cast<void*>(&fsaxAbortTask)},
      {"fsaxSetStripeSize", reinterpret_cast<void*>(&fsaxSetStripeSize)},
      {"fsaxIncreaseLogicalDriveSize", reinterpret_cast<void*>(&fsaxIncreaseLogicalDriveSize)},
      {"fsaxModifyLogicalDrive", reinterpret_cast<void*>(&fsaxModifyLogicalDrive)},
      {"fsaxCreateGlobalSpare", reinterpret_cast<void*>(&fsaxCreateGlobalSpare)},
      {"fsaxCreateDedicatedSpare", reinterpret_cast<void*>(&fsaxCreateDedicatedSpare)},
      {"fsaxDeleteSpare", reinterpret_cast<void*>(&fsaxDeleteSpare)},
      {"fsaxRemoveDedicatedSpare", reinterpret_cast<void*>(&fsaxRemoveDedicatedSpare)},
      {"fsaxSetDeviceState", reinterpret_cast<void*>(&fsaxSetDeviceState)},
      {"fsaxIdentifyDevice", reinterpret_cast<void*>(&fsaxIdentifyDevice)},
      {"fsaxSetAlarmState", reinterpret_cast<void*>(&fsaxSetAlarmState)},
      {"fsaxSynchronizeLogicalDrive", reinterpret_cast<void*>(&fsaxSynchronizeLogicalDrive)},
      {"fsaxSetLogicalDriveCache", reinterpret_cast<void*>(&fsaxSetLogicalDriveCache)},
      {"fsaxSyncRescan", reinterpret_cast<void*>(&fsaxSyncRescan)},
      {"fsaxAsyncRescan", reinterpret_cast<void*>(&fsaxAsyncRescan)},
      {"fsaxSupportsMethod", reinterpret_cast<void*>(&fsaxSupportsMethod)},
      {"fsaxInitializeLogicalDrive", reinterpret_cast<void*>(&fsaxInitializeLogicalDrive)},
      {"fsaxStartBatteryCalibration", reinterpret_cast<void*>(&fsaxStartBatteryCalibration)},
      {"fsaxSetControllerDataScrubbing", reinterpret_cast<void*>(&fsaxSetControllerDataScrubbing)},
      {"fsaxSetControllerDataScrubbingRate", reinterpret_cast<void*>(&fsaxSetControllerDataScrubbingRate)},
      {"fsaxSetControllerDataScrubbingRate2", reinterpret_cast<void*>(&fsaxSetControllerDataScrubbingRate2)},
      {"fsaxStartHardDriveTask", reinterpret_cast<void*>(&fsaxStartHardDriveTask)},
      {"fsaxRestartLogicalDriveMigration", reinterpret_cast<void*>(&fsaxRestartLogicalDriveMigration)},
      {"fsaxCreateDiskSet", reinterpret_cast<void*>(&fsaxCreateDiskSet)},
      {"fsaxAddDrivesToDiskSet", reinterpret_cast<void*>(&fsaxAddDrivesToDiskSet)},
      {"fsaxRemoveDrivesFromDiskSet", reinterpret_cast<void*>(&fsaxRemoveDrivesFromDiskSet)},
      {"fsaxSetDiskSetOwnership", reinterpret_cast<void*>(&fsaxSetDiskSetOwnership)},
      {"fsaxSetDiskSetName", reinterpret_cast<void*>(&fsaxSetDiskSetName)},
      {"fsaxSetDiskSetSpareEnabled", reinterpret_cast<void*>(&fsaxSetDiskSetSpareEnabled)},
      {"fsaxDeleteArray", reinterpret_cast<void*>(&fsaxDeleteArray)},
      {"fsaxDeleteDiskSet", reinterpret_cast<void*>(&fsaxDeleteDiskSet)},
      {"fsaxDeleteAllArrays", reinterpret_cast<void*>(&fsaxDeleteAllArrays)},
      {"fsaxSetWriteCacheEnable", reinterpret_cast<void*>(&fsaxSetWriteCacheEnable)},
      {"fsaxInitializeHardDrive", reinterpret_cast<void*>(&fsaxInitializeHardDrive)},
      {"fsaxGetControllerLog", reinterpret_cast<void*>(&fsaxGetControllerLog)},
      {"fsaxClearControllerLog", reinterpret_cast<void*>(&fsaxClearControllerLog)},
      {"fsaxScsiPassThru", reinterpret_cast<void*>(&fsaxScsiPassThru)},
      {"fsaxPauseResumeIO", reinterpret_cast<void*>(&fsaxPauseResumeIO)},
      {"fsaxTestAllSpares", reinterpret_cast<void*>(&fsaxTestAllSpares)},
      {"fsaxDownHardDrive", reinterpret_cast<void*>(&fsaxDownHardDrive)},
      {"fsaxUpgradeControllerFirmware", reinterpret_cast<void*>(&fsaxUpgradeControllerFirmware)},
      {"fsaxSetCopybackEnabled", reinterpret_cast<void*>(&fsaxSetCopybackEnabled)},
      {"fsaxCreateCandidateSpare", reinterpret_cast<void*>(&fsaxCreateCandidateSpare)},
      {"fsaxSetLogicalDriveState", reinterpret_cast<void*>(&fsaxSetLogicalDriveState)},
      {"fsaxCreateSnapshot", reinterpret_cast<void*>(&fsaxCreateSnapshot)},
      {"fsaxRemoveSnapshot", reinterpret_cast<void*>(&fsaxRemoveSnapshot)},
      {"fsaxUpgradeControllerFirmware2", reinterpret_cast<void*>(&fsaxUpgradeControllerFirmware2)},
      {"fsaxIsControllerPaused", reinterpret_cast<void*>(&fsaxIsControllerPaused)},
      {"fsaxStartDiskDiagnostic", reinterpret_cast<void*>(&fsaxStartDiskDiagnostic)},
      {"fsaxAbortDiskDiagnostic", reinterpret_cast<void*>(&fsaxAbortDiskDiagnostic)},
      {"fsaxGetDiskDiagnosticProgress", reinterpret_cast<void*>(&fsaxGetDiskDiagnosticProgress)},
      {"fsaxGetDiskDiagnosticResults", reinterpret_cast<void*>(&fsaxGetDiskDiagnosticResults)},
      {"fsaxStartControllerDiagnostic", reinterpret_cast<void*>(&fsaxStartControllerDiagnostic)},
  };
  // The comparison is case-sensitive and covers the whole name, which keeps names that begin alike
  // apart, such as the two firmware upgrades.
  for (const auto& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.address;
  // An unknown name gives null, the same answer as a null name, so callers must test the pointer
  // before they call through it.
  return nullptr;
}
