#include "model/TevoLib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "RivDebug.h"
#include "Writer.h"
#include "hwio/hwio.h"
#include "model/TevoAdapter.h"
#include "model/TevoSystem.h"

namespace {
// The node list, registries and tables the operations touch are
// process-wide, so threads sharing one library, or holding two, take turns
// as processes do through the flock.
std::recursive_mutex& tevoProcessMutex() {
  static std::recursive_mutex m;
  return m;
}

const char* const kTevoMethods[] = {"abortTask",
                                    "asyncRescan",
                                    "createLogicalDrive",
                                    "createDedicatedSpare",
                                    "createGlobalSpare",
                                    "deleteLogicalDrive",
                                    "deleteSpare",
                                    "downHardDrive",
                                    "getControllerCount",
                                    "getControllerConfiguration",
                                    "getEvents",
                                    "getTasks",
                                    "getSystem",
                                    "getSystemConfig",
                                    "identifyDevice",
                                    "initializeLogicalDrive",
                                    "scsiPassThruCommand",
                                    "setDeviceState",
                                    "setLogicalDriveCache",
                                    "setLogicalDriveName",
                                    "setLogicalDriveState",
                                    "setLogicalDriveBootable",
                                    "setPhysicalDriveCache",
                                    "setControllerConfiguration",
                                    "setTaskPriority",
                                    "syncRescan",
                                    "synchronizeLogicalDrive",
                                    "testAllSpares",
                                    "upgradeControllerFirmware",
                                    "getPath"};
static_assert(sizeof kTevoMethods / sizeof kTevoMethods[0] == 30, "thirty operations are announced");

void tevoSeed() { srand(unsigned(hwio::now_ms() / 1000)); }
}  // namespace

// Holds the in-process mutex and the flock for one operation.
class TevoLib::Locked {
 public:
  explicit Locked(LinuxLocker* l) : guard(tevoProcessMutex()), locker(l) {
    if (locker) locker->getLock();
  }
  ~Locked() {
    if (locker) locker->releaseLock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> guard;
  LinuxLocker* locker;
};

TevoLib::TevoLib() {
  locker = new LinuxLocker(EnumAdapterType(512), nullptr);
  system = new TevoSystem();
  systemRef.init(system, &TevoLib::deleteSystem, false);
  tevoSeed();
}

TevoLib::~TevoLib() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing RaidLib\n");
  if (system) systemRef.decrement();
  system = nullptr;
  delete locker;
}

void TevoLib::deleteSystem(System* s) {
  if (!s) return;
  s->deleteAllChildren();
  delete s;
}

bool TevoLib::supportsMethod(char* name) {
  if (!name) return false;
  for (const char* m : kTevoMethods)
    if (strcmp(m, name) == 0) return true;
  return false;
}

System* TevoLib::getSystem() const { return system; }

Ret TevoLib::getSystemConfig(char** text) {
  char* out = new char[1];
  out[0] = 0;
  {
    Locked lock(locker);
    tevoSeed();
    auto* fresh = new TevoSystem();
    system = fresh;
    systemRef.init(fresh, &TevoLib::deleteSystem, false);
    fresh->buildChildren();
    XMLWriter writer(&out);
    writer.writeTree(fresh);
  }
  if (text) {
    delete[] * text;
    *text = out;
  } else {
    delete[] out;
  }
  return Ret(0);
}

Ret TevoLib::getControllerCount(unsigned long& count) {
  if (system) count = static_cast<unsigned long>(system->getControllerCount());
  return Ret(0);
}

RaidObject* TevoLib::find(const Addr& addr, const char* className) const {
  if (!system) return nullptr;
  Addr a = addr;
  RaidObject* o = system->getObject(a);
  if (!o || (className && !o->isInstanceOf(className))) return nullptr;
  return o;
}

namespace {
Addr tevoAdapterAddr(const Addr& addr) { return Addr(addr.getAdapterID()); }
}  // namespace

Ret TevoLib::getControllerConfiguration(const Addr& addr, Buffer& buffer) {
  auto* a = static_cast<Adapter*>(find(tevoAdapterAddr(addr), "Adapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  return a->getConfiguration(buffer);
}

Ret TevoLib::setControllerConfiguration(const Addr& addr, EnumConfigurationSource source, const Buffer& buffer) {
  if (int(source) != 2) return Ret(-2);
  auto* a = static_cast<Adapter*>(find(tevoAdapterAddr(addr), "Adapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  Buffer copy(buffer);
  return a->setConfiguration(copy);
}

Ret TevoLib::identifyDevice(const Addr& addr, EnumIdentifyOption option) {
  RaidObject* o = find(addr, nullptr);
  if (!o || !o->isInstanceOf("Adapter")) return Ret(-2);
  Locked lock(locker);
  return static_cast<Adapter*>(o)->identifyDevice(int(option) == 0);
}

Ret TevoLib::syncRescan(const Addr& addr) {
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  return a->scanForDrives(false);
}

Ret TevoLib::asyncRescan(const Addr& addr) {
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  return a->scanForDrives(true);
}

Ret TevoLib::setTaskPriority(const Addr& addr, unsigned long, EnumPriorityLevel) {
  // Only logical drives run tasks; no other object serves the call.
  if (!find(addr, "TevoBasicLogicalDrive")) return Ret(-2);
  return Ret(-2);
}

Ret TevoLib::abortTask(const Addr& addr, unsigned long) {
  if (!find(addr, "TevoBasicLogicalDrive")) return Ret(-2);
  return Ret(-2);
}

Ret TevoLib::testAllSpares(const Addr& addr) {
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  return a->testAllSpares();
}

Ret TevoLib::setITNexusLossTime(const Addr& addr, unsigned short) {
  RaidObject* o = find(addr, nullptr);
  if (!o || !o->isInstanceOf("Adapter")) return Ret(-2);
  Locked lock(locker);
  return Ret(0);
}

refcount_ptr<System> TevoLib::getRefSystem() { return systemRef; }

Ret TevoLib::getPath(Addr& addr, _LDTree& tree) {
  if (!system) return Ret(-2);
  return getPath(system->getObject(addr), tree);
}

Ret TevoLib::getPath(RaidObject* o, _LDTree& tree) {
  if (!o) return Ret(-2);
  if (o->isInstanceOf("TevoAdapter")) {
    tree = static_cast<TevoAdapter*>(o)->getPath();
    return Ret(0);
  }
  return Ret(-2);
}
