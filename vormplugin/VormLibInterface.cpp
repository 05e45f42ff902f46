// Loading and calling the vendor library.
#include "VormLibInterface.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <new>
#include <vector>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "hwio/keep_loaded.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// A failure that took this long inside the library was its time-out, not an
// answer.
constexpr int64_t kNoAnswerMs = 1000;
// A reply this young is what the adapter's latest poll read.
constexpr int64_t kFreshMs = 10000;
// The poll threads' period, and the longest back-off.
constexpr int64_t kFirstBackOffMs = 10000, kBackOffCapMs = 60000;

// A call that took this long came from a slow adapter (or one that does not
// answer), and how long such an adapter's next call gives way to the others
// after one of theirs came out.
constexpr int64_t kSlowCallMs = 100, kGiveWayMs = 50;

// The library's turn. Calls go in in the order they came, but a slow
// adapter's gives way to the other adapters' (waiting, or just out and
// likely to come again): the library takes one call at a time, and a
// healthy adapter's poll, one call after another, must not wait for a slow
// call before each of its own.
struct Turn {
  TLX::Threading::Native_OS::CRdWrtLock lock;
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
  // Tickets by kind: [0] the other adapters', [1] slow adapters'.
  uint64_t next[2] = {0, 0}, serving[2] = {0, 0};
  int64_t lastOut = 0;  // when a call of the others came out
  // When the call in the library went in; 0 while none is in.
  std::atomic<int64_t> since{0};

  void Enter(bool slow) {
    {
      std::unique_lock<std::mutex> lk(mu);
      const int kind = slow ? 1 : 0;
      const uint64_t mine = next[kind]++;
      for (;;) {
        int64_t until = -1;
        if (!busy && serving[kind] == mine) {
          if (!slow) break;
          const bool othersWait = next[0] != serving[0];
          const int64_t free = lastOut + kGiveWayMs;
          if (!othersWait && (lastOut == 0 || hwio::steady_ms() >= free)) break;
          if (!othersWait) until = free;
        }
        hwio::cv_wait(&cv, &lk, until);
      }
      busy = true;
    }
    lock.WriteLock(-1);
    since = std::max<int64_t>(1, hwio::steady_ms());
  }
  void Leave(bool slow) {
    since = 0;
    lock.WriteUnlock();
    {
      std::lock_guard<std::mutex> lk(mu);
      busy = false;
      ++serving[slow ? 1 : 0];
      if (!slow) lastOut = std::max<int64_t>(1, hwio::steady_ms());
    }
    hwio::cv_notify(&cv);
  }
};

// A read's key and reply area when the command only reads (its reply may
// stand in for a later one); false for everything else.
bool Rereadable(int code, int adapter, int param1, int param2, int length, void* data, std::string& key,
                uint8_t*& reply, size_t& bytes) {
  if (data == nullptr) return false;
  uint32_t words[13] = {uint32_t(code), uint32_t(adapter), uint32_t(param1), uint32_t(param2), uint32_t(length)};
  size_t n = 5;
  switch (code) {
    case VORM_GETSET_INITIATOR_ID:
    case VORM_GETSET_FAST_INIT:
      if (param1 != 0) return false;
      break;
    case VORM_PATROL_READ_OPERATION:
      if (param1 != 0 && param1 != 2 && param1 != 6) return false;
      break;
    case VORM_ISSUE_VORMLIB_PASSTHRU: {
      VormRawCommand& raw = *static_cast<VormRawCommand*>(data);
      // Drive pages, battery records and the bad-block table. Not the NVRAM
      // log: its reader goes by the entries it has seen.
      const bool read = raw.direction == 1 && raw.data != nullptr && raw.dataLength > 0 &&
                        ((raw.command == 200 && (raw.subCommand == 5 || raw.subCommand == 112)) ||
                         (raw.command == 164 && raw.subCommand == 64 && raw.params[0] == 3));
      if (!read) return false;
      words[n++] = raw.command;
      words[n++] = raw.subCommand;
      for (uint32_t p : raw.params) words[n++] = p;
      words[n++] = raw.dataLength;
      key.assign(reinterpret_cast<const char*>(words), n * sizeof(words[0]));
      reply = static_cast<uint8_t*>(raw.data);
      bytes = raw.dataLength;
      return true;
    }
    case VORM_READ_CONFIG:
    case VORM_GET_DRIVE_TYPE:
    case VORM_GET_DRIVE_SIZE:
    case VORM_CLUSTER_STATE:
    case VORM_GET_INIT_PROG:
    case VORM_GET_CONSISTANCY_PROG:
    case VORM_GET_REBUILD_PROG:
    case VORM_PHY_DRIVE_INFO:
    case VORM_MPT_CHANNEL_PROPERTIES:
    case VORM_GET_ALARM_STATE:
    case VORM_GET_RECONST_PROG:
    case VORM_GET_CHANNEL_NUMBER:
    case VORM_INQUIRY:
    case VORM_ENCLOSURE_STATUS:
    case VORM_GET_LOGICAL_DRV_INFO:
    case VORM_GET_PREDICT_FAIL_MAP:
    case VORM_CLUSTER_DRIVE_FLAGS:
    case VORM_GET_CHANNEL_TYPE:
    case VORM_DEDICATED_SPARE_QUERY:
    case VORM_GET_ARRAY_INFO:
    case VORM_GET_SCSI_RATE:
    case VORM_GET_PCI_INFORMATION:
    case VORM_GET_EXTENDED_ADAPTER_INFO:
    case VORM_GET_TARGET_SPEED:
    case VORM_GET_MAX_ADAPTER_SPEED:
    case VORM_GET_CONTROLLER_ACTIVITY_INFO:
    case VORM_GET_DRIVE_MAP_INFO:
    case VORM_GET_BGI_PROGRESS:
    case VORM_REBUILD_ERROR_TABLE:
    case VORM_GET_BATTERY_INFO:
    case VORM_COMMAND_7E: break;
    default: return false;
  }
  if (length <= 0) return false;
  key.assign(reinterpret_cast<const char*>(words), n * sizeof(words[0]));
  reply = static_cast<uint8_t*>(data);
  bytes = size_t(length);
  return true;
}

}  // namespace

