/*
 * Carries out the library's operations on a tree of adapters, drives and enclosures. An operation
 * typically finds its object by address under the process mutex, answers -2 when it is missing or
 * of the wrong class, then takes the flock and calls the object's own method. getSystemConfig is
 * the one that replaces the tree: it builds a new one, carries over controllers that could not be
 * read, and writes the result as XML. Operations that may alter a controller also move a change
 * count, so that reads running beside them can notice. The mutex is taken before the flock.
 */
#include "model/TevoLib.h"
#include "model/TevoSDK.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "AnswerGate.h"
#include "RivDebug.h"
#include "Writer.h"
#include "commands/LinuxCommand.h"
#include "commands/WkrDeviceDef.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoLogicalDrive.h"
#include "model/TevoSES2Enclosure.h"
#include "model/TevoSystem.h"

// The node list, registries and tables the operations touch are
// process-wide, so threads sharing one library, or holding two, take turns
// as processes do through the flock.
std::recursive_mutex& tevoLibraryMutex() {
  // Built on first use, which C++ makes thread-safe. It is recursive because an operation locks it
  // in TevoTreeGuard and again in Locked; a plain mutex would deadlock on the second.
  static std::recursive_mutex m;
  return m;
}

namespace {
std::recursive_mutex& tevoProcessMutex() { return tevoLibraryMutex(); }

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
// Adding or removing a name above fails the build until this number is changed too.
static_assert(sizeof kTevoMethods / sizeof kTevoMethods[0] == 30, "thirty operations are announced");

void tevoSeed() { hwio::srand(unsigned(hwio::now_ms() / 1000)); }
}  // namespace

