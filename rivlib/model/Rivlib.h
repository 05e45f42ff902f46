// The library interface of the object model, the shared holder of the
// current tree and the inter-process lock that guards its count.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ModelEnums.h"
#include "ObjectTree.h"
#include "Records.h"
#include "RivRequests.h"
#include "RivValues.h"

// The destructor is not virtual, so an owner must keep the concrete type, as Record does below
// with its LinuxLocker pointer.
class Locker {
 public:
  virtual void getLock() = 0;
  virtual void releaseLock() = 0;
};

// An exclusive flock on "/var/lock/.StorLock-<number><suffix>"; failures are
// reported on stderr and otherwise ignored.
class LinuxLocker final : public Locker {
 public:
  LinuxLocker(EnumAdapterType number, const char* suffix);
  ~LinuxLocker();
  // Two copies would share one descriptor, and the first to be destroyed would close it under the
  // other.
  LinuxLocker(const LinuxLocker&) = delete;
  LinuxLocker& operator=(const LinuxLocker&) = delete;
  void getLock() override;
  void releaseLock() override;
  // Gives -1 when the lock file could not be opened.
  int descriptor() const { return fd; }

 private:
  int fd = -1;
};

// Shares one object among several holders through a common heap record that has the count, the
// object, its deleter and an optional lock. Copying adds a share, and destruction or decrement
// gives one up. The holder that gives up the last share destroys object, lock and record.
template <typename T>
class refcount_ptr {
 public:
  refcount_ptr() = default;
  // With no move constructor declared, returning a holder by value may also count up and down
  // again, taking the lock each time.
  refcount_ptr(const refcount_ptr& other) : record(other.record) { share(); }
  refcount_ptr& operator=(const refcount_ptr& other) {
    // Skips self-assignment, where decrement would clear the very record about to be copied and
    // could destroy the object.
    if (record != other.record) {
      decrement();
      record = other.record;
      share();
    }
    return *this;
  }
  ~refcount_ptr() { decrement(); }

  // Allocates before letting go of the old share: when memory runs out the
  // holder and the object stay as they were.
  void init(T* object, void (*deleter)(T*), bool locked) {
    std::unique_ptr<LinuxLocker> lock(locked ? new LinuxLocker(EnumAdapterType(1280), "system_refdata") : nullptr);
    Record* fresh = new Record{lock.get(), 1, object, deleter};
    // Until this point the unique_ptr frees the lock should the allocation of the record throw;
    // from here on the record owns it.
    lock.release();
    decrement();
    record = fresh;
  }

  void decrement() {
    if (!record) return;
    Record* r = record;
    // Cleared first, so a repeated call, or the destructor after an explicit call, does nothing.
    record = nullptr;
    if (r->lock) r->lock->getLock();
    // The old value is taken while the lock is held, so exactly one holder sees 1. With two
    // holders, the first reads 2 and leaves, the second reads 1 and cleans up.
    int before = r->count--;
    if (r->lock) r->lock->releaseLock();
    // Runs after the unlock because the cleanup deletes the lock itself.
    if (before == 1) {
      if (r->deleter)
        r->deleter(r->object);
      else
        delete r->object;
      delete r->lock;
      delete r;
    }
  }

  // Null both for an empty holder and for a record made with a null object; empty() tells the two
  // apart.
  T* get() const { return record ? record->object : nullptr; }
  T* operator->() const { return get(); }
  int count() const { return record ? record->count : 0; }
  bool empty() const { return record == nullptr; }

 private:
  struct Record {
    LinuxLocker* lock;
    // A plain integer guarded by nothing but lock. When lock is null, holders of this record must
    // not be copied or dropped from several threads at once.
    int32_t count;
    T* object;
    void (*deleter)(T*);
  };
  void share() {
    if (!record) return;
    if (record->lock) record->lock->getLock();
    ++record->count;
    if (record->lock) record->lock->releaseLock();
  }
  Record* record = nullptr;
};

// An abstract base: getSystem is the one method a derived class must supply, and the other
// virtuals have defaults.
class Rivlib {
 public:
  Rivlib();
  ~Rivlib();
  Rivlib(const Rivlib&) = delete;
  Rivlib& operator=(const Rivlib&) = delete;

