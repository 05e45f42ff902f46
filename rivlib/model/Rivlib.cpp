/*
 * Provides a lock between processes built on flock, and the default behaviour of the library
 * interface. Nearly all the operations answer Ret(-1) without touching the device, so a derived
 * class overrides just those it can carry out. The rest handle shared state: the debug flag, which
 * is global to the process, and systemRef, whose share is given up on destruction. The locker
 * opens its file once in the constructor; locking and unlocking then work on that one descriptor
 * until the destructor closes it.
 */
#include "Rivlib.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "RivDebug.h"
#include "hwio/hwio.h"

// Opens the lock file without taking the lock. Number 1280 with suffix "system_refdata" gives
// "/var/lock/.StorLock-1280system_refdata". Processes exclude each other only if they use the same
// number and suffix; a null suffix counts as empty.
LinuxLocker::LinuxLocker(EnumAdapterType number, const char* suffix) {
  char path[256];
  std::snprintf(path, sizeof path, "/var/lock/.StorLock-%d%s", static_cast<int>(number), suffix ? suffix : "");
  // A link planted at the lock path is not followed.
  const int flags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  // Read access is enough for flock. O_CLOEXEC matters because a program started with an inherited
  // descriptor would keep the lock alive after this process closed its own.
  fd = hwio::open(path, flags, 0770);
  if (fd < 0) {
    hwio::mkdir("/tmp", 0700);
    fd = hwio::open(path, flags, 0770);
  }
  // The object stays usable with fd at -1: getLock then prints an error and returns with no lock
  // held.
  if (fd < 0) std::perror("ll/open:");
}

// Closing the descriptor also drops a lock still held through it. The file itself stays, since
// removing it could leave two processes locking different files under one path.
LinuxLocker::~LinuxLocker() {
  if (fd >= 0) hwio::close(fd);
}

// Blocks until the lock is free. The lock belongs to the opened file, so two LinuxLocker objects
// on one path exclude each other even within a process. Calls on the same object do not nest: a
// single releaseLock undoes any number of getLock calls.
void LinuxLocker::getLock() {
  if (hwio::flock(fd, LOCK_EX) != 0) std::perror("flock:LOCK_EX:");
}

void LinuxLocker::releaseLock() {
  if (hwio::flock(fd, LOCK_UN) != 0) std::perror("flock:LOCK_UN:");
}

// The flag is global, so constructing another Rivlib also clears a mask set earlier through
// setDebugMask.
Rivlib::Rivlib() { universalDebugFlag = 0; }
// decrement empties the holder, so the member's own destructor, which runs next, finds nothing
// left to release.
Rivlib::~Rivlib() { systemRef.decrement(); }

namespace {
// The shared answer of the operations that a derived class has not overridden.
Ret unsupportedCall() { return Ret(-1); }
}  // namespace