// Holds the in-process mutex from the look-up of an object to the end of its
// operation, so another thread's rescan cannot free the object in between.
class TevoTreeGuard {
 public:
  TevoTreeGuard() : guard(tevoProcessMutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> guard;
};

namespace {
std::atomic<unsigned> g_TevoChanges{0};
}  // namespace

// A reader compares the values taken before and after its work, and only equal ones mean that no
// counted operation began or ended in between.
unsigned tevoChanges() { return g_TevoChanges.load(); }

// Counts an operation that may change what a controller holds (its logical
// drives, disks, spares and their states), at its start and at its end: a
// read aside that saw the count move may have read part of the controller
// before the change and part after it. A disk's identify and the alarm are
// no such change: the first rescan asks them while a read aside goes on.
class TevoChanging {
 public:
  // One operation adds two: from 4 the count goes to 5 at the start and 6 at the end. In this code
  // the object is created after Locked, so counted operations do not overlap, and an odd count
  // means one is under way.
  TevoChanging() { ++g_TevoChanges; }
  ~TevoChanging() { ++g_TevoChanges; }
  TevoChanging(const TevoChanging&) = delete;
  TevoChanging& operator=(const TevoChanging&) = delete;
};

// Holds the in-process mutex and the flock for one operation.
class TevoLib::Locked {
 public:
  // A null locker is allowed and leaves only the mutex.
  explicit Locked(LinuxLocker* l) : guard(tevoProcessMutex()), locker(l) {
    if (locker) locker->getLock();
  }
  ~Locked() {
    // The destructor body runs before the members are destroyed, so the flock is given up while
    // the mutex is still held, the reverse of the order in which they were taken.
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
  // deleteSystem goes along as the deleter, so that dropping the last reference also removes the
  // children.
  systemRef.init(system, &TevoLib::deleteSystem, false);
  tevoSeed();
}

TevoLib::~TevoLib() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing RaidLib\n");
  // The controllers' lines end with the library: a request still with a
  // driver is left behind.
  LinuxTevoConfigBuilder::endLateReads();
  rivgate::Reset();
  if (system) systemRef.decrement();
  system = nullptr;
  delete locker;
}

// Serves both as the deleter of counted trees and for a fresh tree that getSystemConfig discards
// before any reference to it exists. Null is accepted.
void TevoLib::deleteSystem(System* s) {
  if (!s) return;
  s->deleteAllChildren();
  delete s;
}

// The match is exact and case-sensitive; a null or unlisted name gives false.
bool TevoLib::supportsMethod(char* name) {
  if (!name) return false;
  for (const char* m : kTevoMethods)
    if (strcmp(m, name) == 0) return true;
  return false;
}

// The pointer is borrowed. A later getSystemConfig may put another tree in its place, so a caller
// that needs the tree for longer should hold getRefSystem instead.
System* TevoLib::getSystem() const { return system; }

// On entry *text must be null or an array from new[], because it is freed before the new text is
// stored; the caller then owns the new one. Text is produced on failure as well: it then shows the
// last tree, while the returned Ret carries the reason.
Ret TevoLib::getSystemConfig(char** text) {
  Ret result(0);
  char* out = new char[1];
  out[0] = 0;
  {
    Locked lock(locker);
    tevoSeed();
    auto* fresh = new TevoSystem();
    std::vector<TevoUnread> unread;
    // The new tree is built beside the old one, which stays in system until the outcome is known.
    // Controllers that did not answer are listed in unread.
    const Ret discovery = fresh->buildChildren(&unread, system);
    if (discovery.getReturn() != 0) {
      // Controllers missing from a /proc walk that failed are not gone: the
      // last whole tree stays, and the caller learns why.
      deleteSystem(fresh);
      result = discovery;
    } else {
      // A controller that could not be read keeps its last tree, so that it
      // is neither shown gone nor emptied; one never read is left out and
      // asked again at the next scan. The others are shown as they are now.
      for (const TevoUnread& u : unread) {
        const TEVO_NODE& n = u.node;
        // From here kept belongs to this loop, which must either add it to the fresh tree or
        // delete it.
        TevoAdapter* kept = system ? system->takeAdapter(n.adapterID) : nullptr;
        // The same adapter id may by now stand for a different host or driver. The old tree would
        // then describe another controller, so it is thrown away rather than shown.
        if (kept && (kept->getIOCNumber() != n.host || kept->getDriverName() != n.driverName)) {
          kept->deleteAllChildren();
          delete kept;
          kept = nullptr;
        }
        if (!kept) continue;
        for (RaidObject* child : kept->getChildren())
          if (child->isInstanceOf("TevoConfig")) static_cast<TevoConfig*>(child)->dropDeletedLogicalDrives();
        // Finds the place that keeps adapters in ascending id order. If fresh holds 0, 1 and 3 and
        // the kept one is 2, the count passes 0 and 1, stops at 3, and gives position 2. A child
        // that is no adapter also stops it, so adapters stay ahead of other children.
        unsigned short position = 0;
        for (RaidObject* child : fresh->getChildren()) {
          if (!child->isInstanceOf("Adapter") || static_cast<Adapter*>(child)->getAdapterID() > n.adapterID) break;
          ++position;
        }
        fresh->addChild(kept, position);
      }
      // With no controller to show, the caller learns why.
      if (!unread.empty() && fresh->getChildCount() == 0) {
        deleteSystem(fresh);
        result = unread.front().failure;
      } else {
        // The raw pointer and the counted reference must change together, since look-ups use the
        // first and getRefSystem hands out the second.
        system = fresh;
        systemRef.init(fresh, &TevoLib::deleteSystem, false);
      }
    }
    // The writer works through the address of out, so out may point to a different array
    // afterwards. It is destroyed at the end of this block, before out is handed over.
    XMLWriter writer(&out);
    writer.writeTree(system);
  }
  if (text) {
    delete[] * text;
    *text = out;
  } else {
    delete[] out;
  }
  return result;
}

Ret TevoLib::getControllerCount(unsigned long& count) {
  if (!system) return Ret(0);
  // A count that could not read /proc is no count.
  TevoReadWatch watch;
  // The watch has to exist before this call to notice a failed read during it. On failure count
  // keeps the caller's value, as it does when there is no system.
  const int found = system->getControllerCount();
  if (watch.failed()) return watch.first();
  count = static_cast<unsigned long>(found);
  return Ret(0);
}

// Callers cast the result without a check of their own, so the class name given here is what makes
// that cast valid; a null name accepts any object. The pointer stays owned by the tree, and
// callers hold TevoTreeGuard until they are done with it.
RaidObject* TevoLib::find(const Addr& addr, const char* className) const {
  if (!system) return nullptr;
  // Works on a copy, so the look-up cannot alter the caller's address.
  Addr a = addr;
  RaidObject* o = system->getObject(a);
  if (!o || (className && !o->isInstanceOf(className))) return nullptr;
  return o;
}

namespace {
// Keeps only the adapter id, so that an address naming a drive or an array still leads to its
// adapter.
Addr tevoAdapterAddr(const Addr& addr) { return Addr(addr.getAdapterID()); }
}  // namespace

Ret TevoLib::createLogicalDrive(const Addr& addr, const LogicalDriveSpec& spec) {
  TevoTreeGuard tree;
  auto* a = static_cast<TevoAdapter*>(find(tevoAdapterAddr(addr), "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  LogicalDriveSpec copy(spec);
  // The adapter gets the full address, not the shortened one used to find it.
  return a->createLogicalDrive(addr, copy);
}

Ret TevoLib::getControllerConfiguration(const Addr& addr, Buffer& buffer) {
  TevoTreeGuard tree;
  auto* a = static_cast<Adapter*>(find(tevoAdapterAddr(addr), "Adapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  return a->getConfiguration(buffer);
}

Ret TevoLib::setControllerConfiguration(const Addr& addr, EnumConfigurationSource source, const Buffer& buffer) {
  TevoTreeGuard tree;
  // Only source 2 is supported; others are turned away before any look-up or flock.
  if (int(source) != 2) return Ret(-2);
  auto* a = static_cast<Adapter*>(find(tevoAdapterAddr(addr), "Adapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  Buffer copy(buffer);
  return a->setConfiguration(copy);
}

Ret TevoLib::identifyDevice(const Addr& addr, EnumIdentifyOption option) {
  TevoTreeGuard tree;
  RaidObject* o = find(addr, nullptr);
  if (!o) return Ret(-2);
  // Option 0 switches the identification on, and any other value switches it off.
  bool on = int(option) == 0;
  if (o->isInstanceOf("PhysicalDevice")) {
    Locked lock(locker);
    return static_cast<PhysicalDevice*>(o)->identifyDevice(on);
  }
  if (o->isInstanceOf("LogicalDrive")) {
    Locked lock(locker);
    return static_cast<LogicalDrive*>(o)->identifyDevice(on);
  }
  if (o->isInstanceOf("Adapter")) {
    Locked lock(locker);
    return static_cast<Adapter*>(o)->identifyDevice(on);
  }
  return Ret(-2);
}

Ret TevoLib::setAlarmState(const Addr& addr, EnumAlarmState state) {
  TevoTreeGuard tree;
  auto* e = static_cast<SES2EnclosureDevice*>(find(addr, "SES2EnclosureDevice"));
  if (!e) return Ret(-2);
  Locked lock(locker);
  return e->setAlarmState(state);
}

// Differs from asyncRescan only in the flag: false here, true there. Housekeeping also passes true
// after a slot event.
Ret TevoLib::syncRescan(const Addr& addr) {
  TevoTreeGuard tree;
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  return a->scanForDrives(false);
}

Ret TevoLib::asyncRescan(const Addr& addr) {
  TevoTreeGuard tree;
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  return a->scanForDrives(true);
}

// Shared frame for operations on one object. T and className must agree, because the cast relies
// on the name check in find. The operation runs with the mutex and flock held and the change
// counted; on return the count moves first, then the flock is released, then the mutex.
template <typename T, typename Op>
Ret TevoLib::onObject(const Addr& addr, const char* className, Op op) {
  TevoTreeGuard tree;
  auto* o = static_cast<T*>(find(addr, className));
  if (!o) return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  return op(o);
}

Ret TevoLib::setTaskPriority(const Addr& addr, unsigned long task, EnumPriorityLevel priority) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive",
                                         [&](TevoBasicLogicalDrive* d) { return d->setTaskPriority(task, priority); });
}

Ret TevoLib::abortTask(const Addr& addr, unsigned long task) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive",
                                         [&](TevoBasicLogicalDrive* d) { return d->abortTask(task); });
}

Ret TevoLib::setLogicalDriveName(const Addr& addr, const char* name) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive",
                                         [&](TevoBasicLogicalDrive* d) { return d->setName(name); });
}

// The unnamed first mode has no effect; only a write mode of 2 turns the cache on.
Ret TevoLib::setLogicalDriveCache(const Addr& addr, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode writeMode) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive", [&](TevoBasicLogicalDrive* d) {
    return d->setWriteCacheEnable(int(writeMode) == 2);
  });
}

