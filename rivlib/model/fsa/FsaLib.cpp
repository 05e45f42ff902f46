/*
 * Keeps a tree of controllers built from the fsax binding's configuration text and answers library
 * calls from it or by passing them to the binding. A refresh builds a separate tree, writes out
 * its text if wanted and then makes it current, so a failure at any of these steps leaves the old
 * tree in use. The raw system pointer and the counted systemRef name the same tree and change
 * together; a tree held through getRefSystem() can outlive a swap. Forwarded commands do not touch
 * the tree, so their effect shows in it after the next refresh.
 */
#include "FsaLib.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "FsaBuild.h"
#include "FsaTasks.h"
#include "RivDebug.h"
#include "SimpleXmlParser.h"
#include "Writer.h"
#include "rivfsax/fsax.h"

using fsabuild::named;

namespace {
constexpr uint32_t kFirstConfigBytes = 131072;
// The fetch buffer stops growing at this size: 131072 doubles to 262144, 524288 and then 1048576.
constexpr uint32_t kLastConfigBytes = 1048576;
constexpr unsigned long kEventBytes = 8192;
constexpr unsigned long kControllerLogBytes = 2097664;

// supportsMethod() answers from this list alone, so a method is not reported until its name is
// added here. The search is linear and the order does not matter.
const char* const kSupportedMethods[] = {
    "abortTask",
    "asyncRescan",
    "createCandidateSpare",
    "createDedicatedSpare",
    "createGlobalSpare",
    "createLogicalDrive",
    "createSnapshot",
    "deleteLogicalDrive",
    "deleteSpare",
    "downHardDrive",
    "getAlarmState",
    "getControllerCount",
    "getControllerLog",
    "getEvents",
    "getSystem",
    "getSystemConfig",
    "getTasks",
    "identifyDevice",
    "initializeHardDrive",
    "isControllerPaused",
    "modifyLogicalDrive",
    "pauseResumeIO",
    "removeSnapshot",
    "removeDedicatedSpare",
    "setAlarmState",
    "setDeviceState",
    "setDataScrubActive",
    "setDataScrubRate",
    "setPhysicalDriveCache",
    "setLogicalDriveCache",
    "setLogicalDriveName",
    "setLogicalDriveState",
    "setStripeSize",
    "setTaskPriority",
    "scsiPassThruCommand",
    "synchronizeLogicalDrive",
    "syncRescan",
    "testAllSpares",
    "upgradeControllerFirmware",
    "upgradeControllerFirmware2",
    "clearControllerLog",
};

// Made with new[] because writeTree() and handOut() release texts with delete[].
char* emptyText() {
  char* text = new char[1];
  text[0] = 0;
  return text;
}
}  // namespace

// The system ---------------------------------------------------------------

FsaSystem::FsaSystem() : attributes(8, 1), text(kFirstConfigBytes) { rivdebug::constructing("FsaSystem"); }
// Copies neither attributes nor text; with an empty buffer, buildChildren() on such an object has
// to allocate first.
FsaSystem::FsaSystem(const FsaSystem&) : System(), attributes(0, 1), text(0) {}
FsaSystem::~FsaSystem() { rivdebug::destructing("FsaSystem"); }

bool FsaSystem::isInstanceOf(const char* name) const { return named(name, "FsaSystem") || System::isInstanceOf(name); }

// -1 when the controllers could not be counted; no controller found (the
// controller API's 3) is a count of 0.
int FsaSystem::getControllerCount() {
  unsigned long count = 0;
  Ret r = fsaxGetControllerCount(count);
  if (r.getReturn() == 0) return static_cast<int>(count);
  return r.getReturn() == -5 && r.getAPIReturn() == 3 ? 0 : -1;
}

