/*
 * Implements the fsax entry points for tests without touching a controller: calls are recorded in
 * one shared State, and answers come from what a test has put there. Most simple entries go
 * through runEntry, which logs the call, sorts its arguments by type into the record and takes the
 * next scripted result. Entries that fill a text buffer add size checks and copy out scripted
 * text. A single recursive lock guards the recording, because entries hold it while calling
 * helpers that take it again.
 */
#include "FsaxFake.h"

#include <cstring>

namespace fsaxfake {

// The one State is created on first use, and callers change it through the returned reference.
State& state() {
  static State s;
  return s;
}

// Must be recursive: fsaxGetControllerCount takes it, then runEntry and then logCall take it again
// on the same thread.
std::recursive_mutex& entryLock() {
  static std::recursive_mutex m;
  return m;
}

// Drops counts, calls, scripted results and texts together, so a test has to script its answers
// after this call. References to earlier Call records must not be used afterwards.
void reset() {
  std::lock_guard<std::recursive_mutex> hold(entryLock());
  state() = State();
}

int count(const std::string& entry) {
  // Looking up with find keeps a query for an entry that was not called from adding it to the
  // counts.
  auto it = state().counts.find(entry);
  return it == state().counts.end() ? 0 : it->second;
}

// Returns copies in call order, so the result stays usable after further calls or a reset.
std::vector<Call> callsOf(const std::string& entry) {
  std::vector<Call> out;
  for (const Call& c : state().calls)
    if (c.entry == entry) out.push_back(c);
  return out;
}

}  // namespace fsaxfake