namespace {
// Calls that released objects left with the library, process-wide: a new
// object's start waits for them, so that the library is never entered by two
// calls at once. Never destroyed (a call left behind may come back while the
// process exits), and in the library's own storage, not on the heap: an
// unloaded library leaves nothing behind.
alignas(std::mutex) unsigned char g_LeftCallsLockSpace[sizeof(std::mutex)];
alignas(std::condition_variable) unsigned char g_LeftCallsEndedSpace[sizeof(std::condition_variable)];
std::mutex* const g_LeftCallsLock = new (g_LeftCallsLockSpace) std::mutex;
std::condition_variable* const g_LeftCallsEnded = new (g_LeftCallsEndedSpace) std::condition_variable;
int g_LeftCalls = 0;
}  // namespace

namespace {
// A read's reply as it came. Of this unit alone, so that nothing made of it
// is exported with the library.
struct KeptReply {
  std::vector<uint8_t> bytes;
  int64_t at = 0;  // when it came
};
}  // namespace

struct VormLibInterface::Gate {
  Turn turn;
  // Set by the destructor of an object with calls still inside; each of them
  // is then one of g_LeftCalls.
  bool left = false;
  PFN_VormLibCommand command = nullptr;
  PFN_PollVormLib poll = nullptr;
  // Calls of this object inside the library or waiting for its turn.
  int inside = 0;
  // By adapter: how long its calls have held the library.
  std::atomic<int64_t> held[64] = {};
  // By adapter: how long its latest call held the library.
  std::atomic<int64_t> lastTook[64] = {};
  // The latest reply of every read that succeeded (see Rereadable), for a
  // caller that may not wait for its own.
  std::mutex replyLock;
  std::map<std::string, KeptReply> replies;

  void Keep(const std::string& key, const uint8_t* reply, size_t bytes) {
    std::lock_guard<std::mutex> lock(replyLock);
    KeptReply& r = replies[key];
    r.bytes.assign(reply, reply + bytes);
    r.at = hwio::steady_ms();
  }
  // The kept reply, when there is one no older than `ageMs` (-1: any).
  bool Kept(const std::string& key, uint8_t* reply, size_t bytes, int64_t ageMs = -1) {
    std::lock_guard<std::mutex> lock(replyLock);
    auto it = replies.find(key);
    if (it == replies.end() || it->second.bytes.size() != bytes) return false;
    if (ageMs >= 0 && hwio::steady_ms() - it->second.at > ageMs) return false;
    memcpy(reply, it->second.bytes.data(), bytes);
    return true;
  }
};

