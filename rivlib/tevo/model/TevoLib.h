// The storage-library interface for TEVO controllers: owns the tree of the
// controllers, serialises controller work between processes (a flock) and
// between the threads of this one (a mutex), finds the object an address
// names and hands the call to it.
#pragma once

#include "Rivlib.h"
#include "commands/TevoBlock.h"

#include <mutex>

class TevoSystem;

// Serialises the library's work between the threads of the process.
std::recursive_mutex& tevoLibraryMutex();
// Moves when an operation that may change what a controller holds starts and
// when it ends.
unsigned tevoChanges();

class TevoLib : public Rivlib {
 public:
  TevoLib();
  virtual ~TevoLib();

  bool supportsMethod(char* name) override;
  System* getSystem() const override;
  Ret getSystemConfig(char** text) override;
  Ret getControllerCount(unsigned long& count) override;
  Ret createLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) override;
  Ret getControllerConfiguration(const Addr& addr, Buffer& buffer) override;
  Ret setControllerConfiguration(const Addr& addr, EnumConfigurationSource source, const Buffer& buffer) override;
  Ret identifyDevice(const Addr& addr, EnumIdentifyOption option) override;
  Ret setAlarmState(const Addr& addr, EnumAlarmState state) override;
  Ret syncRescan(const Addr& addr) override;
  Ret asyncRescan(const Addr& addr) override;
  Ret setTaskPriority(const Addr& addr, unsigned long task, EnumPriorityLevel priority) override;
  Ret abortTask(const Addr& addr, unsigned long task) override;
  Ret testAllSpares(const Addr& addr) override;
  Ret setITNexusLossTime(const Addr& addr, unsigned short time) override;
  Ret upgradeControllerFirmware(const Addr& addr, const char* file, bool flag) override;
  Ret setLogicalDriveName(const Addr& addr, const char* name) override;
  Ret setLogicalDriveCache(const Addr& addr, EnumLogicalDriveCacheMode readMode,
                           EnumLogicalDriveCacheMode writeMode) override;
  Ret setPhysicalDriveCache(const Addr& addr, EnumHardDriveCacheMode mode) override;
  Ret synchronizeLogicalDrive(const Addr& addr, bool fix) override;
  Ret initializeLogicalDrive(const Addr& addr, EnumInitMethod method, EnumPriorityLevel priority) override;
  Ret deleteLogicalDrive(const Addr& addr) override;
  Ret setLogicalDriveState(const Addr& addr, EnumLogicalDeviceState state) override;
  Ret setLogicalDriveBootable(const Addr& addr, bool flag) override;
  Ret setDeviceState(const Addr& addr, EnumPhysicalDeviceState state) override;
  Ret createGlobalSpare(const Addr& addr) override;
  Ret createDedicatedSpare(const Addr& addr, const AddrCollection& logicalDrives) override;
  Ret deleteSpare(const Addr& addr) override;
  Ret downHardDrive(const Addr& addr, bool flag) override;
  Ret scsiPassThruCommand(const Addr& addr, SCSICommand& command) override;
  Ret getEvents(const Addr& addr, unsigned long sequence, char** text) override;
  Ret getEvents(const Addr& addr, StorEventCollection& events) override;
  // The sequence number the next library-event fetch of an adapter starts at.
  static unsigned long nextEventSequence(int adapterId);
  Ret getTasks(const Addr& addr, char** text) override;
  Ret getTasks(const Addr& addr, ProgressCollection& tasks) override;
  refcount_ptr<System> getRefSystem() override;

  Ret getPath(Addr& addr, _LDTree& tree);
  Ret getPath(RaidObject* object, _LDTree& tree);
  static void deleteSystem(System* system);

 private:
  // The object at addr when it answers className (any class when null).
  RaidObject* find(const Addr& addr, const char* className) const;
  // Finds the object of className at addr and runs op on it under the lock;
  // -2 without the lock when there is none.
  template <typename T, typename Op>
  Ret onObject(const Addr& addr, const char* className, Op op);
  class Locked;
  TevoSystem* system = nullptr;
  LinuxLocker* locker = nullptr;
};