// Here 0 is the enabling value, unlike the 2 that setLogicalDriveCache tests for.
Ret TevoLib::setPhysicalDriveCache(const Addr& addr, EnumHardDriveCacheMode mode) {
  return onObject<TevoHardDrive>(addr, "TevoHardDrive",
                                 [&](TevoHardDrive* d) { return d->setWriteCacheEnable(int(mode) == 0); });
}

// With fix set the drive runs synchronize, otherwise only verify.
Ret TevoLib::synchronizeLogicalDrive(const Addr& addr, bool fix) {
  return onObject<TevoBasicLogicalDrive>(
      addr, "TevoBasicLogicalDrive", [&](TevoBasicLogicalDrive* d) { return fix ? d->synchronize() : d->verify(); });
}

Ret TevoLib::initializeLogicalDrive(const Addr& addr, EnumInitMethod method, EnumPriorityLevel priority) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive",
                                         [&](TevoBasicLogicalDrive* d) { return d->initialize(method, priority); });
}

Ret TevoLib::deleteLogicalDrive(const Addr& addr) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive",
                                         [&](TevoBasicLogicalDrive* d) { return d->deleteLogicalDrive(); });
}

Ret TevoLib::setLogicalDriveState(const Addr& addr, EnumLogicalDeviceState state) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive",
                                         [&](TevoBasicLogicalDrive* d) { return d->setState(state); });
}