namespace {

// One call as the line carries it, on copies of the caller's data: the
// caller takes the reply back only when it waited for it.
class VormCall : public reqline::Request {
 public:
  std::shared_ptr<VormLibInterface::Gate> gate;
  int code = 0, adapter = 0, param1 = 0, param2 = 0, length = 0;
  bool poll = false;
  // The data buffer (a record, for the raw and pass-through commands), and
  // the data area its pointer field names: a place of the buffer itself
  // (`insideAt`) or an area of the caller's (`area`).
  std::vector<uint8_t> data, area;
  long pointerAt = -1, insideAt = -1;
  std::function<int(const VormLibInterface::Call&)> steps;
  std::string key;  // a read whose reply is kept, from `area` when it has one
  // Asked by a caller that waits only a while (a host read): it never gives
  // way, its wait being bounded already.
  bool hurried = false;
  int status = 0xFF;

  int Send() override {
    {
      std::lock_guard<std::mutex> lock(*g_LeftCallsLock);
      ++gate->inside;
    }
    Turn& turn = gate->turn;
    const bool slow = !hurried && adapter >= 0 && adapter < 64 && gate->lastTook[adapter] >= kSlowCallMs;
    turn.Enter(slow);
    const int64_t start = hwio::steady_ms();
    uint8_t* buffer = data.empty() ? nullptr : data.data();
    if (pointerAt >= 0) {
      uint8_t* to = insideAt >= 0 ? buffer + insideAt : area.empty() ? nullptr : area.data();
      memcpy(buffer + pointerAt, &to, sizeof(to));
    }
    if (steps) {
      const std::shared_ptr<VormLibInterface::Gate> g = gate;
      const int a = adapter;
      status = steps([g, a](int c, int p1, int p2, int n, void* d) { return g->command(c, a, p1, p2, n, d) & 0xFF; });
    } else if (poll) {
      status = gate->poll(adapter, buffer) & 0xFF;
    } else {
      status = gate->command(code, adapter, param1, param2, length, buffer) & 0xFF;
    }
    const int64_t took = hwio::steady_ms() - start;
    turn.Leave(slow);
    if (adapter >= 0 && adapter < 64) {
      gate->held[adapter] += took;
      gate->lastTook[adapter] = took;
    }
    if (status == 0 && !key.empty()) {
      const std::vector<uint8_t>& reply = area.empty() ? data : area;
      gate->Keep(key, reply.data(), reply.size());
    }
    {
      std::lock_guard<std::mutex> lock(*g_LeftCallsLock);
      --gate->inside;
      if (gate->left && --g_LeftCalls == 0) hwio::cv_notify(g_LeftCallsEnded);
    }
    if (status != 0 && took >= kNoAnswerMs) {
      errno = ETIMEDOUT;
      return -1;
    }
    return status;
  }

  // Copies of the caller's buffer and of the area its pointer names.
  void Take(void* buffer, size_t bytes, long pointer, size_t areaBytes) {
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    data.assign(b, b + bytes);
    pointerAt = pointer;
    if (pointer < 0) return;
    const uint8_t* to = nullptr;
    memcpy(&to, b + pointer, sizeof(to));
    if (to != nullptr && to >= b && to < b + bytes)
      insideAt = to - b;
    else if (to != nullptr && areaBytes > 0)
      area.assign(to, to + areaBytes);
  }
  // The answer into the caller's buffer and area; its pointer stays.
  void Give(void* buffer) const {
    uint8_t* b = static_cast<uint8_t*>(buffer);
    uint8_t* to = nullptr;
    if (pointerAt >= 0) memcpy(&to, b + pointerAt, sizeof(to));
    memcpy(b, data.data(), data.size());
    if (pointerAt < 0) return;
    memcpy(b + pointerAt, &to, sizeof(to));
    if (insideAt < 0 && to != nullptr && !area.empty()) memcpy(to, area.data(), area.size());
  }
};

reqline::Rules VormRules() {
  reqline::Rules r;
  r.noAnswerMs = kNoAnswerMs;
  r.firstBackOffMs = kFirstBackOffMs;
  r.longestBackOffMs = kBackOffCapMs;
  return r;
}

// Real time: a simulated clock moved on by a test is no call that waited.
int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

thread_local unsigned t_Failures = 0;
// The last call of this thread was answered with a kept reply.
thread_local bool t_Kept = false;
thread_local int t_Prober = -1;
// Under a Hurry: its budget, the adapters whose calls were not answered in
// time, and how long each adapter's calls have waited for their answers.
thread_local int64_t t_Hurry = -1;
thread_local uint64_t t_GaveUp = 0;
thread_local int64_t t_Waited[64];

bool GaveUp(int adapter) { return t_Hurry >= 0 && adapter >= 0 && adapter < 64 && ((t_GaveUp >> adapter) & 1) != 0; }

// What is left of the adapter's budget under a Hurry (-1: no Hurry).
int64_t Budget(int adapter) {
  if (t_Hurry < 0 || adapter < 0 || adapter >= 64) return -1;
  return std::max<int64_t>(0, t_Hurry - t_Waited[adapter]);
}

}  // namespace