int FsaSystem::buildChildren() {
  if (text.getSize() == 0) text.Alloc(kFirstConfigBytes);
  Ret r;
  while (true) {
    r = fsaxGetSystemConfig(text.getData(), text.getSize());
    // -14 is answered with a buffer twice the size. At 1048576 bytes the second test ends the loop
    // and the -14 goes back to the caller.
    if (r.getReturn() != -14 || text.getSize() > kLastConfigBytes - 1) break;
    text.Alloc(text.getSize() * 2);
  }
  if (r.getReturn() != 0) return r.getReturn();
  char* data = text.getData();
  // The binding terminates the text; the parse stops at the terminator.
  SimpleXmlParser parser(data, strnlen(data, text.getSize()));
  while (parser.parseNext()) {
    const char* element = parser.getElementName();
    if (named(element, "System")) {
      if (parser.getAttributeName()) attributes.Append(parser.getAttributeName(), parser.getAttributeValue());
      if (fsabuild::endsElement(parser)) break;
    } else if (named(element, "Controller") && fsabuild::startsElement(parser)) {
      // The adapter reads its own element from the shared parser, which is why a start event is
      // needed to create one.
      addChild(new FsaAdapter(parser));
    }
  }
  return 0;
}

// The library ----------------------------------------------------------------

FsaLib::FsaLib() {
  rivdebug::constructing("FsaLib");
  system = new FsaSystem();
  // deleteSystem is the release function of the count. The tree starts without children, which
  // getCachedSystemConfig() takes as a sign to build.
  systemRef.init(system, deleteSystem, true);
}

FsaLib::~FsaLib() {
  rivdebug::destructing("FsaLib");
  // Gives up the library's share instead of deleting, because a caller may still hold one from
  // getRefSystem().
  if (system) systemRef.decrement();
  system = nullptr;
}

// Children go before the system, whose text buffer their strings can point into. Null is accepted,
// so an error path may pass a tree that was never created.
void FsaLib::deleteSystem(System* s) {
  if (!s) return;
  s->deleteAllChildren();
  delete s;
}

bool FsaLib::supportsMethod(char* name) {
  for (const char* known : kSupportedMethods)
    if (named(name, known)) return true;
  return false;
}

FsaSystem* FsaLib::buildNewSystem(Ret& result) {
  // Declared outside the try so the handler can free a half-built tree; the current tree is not
  // touched here.
  FsaSystem* fresh = nullptr;
  try {
    fresh = new FsaSystem();
    const int code = fresh->buildChildren();
    if (code != 0) {
      deleteSystem(fresh);
      result = Ret(code);
      return nullptr;
    }
    result = Ret(0);
    return fresh;
  } catch (...) {
    // A text that does not parse or memory that ran out: the tree so far goes.
    deleteSystem(fresh);
    result = Ret(-13);
    return nullptr;
  }
}

// False when memory runs out: the current tree stays and the caller frees fresh.
bool FsaLib::makeCurrent(FsaSystem* fresh) {
  // Set up before anything changes: the step that can run out of memory happens while system and
  // systemRef still name the old tree.
  refcount_ptr<System> next;
  try {
    next.init(fresh, deleteSystem, true);
  } catch (...) {
    return false;
  }
  system = fresh;
  systemRef = next;  // drops the library's share of the old tree
  return true;
}

// The result belongs to the caller and is released with delete[]. An exception while writing frees
// the text so far and yields null.
char* FsaLib::writeTree(FsaSystem* root) {
  char* text = nullptr;
  try {
    text = emptyText();
    XMLWriter writer(&text);
    writer.writeTree(root);
    return text;
  } catch (...) {
    delete[] text;
    return nullptr;
  }
}

// *out must be null or a new[] block, since it is freed before being replaced. With a null out the
// text is discarded.
void FsaLib::handOut(char* text, char** out) {
  if (out) {
    delete[] * out;
    *out = text;
  } else {
    delete[] text;
  }
}

Ret FsaLib::getSystemConfig(char** out) {
  Ret r;
  FsaSystem* fresh = buildNewSystem(r);
  if (!fresh) return r;
  char* text = writeTree(fresh);
  // The text is written first, so a failed write never swaps trees. On either failure fresh is not
  // current yet and is still owned here; *out keeps its old value.
  if (!text || !makeCurrent(fresh)) {
    delete[] text;
    deleteSystem(fresh);
    return Ret(-13);
  }
  handOut(text, out);
  return Ret(0);
}