bool Rivlib::supportsMethod(char*) { return false; }
// The text pointer is left as it was, so a caller must check the result before reading or freeing
// it.
Ret Rivlib::getSystemConfig(char**) { return unsupportedCall(); }
Ret Rivlib::getCachedSystemConfig(char**) { return unsupportedCall(); }
Ret Rivlib::getControllerCount(unsigned long& count) {
  // Cleared before the refusal, so count is defined even for a caller that does not look at the
  // result.
  count = 0;
  return unsupportedCall();
}
Ret Rivlib::createLogicalDrive(const Addr&, const LogicalDriveSpec&) { return unsupportedCall(); }
Ret Rivlib::getEvents(const Addr&, unsigned long, char**) { return unsupportedCall(); }
Ret Rivlib::getEvents(const Addr&, unsigned long, std::vector<GenericRecord>&) { return unsupportedCall(); }
Ret Rivlib::getEvents(const Addr&, StorEventCollection&) { return unsupportedCall(); }
Ret Rivlib::setAlarmState(const Addr&, EnumAlarmState) { return unsupportedCall(); }
// The output argument is not written; its content means nothing unless the result is 0.
Ret Rivlib::getAlarmState(const Addr&, EnumAlarmState&) { return unsupportedCall(); }
Ret Rivlib::setControllerConfiguration(const Addr&, EnumConfigurationSource, const Buffer&) {
  return unsupportedCall();
}
Ret Rivlib::getControllerConfiguration(const Addr&, Buffer&) { return unsupportedCall(); }
Ret Rivlib::getControllerLog(const Addr&, EnumLogTypeRequest, char**, unsigned long*) { return unsupportedCall(); }
Ret Rivlib::getControllerLog(const Addr&, EnumLogTypeRequest, char*, unsigned long&) { return unsupportedCall(); }
Ret Rivlib::clearControllerLog(const Addr&, EnumLogTypeRequest) { return unsupportedCall(); }
Ret Rivlib::setDataScrubActive(const Addr&, bool) { return unsupportedCall(); }
Ret Rivlib::setDataScrubRate(const Addr&, EnumPriorityLevel) { return unsupportedCall(); }
Ret Rivlib::setDataScrubRate(const Addr&, unsigned long) { return unsupportedCall(); }
Ret Rivlib::pauseResumeIO(const Addr&, unsigned long) { return unsupportedCall(); }
Ret Rivlib::upgradeControllerFirmware(const Addr&, const char*, bool) { return unsupportedCall(); }
Ret Rivlib::upgradeControllerFirmware2(const Addr&, const char*) { return unsupportedCall(); }
Ret Rivlib::isControllerPaused(const Addr&, bool&) { return unsupportedCall(); }
Ret Rivlib::upgradeDriver(const char*) { return unsupportedCall(); }
Ret Rivlib::setLogicalDriveName(const Addr&, const char*) { return unsupportedCall(); }
Ret Rivlib::setLogicalDriveCache(const Addr&, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode) {
  return unsupportedCall();
}
Ret Rivlib::startTask(const Addr&, EnumTaskType) { return unsupportedCall(); }
Ret Rivlib::setPhysicalDriveCache(const Addr&, EnumHardDriveCacheMode) { return unsupportedCall(); }
Ret Rivlib::synchronizeLogicalDrive(const Addr&, bool) { return unsupportedCall(); }
Ret Rivlib::initializeLogicalDrive(const Addr&, EnumInitMethod, EnumPriorityLevel) { return unsupportedCall(); }
Ret Rivlib::deleteLogicalDrive(const Addr&) { return unsupportedCall(); }
Ret Rivlib::setStripeSize(const Addr&, EnumStripeSize) { return unsupportedCall(); }
Ret Rivlib::increaseLogicalDriveSize(const Addr&, const std::vector<ChunkSpec>&, EnumPriorityLevel) {
  return unsupportedCall();
}
Ret Rivlib::modifyLogicalDrive(const Addr&, const LogicalDriveSpec&) { return unsupportedCall(); }
Ret Rivlib::setLogicalDriveState(const Addr&, EnumLogicalDeviceState) { return unsupportedCall(); }
Ret Rivlib::setLogicalDriveBootable(const Addr&, bool) { return unsupportedCall(); }
Ret Rivlib::setDeviceState(const Addr&, EnumPhysicalDeviceState) { return unsupportedCall(); }
Ret Rivlib::createGlobalSpare(const Addr&) { return unsupportedCall(); }
Ret Rivlib::createCandidateSpare(const Addr&) { return unsupportedCall(); }
Ret Rivlib::createDedicatedSpare(const Addr&, const AddrCollection&) { return unsupportedCall(); }
Ret Rivlib::deleteSpare(const Addr&) { return unsupportedCall(); }
Ret Rivlib::removeDedicatedSpare(const Addr&, const AddrCollection&) { return unsupportedCall(); }
Ret Rivlib::identifyDevice(const Addr&, EnumIdentifyOption) { return unsupportedCall(); }
Ret Rivlib::initializeHardDrive(const Addr&) { return unsupportedCall(); }
Ret Rivlib::scsiPassThruCommand(const Addr&, SCSICommand&) { return unsupportedCall(); }
Ret Rivlib::downHardDrive(const Addr&, bool) { return unsupportedCall(); }
Ret Rivlib::syncRescan(const Addr&) { return unsupportedCall(); }
Ret Rivlib::asyncRescan(const Addr&) { return unsupportedCall(); }
Ret Rivlib::getTasks(const Addr&, char**) { return unsupportedCall(); }
// The collection keeps whatever it held; it is not emptied on refusal.
Ret Rivlib::getTasks(const Addr&, ProgressCollection&) { return unsupportedCall(); }
Ret Rivlib::setTaskPriority(const Addr&, unsigned long, EnumPriorityLevel) { return unsupportedCall(); }
Ret Rivlib::abortTask(const Addr&, unsigned long) { return unsupportedCall(); }
Ret Rivlib::testAllSpares(const Addr&) { return unsupportedCall(); }
Ret Rivlib::setITNexusLossTime(const Addr&, unsigned short) { return unsupportedCall(); }
Ret Rivlib::createSnapshot(const Addr&, const Addr&, bool) { return unsupportedCall(); }
Ret Rivlib::removeSnapshot(const Addr&) { return unsupportedCall(); }
Ret Rivlib::setCopyBack(const Addr&, bool) { return unsupportedCall(); }

// Returns a holder that has a record but no object: empty() is false while get() is null, so
// callers must test get(). The record carries a file lock, so copying or dropping the holder goes
// through flock. No deleter is needed, as deleting a null pointer does nothing.
refcount_ptr<System> Rivlib::getRefSystem() {
  refcount_ptr<System> holder;
  holder.init(nullptr, nullptr, true);
  return holder;
}

// Keeps the low 32 bits of the mask and applies to the whole process, not just this object.
void Rivlib::setDebugMask(unsigned long mask) { universalDebugFlag = static_cast<uint32_t>(mask); }

// Frees raw memory without running destructors. The buffer must come from the matching operator
// new, not from malloc; null is accepted.
Ret Rivlib::freeBuffer(void* buffer) {
  ::operator delete(buffer);
  return Ret(0);
}