VormLibInterface::VormLibInterface() : m_Gate(std::make_shared<Gate>()), m_LibLock(m_Gate->turn.lock) {}

VormLibInterface::~VormLibInterface() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(m_LinesLock);
    m_Lines.clear();
  }
  // A call left with the library comes back into it.
  bool inside = false;
  {
    std::lock_guard<std::mutex> lock(*g_LeftCallsLock);
    inside = m_Gate->inside != 0;
    if (inside) {
      m_Gate->left = true;
      g_LeftCalls += m_Gate->inside;
    }
  }
  if (IsLoaded() && (inside || reqline::LeftWithDriver() != 0) && VormLibCommand != nullptr)
    hwio::keep_loaded(reinterpret_cast<const void*>(VormLibCommand));
  VormLibCommand = nullptr;
  InitVormLib = nullptr;
  PollVormLib = nullptr;
  GetDllVersion = nullptr;
  if (IsLoaded()) Unload();
}

int VormLibInterface::Initialize() {
  if (m_LibLock.Init() != 1) return 13;
  try {
    if (Load("libvormlib.so") != 1) {
      TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "Initialize: load of libvormlib.so failed: %s",
                 GetErrorLog());
      return 24;
    }
  } catch (...) {
    return 24;
  }
  PFN_InitVormLib init = nullptr;
  PFN_VormLibCommand command = nullptr;
  PFN_PollVormLib poll = nullptr;
  PFN_GetDllVersion version = nullptr;
  try {
    if (GetFunction("InitVormLib", init) != 1 || GetFunction("VormLibCommand", command) != 1 ||
        GetFunction("PollVormLib", poll) != 1 || GetFunction("GetDllVersion", version) != 1) {
      TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "Initialize: libvormlib.so lacks an entry point");
      Unload();
      return 25;
    }
  } catch (...) {
    if (IsLoaded()) Unload();
    return 25;
  }
  InitVormLib = init;
  VormLibCommand = command;
  PollVormLib = poll;
  GetDllVersion = version;
  m_Gate->command = command;
  m_Gate->poll = poll;
  return 0;
}

void VormLibInterface::WaitForLeftCalls() {
  std::unique_lock<std::mutex> lock(*g_LeftCallsLock);
  while (g_LeftCalls != 0) hwio::cv_wait(g_LeftCallsEnded, &lock, -1);
}

unsigned VormLibInterface::Failures() { return t_Failures + SpyFailures(); }

unsigned VormLibInterface::VendorFailures() { return t_Failures; }

void VormLibInterface::CountFailure() { ++t_Failures; }

VormLibInterface::Patient::Patient(VormLibInterface& api, int adapter)
    : m_API(api), m_Counted(adapter >= 0 && adapter < 64), m_WasProber(t_Prober) {
  if (m_Counted) {
    t_Prober = adapter;
    m_API.m_Probers |= uint64_t(1) << adapter;
  }
}

VormLibInterface::Patient::~Patient() {
  if (m_Counted) m_API.m_Probers &= ~(uint64_t(1) << t_Prober);
  t_Prober = m_WasProber;
}

VormLibInterface::Hurry::Hurry(int64_t budgetMs) {
  t_Hurry = budgetMs;
  t_GaveUp = 0;
  for (int64_t& w : t_Waited) w = 0;
}

VormLibInterface::Hurry::~Hurry() {
  t_Hurry = -1;
  t_GaveUp = 0;
}

bool VormLibInterface::GaveUpOn(int adapter) { return GaveUp(adapter); }

void VormLibInterface::Stop() {
  m_Stopped = true;
  std::vector<reqline::Line*> lines;
  {
    std::lock_guard<std::mutex> lock(m_LinesLock);
    for (auto& l : m_Lines) lines.push_back(l.second.get());
  }
  // A call with the library is left to come back on its own.
  for (reqline::Line* l : lines) l->Close();
}