Ret FsaLib::getSystemConfig() {
  Ret r;
  FsaSystem* fresh = buildNewSystem(r);
  if (!fresh) return r;
  if (!makeCurrent(fresh)) {
    deleteSystem(fresh);
    return Ret(-13);
  }
  return Ret(0);
}

Ret FsaLib::getCachedSystemConfig(char** out) {
  FsaSystem* current = system;
  FsaSystem* fresh = nullptr;
  // With no controllers in the tree there is nothing cached, so such a system is rebuilt on each
  // call.
  if (!current || current->getChildCount() == 0) {
    Ret r;
    fresh = buildNewSystem(r);
    if (!fresh) return r;
    current = fresh;
  }
  char* text = writeTree(current);
  // fresh is null when the cached tree was used; in that case there is nothing to make current or
  // to delete.
  if (!text || (fresh && !makeCurrent(fresh))) {
    delete[] text;
    if (fresh) deleteSystem(fresh);
    return Ret(-13);
  }
  handOut(text, out);
  return Ret(0);
}

// The returned share keeps this tree alive even after makeCurrent() replaces it.
refcount_ptr<System> FsaLib::getRefSystem() { return systemRef; }

// The result belongs to the current tree and must not be kept across a refresh. getObject() works
// on a local copy of the address.
RaidObject* FsaLib::find(const Addr& address) {
  if (!system) return nullptr;
  Addr at(address);
  return system->getObject(at);
}

bool FsaLib::namesAdapter(const Addr& address) {
  RaidObject* o = find(address);
  return o && o->isInstanceOf("Adapter");
}

// Expands to a return from the calling method, so it fits methods that return Ret.
#define FSALIB_NEEDS_SYSTEM() \
  if (!system) return Ret(-2)

Ret FsaLib::getControllerCount(unsigned long& count) {
  FSALIB_NEEDS_SYSTEM();
  const int n = system->getControllerCount();
  // The tree root's -1 becomes -5 here, and count keeps its old value.
  if (n < 0) return Ret(-5);
  count = static_cast<unsigned long>(n);
  return Ret(0);
}

Ret FsaLib::getAlarmState(const Addr& a, EnumAlarmState& state) {
  FSALIB_NEEDS_SYSTEM();
  RaidObject* o = find(a);
  // The type test by name is what makes the static_cast below valid.
  if (!o || !o->isInstanceOf("FsaAdapter")) return Ret(-2);
  state = EnumAlarmState(static_cast<FsaAdapter*>(o)->getAlarmState());
  return Ret(0);
}

Ret FsaLib::getEvents(const Addr& a, StorEventCollection& events) {
  FSALIB_NEEDS_SYSTEM();
  RaidObject* o = find(a);
  if (!o || !o->isInstanceOf("Adapter")) return Ret(-2);
  return static_cast<Adapter*>(o)->getEvents(events);
}

// Fetches into a fixed buffer and hands back a copy sized to the text. *out must be null or a
// new[] block: on success the old text is freed, on a failed fetch it is emptied in place.
Ret FsaLib::getEvents(const Addr& a, unsigned long number, char** out) {
  FSALIB_NEEDS_SYSTEM();
  char* buffer = new (std::nothrow) char[kEventBytes];
  if (!buffer) return Ret(-13);
  buffer[0] = 0;
  unsigned long length = kEventBytes;
  Ret r = fsaxGetEvents(a, number, buffer, length);
  if (r.getReturn() != 0) {
    if (out && *out) (*out)[0] = 0;
  } else if (out) {
    // A reported length of 8192 or more is cut to 8191; the four zero bytes added to the copy end
    // the text.
    if (length >= kEventBytes) length = kEventBytes - 1;
    char* copy = new (std::nothrow) char[length + 4];
    if (!copy) {
      delete[] buffer;
      return Ret(-13);
    }
    std::memcpy(copy, buffer, length);
    std::memset(copy + length, 0, 4);
    delete[] * out;
    *out = copy;
  }
  delete[] buffer;
  return r;
}