  virtual bool supportsMethod(char* name);
  // Hands out a raw pointer that adds no share to any count.
  virtual System* getSystem() const = 0;
  virtual Ret getSystemConfig(char** text);
  virtual Ret getCachedSystemConfig(char** text);
  virtual Ret getControllerCount(unsigned long& count);
  virtual Ret createLogicalDrive(const Addr&, const LogicalDriveSpec&);
  // A derived class that overrides one of these overloads hides the other two unless it adds a
  // using declaration.
  virtual Ret getEvents(const Addr&, unsigned long, char**);
  virtual Ret getEvents(const Addr&, unsigned long, std::vector<GenericRecord>&);
  virtual Ret getEvents(const Addr&, StorEventCollection&);
  virtual Ret setAlarmState(const Addr&, EnumAlarmState);
  virtual Ret getAlarmState(const Addr&, EnumAlarmState&);
  virtual Ret setControllerConfiguration(const Addr&, EnumConfigurationSource, const Buffer&);
  virtual Ret getControllerConfiguration(const Addr&, Buffer&);
  virtual Ret getControllerLog(const Addr&, EnumLogTypeRequest, char**, unsigned long*);
  virtual Ret getControllerLog(const Addr&, EnumLogTypeRequest, char*, unsigned long&);
  virtual Ret clearControllerLog(const Addr&, EnumLogTypeRequest);
  virtual Ret setDataScrubActive(const Addr&, bool);
  virtual Ret setDataScrubRate(const Addr&, EnumPriorityLevel);
  virtual Ret setDataScrubRate(const Addr&, unsigned long);
  virtual Ret pauseResumeIO(const Addr&, unsigned long);
  virtual Ret upgradeControllerFirmware(const Addr&, const char*, bool);
  virtual Ret upgradeControllerFirmware2(const Addr&, const char*);
  virtual Ret isControllerPaused(const Addr&, bool&);
  virtual Ret upgradeDriver(const char*);
  virtual Ret setLogicalDriveName(const Addr&, const char*);
  virtual Ret setLogicalDriveCache(const Addr&, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode);
  virtual Ret startTask(const Addr&, EnumTaskType);
  virtual Ret setPhysicalDriveCache(const Addr&, EnumHardDriveCacheMode);
  virtual Ret synchronizeLogicalDrive(const Addr&, bool);
  virtual Ret initializeLogicalDrive(const Addr&, EnumInitMethod, EnumPriorityLevel);
  virtual Ret deleteLogicalDrive(const Addr&);
  virtual Ret setStripeSize(const Addr&, EnumStripeSize);
  virtual Ret increaseLogicalDriveSize(const Addr&, const std::vector<ChunkSpec>&, EnumPriorityLevel);
  virtual Ret modifyLogicalDrive(const Addr&, const LogicalDriveSpec&);
  virtual Ret setLogicalDriveState(const Addr&, EnumLogicalDeviceState);
  virtual Ret setLogicalDriveBootable(const Addr&, bool);
  virtual Ret setDeviceState(const Addr&, EnumPhysicalDeviceState);
  virtual Ret createGlobalSpare(const Addr&);
  virtual Ret createCandidateSpare(const Addr&);
  virtual Ret createDedicatedSpare(const Addr&, const AddrCollection&);
  virtual Ret deleteSpare(const Addr&);
  virtual Ret removeDedicatedSpare(const Addr&, const AddrCollection&);
  virtual Ret identifyDevice(const Addr&, EnumIdentifyOption);
  virtual Ret initializeHardDrive(const Addr&);
  virtual Ret scsiPassThruCommand(const Addr&, SCSICommand&);
  virtual Ret downHardDrive(const Addr&, bool);
  virtual Ret syncRescan(const Addr&);
  virtual Ret asyncRescan(const Addr&);
  virtual Ret getTasks(const Addr&, char**);
  virtual Ret getTasks(const Addr&, ProgressCollection&);
  virtual Ret setTaskPriority(const Addr&, unsigned long, EnumPriorityLevel);
  virtual Ret abortTask(const Addr&, unsigned long);
  virtual Ret testAllSpares(const Addr&);
  virtual Ret setITNexusLossTime(const Addr&, unsigned short);
  virtual Ret createSnapshot(const Addr&, const Addr&, bool);
  virtual Ret removeSnapshot(const Addr&);
  virtual Ret setCopyBack(const Addr&, bool);
  virtual refcount_ptr<System> getRefSystem();
  virtual void setDebugMask(unsigned long mask);

  // Not virtual, so buffers are released the same way whatever the derived class.
  Ret freeBuffer(void* buffer);

 protected:
  // Reachable from derived classes, which can fill it with init; the base only releases it.
  refcount_ptr<System> systemRef;
};