reqline::Line& VormLibInterface::LineOf(int adapter) {
  std::lock_guard<std::mutex> lock(m_LinesLock);
  std::unique_ptr<reqline::Line>& line = m_Lines[adapter];
  if (!line) line.reset(new reqline::Line("vormlib adapter " + std::to_string(adapter), VormRules()));
  return *line;
}

int VormLibInterface::Silenced(int adapter, reqline::Line& line) {
  if (!line.Silent()) return -1;
  // Once the back-off has passed, the adapter's own poll thread asks it
  // again, a thread that holds nothing anyone else waits for.
  const bool probed = adapter >= 0 && adapter < 64 && ((m_Probers >> adapter) & 1) != 0;
  if (t_Prober == adapter || !probed) return -1;
  std::lock_guard<std::mutex> lock(m_LinesLock);
  auto it = m_SilentStatus.find(adapter);
  return it == m_SilentStatus.end() ? 0xFF : it->second;
}

int VormLibInterface::Carry(int adapter, const std::shared_ptr<reqline::Request>& call, bool& answered) {
  answered = false;
  if (m_Stopped) return 0xFF;
  if (GaveUp(adapter)) return kLibraryHeld;
  // Nor does it queue a call behind one that has held the library longer
  // than its budget already (another adapter's that does not answer).
  const int64_t inside = m_Gate->turn.since;
  if (t_Hurry >= 0 && adapter >= 0 && adapter < 64 && inside != 0 && hwio::steady_ms() - inside >= t_Hurry) {
    t_GaveUp |= uint64_t(1) << adapter;
    return kLibraryHeld;
  }
  reqline::Line& line = LineOf(adapter);
  const int silenced = Silenced(adapter, line);
  if (silenced >= 0) return silenced;
  VormCall& c = static_cast<VormCall&>(*call);
  const int64_t asked = hwio::steady_ms();
  const std::pair<int64_t, int64_t> when(asked, RealMs());
  const bool prober = t_Prober == adapter;
  {
    std::lock_guard<std::mutex> lock(m_LinesLock);
    m_Asked[adapter].insert(when);
    if (prober) m_ProberCalled[adapter] = when;
  }
  const int64_t budget = Budget(adapter);
  reqline::Outcome outcome = reqline::Outcome::NotYet;
  if (budget != 0) {
    const reqline::Patience hurry(budget);
    outcome = line.Ask(call, -1);
  }
  {
    std::lock_guard<std::mutex> lock(m_LinesLock);
    std::multiset<std::pair<int64_t, int64_t>>& mine = m_Asked[adapter];
    mine.erase(mine.find(when));
    if (prober) m_ProberCalled[adapter] = std::make_pair(hwio::steady_ms(), RealMs());
  }
  if (budget > 0) t_Waited[adapter] += hwio::steady_ms() - asked;
  switch (outcome) {
    case reqline::Outcome::Answered: {
      answered = true;
      if (call->rc < 0) {
        std::lock_guard<std::mutex> lock(m_LinesLock);
        m_SilentStatus[adapter] = c.status;
      }
      return c.status;
    }
    case reqline::Outcome::NotYet:
      if (t_Hurry >= 0 && adapter >= 0 && adapter < 64) t_GaveUp |= uint64_t(1) << adapter;
      return m_Stopped ? 0xFF : kLibraryHeld;
    case reqline::Outcome::Silent: {
      std::lock_guard<std::mutex> lock(m_LinesLock);
      auto it = m_SilentStatus.find(adapter);
      return it == m_SilentStatus.end() ? 0xFF : it->second;
    }
    case reqline::Outcome::Closed: break;
  }
  return 0xFF;
}

int64_t VormLibInterface::WaitingMs(int adapter) {
  std::lock_guard<std::mutex> lock(m_LinesLock);
  auto it = m_Asked.find(adapter);
  if (it == m_Asked.end() || it->second.empty()) return 0;
  const std::pair<int64_t, int64_t>& oldest = *it->second.begin();
  return std::min(hwio::steady_ms() - oldest.first, RealMs() - oldest.second);
}

int64_t VormLibInterface::PollOutsideMs(int adapter, int64_t sinceMs, int64_t sinceRealMs) {
  std::lock_guard<std::mutex> lock(m_LinesLock);
  auto asked = m_Asked.find(adapter);
  if (asked != m_Asked.end() && !asked->second.empty()) return 0;
  std::pair<int64_t, int64_t> last(sinceMs, sinceRealMs);
  auto it = m_ProberCalled.find(adapter);
  if (it != m_ProberCalled.end()) last = std::max(last, it->second);
  return std::min(hwio::steady_ms() - std::max(last.first, sinceMs), RealMs() - std::max(last.second, sinceRealMs));
}