Ret FsaLib::getTasks(const Addr& a, ProgressCollection& tasks) {
  FSALIB_NEEDS_SYSTEM();
  Ret r;
  GetProgressFromXml(tasks, a, r);
  return r;
}

// The text is produced even when the query fails, holding the tasks collected up to then; the
// failure is in the returned Ret.
Ret FsaLib::getTasks(const Addr& a, char** out) {
  FSALIB_NEEDS_SYSTEM();
  ProgressCollection tasks;
  Ret r;
  GetProgressFromXml(tasks, a, r);
  std::string text = "<ProgressCollection> ";
  for (const Progress& p : tasks.getCollection()) text += p.toXML();
  text += " </ProgressCollection>";
  if (out) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    delete[] * out;
    *out = copy;
  }
  return r;
}

// The full-size buffer itself is handed over, on failure too, and the caller then owns it. *size
// carries the length the binding reported, not the size of the buffer.
Ret FsaLib::getControllerLog(const Addr& a, EnumLogTypeRequest type, char** out, unsigned long* size) {
  FSALIB_NEEDS_SYSTEM();
  char* buffer = new (std::nothrow) char[kControllerLogBytes];
  if (!buffer) return Ret(-13);
  unsigned long length = kControllerLogBytes;
  Ret r = fsaxGetControllerLog(a, type, buffer, length);
  if (out)
    *out = buffer;
  else
    delete[] buffer;
  if (size) *size = length;
  return r;
}

Ret FsaLib::setPhysicalDriveCache(const Addr& a, EnumHardDriveCacheMode mode) {
  FSALIB_NEEDS_SYSTEM();
  RaidObject* o = find(a);
  if (!o || !o->isInstanceOf("HardDrive")) return Ret(-2);
  // Mode 0 means on. FsaHardDrive refuses with -1 when the drive does not support the setting.
  return static_cast<HardDrive*>(o)->setWriteCacheEnable(mode == 0);
}

// Routes a task type by the kind of address: with a logical drive ID, 5 verifies, 4 synchronizes
// with repair and 1 initializes; otherwise the address must name a channel and a device. Unlisted
// types give -1.
Ret FsaLib::startTask(const Addr& a, EnumTaskType type) {
  const int t = static_cast<int>(type);
  if (a.getLogicalDriveID() != RIV_NOT_SET) {
    if (t == 5) return synchronizeLogicalDrive(a, false);
    if (t == 4) return synchronizeLogicalDrive(a, true);
    if (t == 1) return fsaxInitializeLogicalDrive(a, 0, 0, 0, 0, 0);
    return Ret(-1);
  }
  if (a.getChannelID() == RIV_NOT_SET || a.getDeviceID() == RIV_NOT_SET) return Ret(-1);
  int task = 0;
  // Translates to the binding's own task numbers: type 4 becomes 2 and type 13 becomes 4.
  switch (t) {
    case 1: task = 3; break;
    case 4: task = 2; break;
    case 5: task = 1; break;
    case 13: task = 4; break;
    default: return Ret(-1);
  }
  return fsaxStartHardDriveTask(a, EnumHardDriveTask(task));
}

// Init method and priority are ignored; the binding gets the same zeros as from startTask() type
// 1.
Ret FsaLib::initializeLogicalDrive(const Addr& a, EnumInitMethod, EnumPriorityLevel) {
  FSALIB_NEEDS_SYSTEM();
  return fsaxInitializeLogicalDrive(a, 0, 0, 0, 0, 0);
}