Ret TevoLib::setLogicalDriveBootable(const Addr& addr, bool flag) {
  return onObject<TevoBasicLogicalDrive>(addr, "TevoBasicLogicalDrive",
                                         [&](TevoBasicLogicalDrive* d) { return d->setBootable(flag); });
}

// The spare and down operations below all come through here with a fixed state: 4 makes a global
// spare, 0 removes a spare, 2 takes a drive down and 1 reverses that.
Ret TevoLib::setDeviceState(const Addr& addr, EnumPhysicalDeviceState state) {
  return onObject<PhysicalDevice>(addr, "PhysicalDevice", [&](PhysicalDevice* d) { return d->setState(state); });
}

Ret TevoLib::createGlobalSpare(const Addr& addr) { return setDeviceState(addr, EnumPhysicalDeviceState(4)); }

Ret TevoLib::deleteSpare(const Addr& addr) { return setDeviceState(addr, EnumPhysicalDeviceState(0)); }

Ret TevoLib::downHardDrive(const Addr& addr, bool flag) {
  return setDeviceState(addr, EnumPhysicalDeviceState(flag ? 2 : 1));
}

// Assigns one drive as spare to several logical drives in turn. An empty collection returns -2,
// and so does one without a basic logical drive. A missing object ends the walk at once, leaving
// assignments already made in place; otherwise the Ret is that of the last assignment.
Ret TevoLib::createDedicatedSpare(const Addr& addr, const AddrCollection& drives) {
  TevoTreeGuard tree;
  if (!system) return Ret(-2);
  Ret result(-2);
  for (unsigned long i = 0; i < drives.getAddrCount(); ++i) {
    Addr e = drives.getAddr(i);
    // Reduced to adapter and logical drive, so array, channel or device parts of the entry do not
    // affect the look-up.
    Addr ldAddr(e.getAdapterID(), RIV_NOT_SET, e.getLogicalDriveID(), RIV_NOT_SET, RIV_NOT_SET);
    RaidObject* ld = find(ldAddr, nullptr);
    if (!ld) return Ret(-2);
    // Other kinds of logical drive are passed over without an error.
    if (!ld->isInstanceOf("TevoBasicLogicalDrive")) continue;
    Addr driveAddr = addr;
    // Clearing the array and logical drive ids leaves the drive to be found by the rest of its
    // address.
    driveAddr.setArrayID(RIV_NOT_SET);
    driveAddr.setLogicalDriveID(RIV_NOT_SET);
    auto* drive = static_cast<TevoHardDrive*>(find(driveAddr, "TevoHardDrive"));
    if (!drive) return Ret(-2);
    Locked lock(locker);
    TevoChanging change;
    result = drive->createAssignedHotSpare(static_cast<TevoBasicLogicalDrive*>(ld));
  }
  return result;
}