int64_t VormLibInterface::HeldMs(int adapter) const {
  return adapter >= 0 && adapter < 64 ? m_Gate->held[adapter].load() : 0;
}

int VormLibInterface::Command(int code, int adapter, int param1, int param2, int length, void* data) {
  t_Kept = false;
  if (VormLibCommand == nullptr) return 0xFF;
  auto call = std::make_shared<VormCall>();
  call->gate = m_Gate;
  call->code = code;
  call->adapter = adapter;
  call->param1 = param1;
  call->param2 = param2;
  call->length = length;
  if (data != nullptr && code == VORM_ISSUE_VORMLIB_PASSTHRU) {
    const VormRawCommand& record = *static_cast<const VormRawCommand*>(data);
    call->Take(data, sizeof(record), offsetof(VormRawCommand, data), record.dataLength);
  } else if (data != nullptr && code == VORM_BREVIX_SCSI_PASSTHRU && size_t(length) >= sizeof(VormScsiPassThru)) {
    const VormScsiPassThru& block = *static_cast<const VormScsiPassThru*>(data);
    call->Take(data, size_t(length), offsetof(VormScsiPassThru, data), block.dataLength);
  } else if (data != nullptr && length > 0) {
    call->Take(data, size_t(length), -1, 0);
  }
  uint8_t* reply = nullptr;
  size_t bytes = 0;
  const bool read = Rereadable(code, adapter, param1, param2, length, data, call->key, reply, bytes);
  if (!read) call->key.clear();
  // A caller that may not wait (a host read) takes what the adapter's last
  // poll read, and waits for no call that has held the library that long.
  const int64_t patience = reqline::Patience::Current();
  call->hurried = patience >= 0;
  if (patience >= 0 && read && m_Gate->Kept(call->key, reply, bytes, kFreshMs)) return 0;
  // Nor behind a call of an adapter whose last call took longer than it may
  // wait: no answer would come in time, and a command that reads the
  // adapter again and again would wait out its bound once a call.
  const int64_t held = m_Gate->turn.since;
  const bool late =
      patience >= 0 && adapter >= 0 && adapter < 64 && m_Gate->lastTook[adapter] >= patience && LineOf(adapter).Busy();
  bool answered = false;
  int status = late || (patience >= 0 && held != 0 && hwio::steady_ms() - held >= patience)
                   ? kLibraryHeld
                   : Carry(adapter, call, answered);
  if (answered) {
    if (data != nullptr && !call->data.empty()) call->Give(data);
  } else if (status == kLibraryHeld && read && m_Gate->Kept(call->key, reply, bytes)) {
    t_Kept = true;
    ++t_Failures;
    return 0;
  }
  if (status != 0 && status != VORM_STATUS_NO_DEVICE && status != VORM_STATUS_BUSY) ++t_Failures;
  return status;
}

int VormLibInterface::Ask(int code, int adapter, int param1, int param2, int length, void* data) {
  const unsigned failures = t_Failures;
  const int status = Command(code, adapter, param1, param2, length, data);
  // A status that is the answer does not count; no answer at all does.
  t_Failures = failures;
  if (t_Kept || (status != 0 && (status == kLibraryHeld || m_Stopped || LineOf(adapter).Silent()))) ++t_Failures;
  return status;
}

int VormLibInterface::Poll(int adapter, VormNotification& notification) {
  memset(&notification, 0, sizeof(notification));
  if (PollVormLib == nullptr) return 0xFF;
  auto call = std::make_shared<VormCall>();
  call->gate = m_Gate;
  call->adapter = adapter;
  call->poll = true;
  call->data.assign(sizeof(notification), 0);
  bool answered = false;
  const int status = Carry(adapter, call, answered);
  if (answered) memcpy(&notification, call->data.data(), sizeof(notification));
  return status;
}

int VormLibInterface::Steps(int adapter, std::function<int(const Call&)> steps) {
  if (VormLibCommand == nullptr) return 0xFF;
  auto call = std::make_shared<VormCall>();
  call->gate = m_Gate;
  call->adapter = adapter;
  call->steps = std::move(steps);
  bool answered = false;
  const int status = Carry(adapter, call, answered);
  if (status != 0 && status != VORM_STATUS_NO_DEVICE && status != VORM_STATUS_BUSY) ++t_Failures;
  return status;
}

}  // namespace NAMESPACE_DWYVormLib