Ret FsaLib::upgradeControllerFirmware(const Addr& a, const char* file, bool) {
  FSALIB_NEEDS_SYSTEM();
  // An address that is not a controller in the current tree is refused before the binding sees it.
  if (!namesAdapter(a)) return Ret(-2);
  return fsaxUpgradeControllerFirmware(a, file);
}
Ret FsaLib::upgradeControllerFirmware2(const Addr& a, const char* file) {
  FSALIB_NEEDS_SYSTEM();
  if (!namesAdapter(a)) return Ret(-2);
  return fsaxUpgradeControllerFirmware2(a, file);
}
Ret FsaLib::isControllerPaused(const Addr& a, bool& paused) {
  FSALIB_NEEDS_SYSTEM();
  if (!namesAdapter(a)) return Ret(-2);
  return fsaxIsControllerPaused(a, paused);
}
Ret FsaLib::setCopyBack(const Addr& a, bool on) {
  FSALIB_NEEDS_SYSTEM();
  if (!namesAdapter(a)) return Ret(-2);
  return fsaxSetCopybackEnabled(a, on);
}
Ret FsaLib::startControllerDiagnostic(const Addr& a, EnumAdapterDiagType type) {
  FSALIB_NEEDS_SYSTEM();
  if (!namesAdapter(a)) return Ret(-2);
  return fsaxStartControllerDiagnostic(a, type);
}

Ret FsaLib::createLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) {
  // Written out instead of using the macro because a missing system is also reported on stderr.
  if (!system) {
    std::fputs("XDEBUG: sys==null", stderr);
    return Ret(-2);
  }
  return fsaxCreateLogicalDrive(a, spec);
}

// The parentheses around each parameter list keep its commas from splitting the macro arguments.
// Unlike the controller calls above, the address is not looked up in the tree first.
#define FSALIB_FORWARD(signature, call) \
  Ret FsaLib::signature {               \
    FSALIB_NEEDS_SYSTEM();              \
    return call;                        \
  }

FSALIB_FORWARD(setAlarmState(const Addr& a, EnumAlarmState s), fsaxSetAlarmState(a, s))
FSALIB_FORWARD(getControllerLog(const Addr& a, EnumLogTypeRequest t, char* b, unsigned long& n),
               fsaxGetControllerLog(a, t, b, n))
FSALIB_FORWARD(clearControllerLog(const Addr& a, EnumLogTypeRequest t), fsaxClearControllerLog(a, t))
FSALIB_FORWARD(setDataScrubActive(const Addr& a, bool on), fsaxSetControllerDataScrubbing(a, on))
FSALIB_FORWARD(setDataScrubRate(const Addr& a, EnumPriorityLevel p), fsaxSetControllerDataScrubbingRate(a, p))
FSALIB_FORWARD(setDataScrubRate(const Addr& a, unsigned long v), fsaxSetControllerDataScrubbingRate2(a, v))
FSALIB_FORWARD(pauseResumeIO(const Addr& a, unsigned long v), fsaxPauseResumeIO(a, v))
FSALIB_FORWARD(setLogicalDriveName(const Addr& a, const char* n), fsaxSetLogicalDriveName(a, n))
FSALIB_FORWARD(setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode r, EnumLogicalDriveCacheMode w),
               fsaxSetLogicalDriveCache(a, r, w))