namespace {
using fsaxfake::Call;

using EntryHold = std::lock_guard<std::recursive_mutex>;

// Counts the call and appends an empty record for the caller to fill. The lock taken here ends on
// return, so a caller that goes on using the reference must hold the lock itself.
Call& logCall(const char* entry) {
  EntryHold hold(fsaxfake::entryLock());
  auto& s = fsaxfake::state();
  ++s.counts[entry];
  s.calls.push_back(Call());
  s.calls.back().entry = entry;
  return s.calls.back();
}

// The next scripted result of the entry, 0 when none is queued.
Ret nextResult(const char* entry) {
  auto& s = fsaxfake::state();
  // Answered before the queue is touched, so scripted results stay there for when noRoot is
  // cleared.
  if (s.noRoot) return Ret(-11);
  auto it = s.results.find(entry);
  Ret r(0);
  if (it != s.results.end() && !it->second.empty()) {
    // Each pair is the return code and the API return code, and is used once. With (-5, 7) queued,
    // the first call gives -5 with API code 7 and the second gives 0.
    r.setReturn(it->second.front().first);
    r.setAPIReturn(it->second.front().second);
    it->second.pop_front();
  }
  return r;
}

// Ends the recursion: each overload below stores its first argument and passes on the rest until
// only the record is left.
void putArgs(Call&) {}
// The overloads are declared ahead of the definitions so that each body can pick the right one for
// the next argument. Without the text declaration, the Addr overload would send a following const
// char* to the generic version, whose cast to long long does not compile for a pointer.
template <typename... Rest>
void putArgs(Call& c, const Addr& a, const Rest&... rest);
template <typename... Rest>
void putArgs(Call& c, const AddrCollection& a, const Rest&... rest);
template <typename... Rest>
void putArgs(Call& c, const char* const& t, const Rest&... rest);
template <typename... Rest>
void putArgs(Call& c, const LogicalDriveSpec& spec, const Rest&... rest);
template <typename... Rest>
void putArgs(Call& c, const std::vector<ChunkSpec>& chunks, const Rest&... rest);
template <typename... Rest>
void putArgs(Call& c, const SCSICommand& cmd, const Rest&... rest);
// Takes what no more specialised overload matches: integers, enums and bools, in argument order. A
// bool true is recorded as 1.
template <typename T, typename... Rest>
void putArgs(Call& c, const T& number, const Rest&... rest) {
  c.numbers.push_back(static_cast<long long>(number));
  putArgs(c, rest...);
}
template <typename... Rest>
void putArgs(Call& c, const Addr& a, const Rest&... rest) {
  c.addrs.push_back(a);
  putArgs(c, rest...);
}
template <typename... Rest>
void putArgs(Call& c, const AddrCollection& a, const Rest&... rest) {
  // List members go to collection, not addrs, so a test can tell the target address from the
  // addresses listed with it.
  for (unsigned long i = 0; i < a.getAddrCount(); ++i) c.collection.push_back(a.getAddr(i));
  putArgs(c, rest...);
}
template <typename... Rest>
void putArgs(Call& c, const char* const& t, const Rest&... rest) {
  // A std::string cannot be built from a null pointer, so null is recorded as a marker text,
  // distinct from an empty string.
  c.texts.push_back(t ? t : "<null>");
  putArgs(c, rest...);
}
template <typename... Rest>
void putArgs(Call& c, const LogicalDriveSpec& spec, const Rest&... rest) {
  // The flag tells a call that passed a spec from one whose record merely holds the default.
  c.hasSpec = true;
  c.spec = spec;
  putArgs(c, rest...);
}
template <typename... Rest>
void putArgs(Call& c, const std::vector<ChunkSpec>& chunks, const Rest&... rest) {
  // Assigned rather than appended: the record holds one chunk list per call.
  c.chunks = chunks;
  putArgs(c, rest...);
}
template <typename... Rest>
void putArgs(Call& c, const SCSICommand& cmd, const Rest&... rest) {
  c.hasCommand = true;
  c.command = cmd;
  putArgs(c, rest...);
}

// Holds the lock from logging to the result, so another thread cannot add a record while this one
// is being filled. Arguments are recorded even when the scripted result is a failure.
template <typename... Args>
Ret runEntry(const char* entry, const Args&... args) {
  EntryHold hold(fsaxfake::entryLock());
  Call& c = logCall(entry);
  putArgs(c, args...);
  return nextResult(entry);
}

// Shared by the two configuration entries, which differ only in the name they log and script
// under.
Ret serveConfig(const char* entry, char* buffer, unsigned long size) {
  EntryHold hold(fsaxfake::entryLock());
  Call& c = logCall(entry);
  c.size = size;
  // Checked after logging but before nextResult: a refused buffer still counts as a call, yet uses
  // up no scripted result. It also wins over noRoot, giving -14 rather than -11.
  if (!buffer || size <= 63) return Ret(-14);
  Ret r = nextResult(entry);
  if (r.getReturn() != 0) return r;
  const std::string& text = fsaxfake::state().config;
  // The terminator needs room too: a text of 100 bytes fits a size of 101 but not 100. By now a
  // scripted result, if there was one, has been taken.
  if (text.size() + 1 > size) return Ret(-14);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return r;
}

// Shared rules of the event and task entries: a small buffer or no root
// leave the length alone; any other failure sets it to 0.
bool serveTextChecks(const char* entry, char* buffer, unsigned long& length, Ret& r) {
  Call& c = logCall(entry);
  // Recorded before any path below can change length, so a test sees the size the caller offered.
  c.size = length;
  if (!buffer || length <= 63) {
    r = Ret(-14);
    return false;
  }
  // Tested here although nextResult would also return -11, because a failure from there would set
  // the length to 0.
  if (fsaxfake::state().noRoot) {
    r = Ret(-11);
    return false;
  }
  r = nextResult(entry);
  if (r.getReturn() != 0) {
    length = 0;
    return false;
  }
  return true;
}

// On success length becomes the text size without the terminator: a 10-byte text in a 64-byte
// buffer gives 10. If the text does not fit, nothing is copied, and r is changed only in that
// case.
bool copyOut(const std::string& text, char* buffer, unsigned long& length, Ret& r) {
  if (text.size() + 1 > length) {
    r = Ret(-14);
    length = 0;
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  length = text.size();
  return true;
}
}  // namespace

extern "C" {
// Has no success path: -11 without root, otherwise -1. The buffers and their lengths are left
// alone.
int fsaExecute(char*, unsigned long, char*, unsigned long, char*, unsigned long*, char*, unsigned long*) {
  logCall("fsaExecute");
  return fsaxfake::state().noRoot ? -11 : -1;
}
void fsaFinish(void) { logCall("fsaFinish"); }
// Finds no function under any name, but the lookup itself is logged.
void* fsaxGetFnAddr(const char*) {
  logCall("fsaxGetFnAddr");
  return nullptr;
}
}

Ret fsaxBuildSystemConfig() { return runEntry("fsaxBuildSystemConfig"); }
Ret fsaxGetSystemConfig(char* buffer, unsigned long size) { return serveConfig("fsaxGetSystemConfig", buffer, size); }
Ret fsaxGetCachedSystemConfig(char* buffer, unsigned long size) {
  return serveConfig("fsaxGetCachedSystemConfig", buffer, size);
}
Ret fsaxGetControllerCount(unsigned long& count) {
  EntryHold hold(fsaxfake::entryLock());
  Ret r = runEntry("fsaxGetControllerCount");
  // The caller's count is written only on success; on failure it keeps its old value.
  if (r.getReturn() == 0) count = fsaxfake::state().controllerCount;
  return r;
}
Ret fsaxGetEvents(const Addr& a, unsigned long number, char* buffer, unsigned long& length) {
  EntryHold hold(fsaxfake::entryLock());
  Ret r;
  if (!serveTextChecks("fsaxGetEvents", buffer, length, r)) {
    // The helper has already logged the call, so the address goes into the newest record. On this
    // path the requested number is not recorded.
    fsaxfake::state().calls.back().addrs.push_back(a);
    return r;
  }
  Call& c = fsaxfake::state().calls.back();
  c.addrs.push_back(a);
  c.numbers.push_back(static_cast<long long>(number));
  // Event texts are queued per adapter; indexing creates an empty queue for an adapter that has
  // none.
  auto& queue = fsaxfake::state().events[a.getAdapterID()];
  std::string text = queue.empty() ? std::string() : queue.front();
  // copyOut runs first, and the text leaves the queue only once delivered. If the buffer is too
  // small, the same text is offered again on the next call. An empty queue succeeds with an empty
  // text.
  if (copyOut(text, buffer, length, r) && !queue.empty()) queue.pop_front();
  return r;
}
Ret fsaxGetTasks(const Addr& a, char* buffer, unsigned long& length) {
  EntryHold hold(fsaxfake::entryLock());
  Ret r;
  if (!serveTextChecks("fsaxGetTasks", buffer, length, r)) {
    fsaxfake::state().calls.back().addrs.push_back(a);
    return r;
  }
  fsaxfake::state().calls.back().addrs.push_back(a);
  auto& tasks = fsaxfake::state().tasks;
  // All six address parts must match the scripted key, in this order. A miss is not an error but
  // gives an empty text.
  auto it = tasks.find({a.adapterID, a.arrayID, a.logicalDriveID, a.channelID, a.deviceID, a.chunkID});
  // Unlike events, task texts are not used up: repeated calls get the same one until the test
  // changes it.
  copyOut(it == tasks.end() ? std::string() : it->second, buffer, length, r);
  return r;
}

Ret fsaxDeleteLogicalDrive(const Addr& a) { return runEntry("fsaxDeleteLogicalDrive", a); }
Ret fsaxCreateLogicalDrive(const Addr& a, const LogicalDriveSpec& s) {
  return runEntry("fsaxCreateLogicalDrive", a, s);
}
Ret fsaxSetLogicalDriveName(const Addr& a, const char* n) { return runEntry("fsaxSetLogicalDriveName", a, n); }
// For an id of 7, numbers holds 7 first and the priority second.
Ret fsaxSetTaskPriority(const Addr& a, unsigned long id, EnumPriorityLevel p) {
  return runEntry("fsaxSetTaskPriority", a, id, p);
}
Ret fsaxAbortTask(const Addr& a, unsigned long id) { return runEntry("fsaxAbortTask", a, id); }
Ret fsaxSetStripeSize(const Addr& a, EnumStripeSize s) { return runEntry("fsaxSetStripeSize", a, s); }
// The record splits up the arguments: the address goes to addrs, the list to chunks and the
// priority to numbers.
Ret fsaxIncreaseLogicalDriveSize(const Addr& a, const std::vector<ChunkSpec>& c, EnumPriorityLevel p) {
  return runEntry("fsaxIncreaseLogicalDriveSize", a, c, p);
}
Ret fsaxModifyLogicalDrive(const Addr& a, const LogicalDriveSpec& s) {
  return runEntry("fsaxModifyLogicalDrive", a, s);
}
Ret fsaxCreateGlobalSpare(const Addr& a) { return runEntry("fsaxCreateGlobalSpare", a); }
Ret fsaxCreateDedicatedSpare(const Addr& a, const AddrCollection& c) {
  return runEntry("fsaxCreateDedicatedSpare", a, c);
}
Ret fsaxDeleteSpare(const Addr& a) { return runEntry("fsaxDeleteSpare", a); }
Ret fsaxRemoveDedicatedSpare(const Addr& a, const AddrCollection& c) {
  return runEntry("fsaxRemoveDedicatedSpare", a, c);
}
Ret fsaxSetDeviceState(const Addr& a, EnumPhysicalDeviceState s) { return runEntry("fsaxSetDeviceState", a, s); }
Ret fsaxIdentifyDevice(const Addr& a, EnumIdentifyOption o) { return runEntry("fsaxIdentifyDevice", a, o); }
Ret fsaxSetAlarmState(const Addr& a, EnumAlarmState s) { return runEntry("fsaxSetAlarmState", a, s); }
Ret fsaxSynchronizeLogicalDrive(const Addr& a, bool fix) { return runEntry("fsaxSynchronizeLogicalDrive", a, fix); }
Ret fsaxSetLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode r, EnumLogicalDriveCacheMode w) {
  return runEntry("fsaxSetLogicalDriveCache", a, r, w);
}
Ret fsaxSyncRescan(const Addr& a) { return runEntry("fsaxSyncRescan", a); }
Ret fsaxAsyncRescan(const Addr& a) { return runEntry("fsaxAsyncRescan", a); }
Ret fsaxSupportsMethod(const Addr& a, const char* n, bool& supported) {
  Ret r = runEntry("fsaxSupportsMethod", a, n);
  // Written on failure too. With nothing scripted the result is 0, so every method counts as
  // supported until a test queues a failure or sets noRoot.
  supported = r.getReturn() == 0;
  return r;
}
// The five values land in numbers in the order v1 to v5.
Ret fsaxInitializeLogicalDrive(const Addr& a, unsigned long v1, unsigned long v2, unsigned long v3, unsigned long v4,
                               unsigned long v5) {
  return runEntry("fsaxInitializeLogicalDrive", a, v1, v2, v3, v4, v5);
}
Ret fsaxStartBatteryCalibration(const Addr& a) { return runEntry("fsaxStartBatteryCalibration", a); }
Ret fsaxSetControllerDataScrubbing(const Addr& a, bool on) { return runEntry("fsaxSetControllerDataScrubbing", a, on); }
Ret fsaxSetControllerDataScrubbingRate(const Addr& a, EnumPriorityLevel p) {
  return runEntry("fsaxSetControllerDataScrubbingRate", a, p);
}
Ret fsaxSetControllerDataScrubbingRate2(const Addr& a, unsigned long days) {
  return runEntry("fsaxSetControllerDataScrubbingRate2", a, days);
}
Ret fsaxStartHardDriveTask(const Addr& a, EnumHardDriveTask t) { return runEntry("fsaxStartHardDriveTask", a, t); }
Ret fsaxRestartLogicalDriveMigration(const Addr& a) { return runEntry("fsaxRestartLogicalDriveMigration", a); }
// Fills three parts of the record: a in addrs, the members of c in collection and the name in
// texts.
Ret fsaxCreateDiskSet(const Addr& a, const AddrCollection& c, const char* n) {
  return runEntry("fsaxCreateDiskSet", a, c, n);
}
Ret fsaxAddDrivesToDiskSet(const Addr& a, const AddrCollection& c) { return runEntry("fsaxAddDrivesToDiskSet", a, c); }
Ret fsaxRemoveDrivesFromDiskSet(const Addr& a, const AddrCollection& c) {
  return runEntry("fsaxRemoveDrivesFromDiskSet", a, c);
}
Ret fsaxSetDiskSetOwnership(const Addr& a, EnumClusterState s) { return runEntry("fsaxSetDiskSetOwnership", a, s); }
Ret fsaxSetDiskSetName(const Addr& a, const char* n) { return runEntry("fsaxSetDiskSetName", a, n); }
Ret fsaxSetDiskSetSpareEnabled(const Addr& a, bool on) { return runEntry("fsaxSetDiskSetSpareEnabled", a, on); }
Ret fsaxDeleteArray(const Addr& a) { return runEntry("fsaxDeleteArray", a); }
Ret fsaxDeleteDiskSet(const Addr& a) { return runEntry("fsaxDeleteDiskSet", a); }
Ret fsaxDeleteAllArrays(const Addr& a) { return runEntry("fsaxDeleteAllArrays", a); }
Ret fsaxSetWriteCacheEnable(const Addr& a, bool on) { return runEntry("fsaxSetWriteCacheEnable", a, on); }
Ret fsaxInitializeHardDrive(const Addr& a) { return runEntry("fsaxInitializeHardDrive", a); }
Ret fsaxGetControllerLog(const Addr& a, EnumLogTypeRequest t, char* buffer, unsigned long& length) {
  EntryHold hold(fsaxfake::entryLock());
  Ret r = runEntry("fsaxGetControllerLog", a, t);
  // runEntry has already returned, but the lock held here guarantees that the last record is still
  // this call's.
  fsaxfake::state().calls.back().size = length;
  // Success delivers an empty log. A failure leaves buffer and length as they were, unlike the
  // event and task entries, which may set the length to 0.
  if (r.getReturn() == 0 && buffer && length > 0) {
    buffer[0] = 0;
    length = 0;
  }
  return r;
}
Ret fsaxClearControllerLog(const Addr& a, EnumLogTypeRequest t) { return runEntry("fsaxClearControllerLog", a, t); }
// The command is only recorded, so the caller's object comes back unchanged whatever the scripted
// result.
Ret fsaxScsiPassThru(const Addr& a, SCSICommand& c) {
  const SCSICommand& cc = c;
  return runEntry("fsaxScsiPassThru", a, cc);
}
Ret fsaxPauseResumeIO(const Addr& a, unsigned long v) { return runEntry("fsaxPauseResumeIO", a, v); }
Ret fsaxTestAllSpares(const Addr& a) { return runEntry("fsaxTestAllSpares", a); }
Ret fsaxDownHardDrive(const Addr& a, bool v) { return runEntry("fsaxDownHardDrive", a, v); }
Ret fsaxUpgradeControllerFirmware(const Addr& a, const char* f) {
  return runEntry("fsaxUpgradeControllerFirmware", a, f);
}
Ret fsaxSetCopybackEnabled(const Addr& a, bool on) { return runEntry("fsaxSetCopybackEnabled", a, on); }
Ret fsaxCreateCandidateSpare(const Addr& a) { return runEntry("fsaxCreateCandidateSpare", a); }
Ret fsaxSetLogicalDriveState(const Addr& a, EnumLogicalDeviceState s) {
  return runEntry("fsaxSetLogicalDriveState", a, s);
}
// Both addresses go to addrs, s at index 0 and t at index 1; the flag goes to numbers.
Ret fsaxCreateSnapshot(const Addr& s, const Addr& t, bool v) { return runEntry("fsaxCreateSnapshot", s, t, v); }
Ret fsaxRemoveSnapshot(const Addr& a) { return runEntry("fsaxRemoveSnapshot", a); }
Ret fsaxUpgradeControllerFirmware2(const Addr& a, const char* f) {
  return runEntry("fsaxUpgradeControllerFirmware2", a, f);
}
Ret fsaxIsControllerPaused(const Addr& a, bool& paused) {
  EntryHold hold(fsaxfake::entryLock());
  Ret r = runEntry("fsaxIsControllerPaused", a);
  // The answer is copied only on success, so a caller's initial value survives a scripted failure.
  if (r.getReturn() == 0) paused = fsaxfake::state().pausedAnswer;
  return r;
}
Ret fsaxStartDiskDiagnostic(const Addr& a, EnumDiskDiagType t) { return runEntry("fsaxStartDiskDiagnostic", a, t); }
Ret fsaxAbortDiskDiagnostic(const Addr& a) { return runEntry("fsaxAbortDiskDiagnostic", a); }
// The state argument is neither recorded nor written; a test can script only the result. The
// results entry below does the same.
Ret fsaxGetDiskDiagnosticProgress(const Addr& a, DISK_DIAGNOSTIC_STATE&) {
  return runEntry("fsaxGetDiskDiagnosticProgress", a);
}
Ret fsaxGetDiskDiagnosticResults(const Addr& a, DISK_DIAGNOSTIC_STATE&) {
  return runEntry("fsaxGetDiskDiagnosticResults", a);
}
Ret fsaxStartControllerDiagnostic(const Addr& a, EnumAdapterDiagType t) {
  return runEntry("fsaxStartControllerDiagnostic", a, t);
}
