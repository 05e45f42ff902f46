// The storage-library interface for TEVO controllers: owns the tree of the
// controllers, serialises controller work between processes (a flock) and
// between the threads of this one (a mutex), finds the object an address
// names and hands the call to it.
#pragma once

#include "Rivlib.h"
#include "commands/TevoBlock.h"

class TevoSystem;

class TevoLib : public Rivlib {
 public:
  TevoLib();
  virtual ~TevoLib();

  bool supportsMethod(char* name) override;
  System* getSystem() const override;
  Ret getSystemConfig(char** text) override;
  Ret getControllerCount(unsigned long& count) override;
  Ret getControllerConfiguration(const Addr& addr, Buffer& buffer) override;
  Ret setControllerConfiguration(const Addr& addr, EnumConfigurationSource source, const Buffer& buffer) override;
  Ret identifyDevice(const Addr& addr, EnumIdentifyOption option) override;
  Ret syncRescan(const Addr& addr) override;
  Ret asyncRescan(const Addr& addr) override;
  Ret setTaskPriority(const Addr& addr, unsigned long task, EnumPriorityLevel priority) override;
  Ret abortTask(const Addr& addr, unsigned long task) override;
  Ret testAllSpares(const Addr& addr) override;
  Ret setITNexusLossTime(const Addr& addr, unsigned short time) override;
  refcount_ptr<System> getRefSystem() override;

  Ret getPath(Addr& addr, _LDTree& tree);
  Ret getPath(RaidObject* object, _LDTree& tree);
  static void deleteSystem(System* system);

 private:
  // The object at addr when it answers className (any class when null).
  RaidObject* find(const Addr& addr, const char* className) const;
  class Locked;
  TevoSystem* system = nullptr;
  LinuxLocker* locker = nullptr;
};