FSALIB_FORWARD(synchronizeLogicalDrive(const Addr& a, bool fix), fsaxSynchronizeLogicalDrive(a, fix))
FSALIB_FORWARD(deleteLogicalDrive(const Addr& a), fsaxDeleteLogicalDrive(a))
FSALIB_FORWARD(setStripeSize(const Addr& a, EnumStripeSize s), fsaxSetStripeSize(a, s))
FSALIB_FORWARD(modifyLogicalDrive(const Addr& a, const LogicalDriveSpec& s), fsaxModifyLogicalDrive(a, s))
FSALIB_FORWARD(setLogicalDriveState(const Addr& a, EnumLogicalDeviceState s), fsaxSetLogicalDriveState(a, s))
FSALIB_FORWARD(setDeviceState(const Addr& a, EnumPhysicalDeviceState s), fsaxSetDeviceState(a, s))
FSALIB_FORWARD(createGlobalSpare(const Addr& a), fsaxCreateGlobalSpare(a))
FSALIB_FORWARD(createCandidateSpare(const Addr& a), fsaxCreateCandidateSpare(a))
FSALIB_FORWARD(createDedicatedSpare(const Addr& a, const AddrCollection& c), fsaxCreateDedicatedSpare(a, c))
FSALIB_FORWARD(deleteSpare(const Addr& a), fsaxDeleteSpare(a))
FSALIB_FORWARD(removeDedicatedSpare(const Addr& a, const AddrCollection& c), fsaxRemoveDedicatedSpare(a, c))
FSALIB_FORWARD(identifyDevice(const Addr& a, EnumIdentifyOption o), fsaxIdentifyDevice(a, o))
FSALIB_FORWARD(initializeHardDrive(const Addr& a), fsaxInitializeHardDrive(a))
FSALIB_FORWARD(scsiPassThruCommand(const Addr& a, SCSICommand& c), fsaxScsiPassThru(a, c))
FSALIB_FORWARD(downHardDrive(const Addr& a, bool v), fsaxDownHardDrive(a, v))
FSALIB_FORWARD(syncRescan(const Addr& a), fsaxSyncRescan(a))
FSALIB_FORWARD(asyncRescan(const Addr& a), fsaxAsyncRescan(a))
FSALIB_FORWARD(setTaskPriority(const Addr& a, unsigned long t, EnumPriorityLevel p), fsaxSetTaskPriority(a, t, p))
FSALIB_FORWARD(abortTask(const Addr& a, unsigned long t), fsaxAbortTask(a, t))
FSALIB_FORWARD(testAllSpares(const Addr& a), fsaxTestAllSpares(a))
FSALIB_FORWARD(createSnapshot(const Addr& a, const Addr& t, bool v), fsaxCreateSnapshot(a, t, v))
FSALIB_FORWARD(removeSnapshot(const Addr& a), fsaxRemoveSnapshot(a))
FSALIB_FORWARD(startDiskDiagnostic(const Addr& a, EnumDiskDiagType t), fsaxStartDiskDiagnostic(a, t))
FSALIB_FORWARD(abortDiskDiagnostic(const Addr& a), fsaxAbortDiskDiagnostic(a))
FSALIB_FORWARD(getDiskDiagnosticProgress(const Addr& a, DISK_DIAGNOSTIC_STATE& s), fsaxGetDiskDiagnosticProgress(a, s))
FSALIB_FORWARD(getDiskDiagnosticResults(const Addr& a, DISK_DIAGNOSTIC_STATE& s), fsaxGetDiskDiagnosticResults(a, s))
FSALIB_FORWARD(createDiskSet(const Addr& a, const AddrCollection& c, const char* n), fsaxCreateDiskSet(a, c, n))
FSALIB_FORWARD(addDrivesToDiskSet(const Addr& a, const AddrCollection& c), fsaxAddDrivesToDiskSet(a, c))
FSALIB_FORWARD(removeDrivesFromDiskSet(const Addr& a, const AddrCollection& c), fsaxRemoveDrivesFromDiskSet(a, c))
FSALIB_FORWARD(setDiskSetOwnership(const Addr& a, EnumClusterState s), fsaxSetDiskSetOwnership(a, s))
FSALIB_FORWARD(setDiskSetName(const Addr& a, const char* n), fsaxSetDiskSetName(a, n))
FSALIB_FORWARD(setDiskSetSpareEnabled(const Addr& a, bool v), fsaxSetDiskSetSpareEnabled(a, v))
FSALIB_FORWARD(deleteArray(const Addr& a), fsaxDeleteArray(a))
FSALIB_FORWARD(deleteAllArrays(const Addr& a), fsaxDeleteAllArrays(a))

#undef FSALIB_FORWARD
#undef FSALIB_NEEDS_SYSTEM

namespace vexSDK {
// Sole owner of the library object, so a handle from getLibHandle() ends with this holder.
RivlibSDK::RivlibSDK() : lib(new FsaLib()) {}
RivlibSDK::~RivlibSDK() { delete lib; }
}  // namespace vexSDK