Ret TevoLib::scsiPassThruCommand(const Addr& addr, SCSICommand& command) {
  TevoTreeGuard tree;
  if (!system) return Ret(-2);
  // Two look-ups are needed: the adapter supplies the controller id, the addressed object the path
  // the command goes to.
  auto* adapter = static_cast<TevoAdapter*>(find(tevoAdapterAddr(addr), "TevoAdapter"));
  RaidObject* o = find(addr, nullptr);
  if (!adapter || !o) return Ret(-2);
  _LDTree path;
  // Hard drives are reached by their physical path, while CD-ROM and tape drives have a single
  // getPath. Any other object is refused before the flock is taken.
  if (o->isInstanceOf("TevoHardDrive"))
    path = static_cast<TevoHardDrive*>(o)->getPhysicalPath();
  else if (o->isInstanceOf("TevoCDROMDrive"))
    path = static_cast<TevoCDROMDrive*>(o)->getPath();
  else if (o->isInstanceOf("TevoTapeDrive"))
    path = static_cast<TevoTapeDrive*>(o)->getPath();
  else
    return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  WkrSCSIPassthrough pass(adapter->getAdapterID(), path, command);
  return pass.send();
}

namespace {
// Per adapter id, process-wide, 0 when the library is loaded; a map keeps
// ids beyond the first hundred as well.
std::map<int, unsigned long>& tevoEventSequences() {
  static std::map<int, unsigned long> table;
  return table;
}
}  // namespace

// Uses find rather than operator[], so asking about an unknown adapter gives 0 without adding an
// entry.
unsigned long TevoLib::nextEventSequence(int adapterId) {
  TevoTreeGuard tree;
  auto& t = tevoEventSequences();
  auto it = t.find(adapterId);
  return it == t.end() ? 0 : it->second;
}

// The caller supplies the starting sequence, and the stored one is neither read nor moved, so this
// form can be repeated without affecting the other getEvents.
Ret TevoLib::getEvents(const Addr& addr, unsigned long sequence, char** text) {
  TevoTreeGuard tree;
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  std::string out;
  {
    Locked lock(locker);
    a->getEvents(sequence, out);
  }
  // One extra byte holds the terminating zero that c_str supplies, so no events still yields a
  // valid empty string.
  char* handed = new char[out.size() + 1];
  memcpy(handed, out.c_str(), out.size() + 1);
  if (text) {
    delete[] * text;
    *text = handed;
  } else {
    delete[] handed;
  }
  return Ret(0);
}

Ret TevoLib::getEvents(const Addr& addr, StorEventCollection& events) {
  TevoTreeGuard tree;
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  // Creates the entry as 0 on the first call. The reference stays usable for the update below.
  unsigned long& next = tevoEventSequences()[int(addr.getAdapterID())];
  a->getEvents(next, events);
  // With next at 5 and three entries returned it becomes 8, and the following call starts there.
  next += events.NumEntries();
  return Ret(0);
}

Ret TevoLib::getTasks(const Addr& addr, ProgressCollection& tasks) {
  TevoTreeGuard tree;
  auto* d = static_cast<TevoBasicLogicalDrive*>(find(addr, "TevoBasicLogicalDrive"));
  if (!d) return Ret(-2);
  Progress progress;
  Ret r;
  {
    Locked lock(locker);
    r = d->getProgress(progress);
  }
  // The progress is added even when reading it failed, so callers must check the Ret before
  // trusting the entry.
  tasks.add(progress);
  return r;
}

// Text form of the call above, following the same ownership rule as getSystemConfig: *text is
// freed and replaced by an array the caller must delete[].
Ret TevoLib::getTasks(const Addr& addr, char** text) {
  TevoTreeGuard tree;
  auto* d = static_cast<TevoBasicLogicalDrive*>(find(addr, "TevoBasicLogicalDrive"));
  if (!d) return Ret(-2);
  Progress progress;
  ProgressCollection tasks;
  Ret r;
  {
    Locked lock(locker);
    r = d->getProgress(progress);
  }
  tasks.add(progress);
  char* out = new char[1];
  out[0] = 0;
  {
    // The inner block ends the writer's life before out is passed on, as writing may have replaced
    // the array.
    XMLWriter writer(&out);
    writer.append("<ProgressCollection> ");
    tasks.writeTo(&writer);
    writer.append(" </ProgressCollection>");
  }
  if (text) {
    delete[] * text;
    *text = out;
  } else {
    delete[] out;
  }
  return r;
}

// The class of the addressed object decides what is upgraded: a physical device gets its own
// firmware, an adapter the controller's. Anything else, or an unknown address, returns -2.
Ret TevoLib::upgradeControllerFirmware(const Addr& addr, const char* file, bool flag) {
  TevoTreeGuard tree;
  RaidObject* o = find(addr, nullptr);
  if (!o) return Ret(-2);
  if (o->isInstanceOf("PhysicalDevice")) {
    Locked lock(locker);
    TevoChanging change;
    return static_cast<PhysicalDevice*>(o)->upgradeFirmware(file, flag);
  }
  if (o->isInstanceOf("TevoAdapter")) {
    Locked lock(locker);
    TevoChanging change;
    return static_cast<TevoAdapter*>(o)->upgradeControllerFirmware(file, flag);
  }
  return Ret(-2);
}

Ret TevoLib::testAllSpares(const Addr& addr) {
  TevoTreeGuard tree;
  auto* a = static_cast<TevoAdapter*>(find(addr, "TevoAdapter"));
  if (!a) return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  return a->testAllSpares();
}

// For a single device its own answer is returned. For an adapter the time goes to the devices
// beneath it that qualify, and the result is 0 whatever they answer.
Ret TevoLib::setITNexusLossTime(const Addr& addr, unsigned short time) {
  TevoTreeGuard tree;
  RaidObject* o = find(addr, nullptr);
  if (!o) return Ret(-2);
  if (o->isInstanceOf("PhysicalDevice")) {
    Locked lock(locker);
    TevoChanging change;
    return static_cast<PhysicalDevice*>(o)->setITNexusLossTime(time);
  }
  if (!o->isInstanceOf("Adapter")) return Ret(-2);
  Locked lock(locker);
  TevoChanging change;
  FilterCollection all(o);
  all.apply("PhysicalDevice", false);
  for (int i = 0; i < all.size(); ++i) {
    auto* d = static_cast<PhysicalDevice*>(all.elementAt(i));
    // Devices of another interface type, or whose time cannot be changed, are skipped so that one
    // call can serve a mixed adapter.
    if (int(d->getInterfaceType()) == 4 && d->isITNexusLossTimeChangeable()) d->setITNexusLossTime(time);
  }
  return Ret(0);
}

// Returns a counted reference, so the holder's tree is not deleted when getSystemConfig installs a
// new one.
refcount_ptr<System> TevoLib::getRefSystem() { return systemRef; }

Ret TevoLib::getPath(Addr& addr, _LDTree& tree) {
  if (!system) return Ret(-2);
  return getPath(system->getObject(addr), tree);
}

// The tree argument is written only on success. Enclosures and other classes not tested here give
// -2.
Ret TevoLib::getPath(RaidObject* o, _LDTree& tree) {
  if (!o) return Ret(-2);
  if (o->isInstanceOf("TevoAdapter")) {
    tree = static_cast<TevoAdapter*>(o)->getPath();
    return Ret(0);
  }
  if (o->isInstanceOf("TevoBasicLogicalDrive")) {
    tree = static_cast<TevoBasicLogicalDrive*>(o)->getPath();
    return Ret(0);
  }
  if (o->isInstanceOf("TevoHardDrive")) {
    // This is the logical path, not the physical one that scsiPassThruCommand sends to, so the two
    // are not interchangeable.
    tree = static_cast<TevoHardDrive*>(o)->getLogicalPath();
    return Ret(0);
  }
  return Ret(-2);
}

// The SDK object owns the library: the pointer from getLibHandle is borrowed and ends with this
// object, so callers must not delete it.
qlSDK::RivlibSDK::RivlibSDK() : lib(new TevoLib()) {}
qlSDK::RivlibSDK::~RivlibSDK() { delete lib; }
Rivlib* qlSDK::RivlibSDK::getLibHandle() const { return lib; }
