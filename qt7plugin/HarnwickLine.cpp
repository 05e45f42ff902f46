// The QT7 controllers' request lines: the frame conversion for a 64-bit
// kernel, the requests that only read, and the answers kept for a read
// (HarnwickLine.h). The rule of the line itself is platform/reqline's.
#include "HarnwickLine.h"

#include <strings.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "qt7plugin/hw3xx.h"
#include "reqline/line.h"

namespace NAMESPACE_piYQT7 {

using namespace qt7drv;

namespace {

// Requests 0x4005 and 0x4111 go in the wide layout when the kernel is 64-bit.
bool IsApi32_Call_Drv64() {
  struct utsname u;
  return hwio::uname(&u) == 0 && strcasecmp(u.machine, "x86_64") == 0;
}

void Thunk32To64(unsigned long code, const void* in, void* out) {
  if (code == kReqController) {
    const auto& a = *static_cast<const ControllerFrame*>(in);
    auto& b = *static_cast<ControllerFrame64*>(out);
    std::memset(&b, 0, sizeof b);
    b.index = a.index;
    b.size = a.size;
  } else {
    const auto& a = *static_cast<const ErrorLogFrame*>(in);
    auto& b = *static_cast<ErrorLogFrame64*>(out);
    std::memset(&b, 0, sizeof b);
    b.word = a.word;
    b.page = a.page;
  }
}

void Thunk64To32(unsigned long code, const void* in, void* out) {
  if (code == kReqController) {
    const auto& b = *static_cast<const ControllerFrame64*>(in);
    auto& a = *static_cast<ControllerFrame*>(out);
    a.index = b.index;
    a.size = b.size == sizeof(ControllerRecord64) ? uint32_t(sizeof(ControllerRecord)) : b.size;
    ControllerRecord& r = a.record;
    const ControllerRecord64& x = b.record;
    for (int i = 0; i < 4; ++i) r.lead[i] = uint32_t(x.lead[i]);
    for (int i = 0; i < 4; ++i) r.base[i] = x.base[i];
    r.base[4] = uint32_t(x.base4);
    r.channels = x.channels;
    std::memcpy(r.identify, x.identify, sizeof r.identify);
    std::memcpy(r.present, x.present, sizeof r.present);
    r.count4168 = x.count4168;
    std::memcpy(r.info, x.info, sizeof r.info);
    r.word4192 = x.word4192;
    r.word4196 = x.word4196;
    r.half4200 = x.half4200;
    r.byte4202 = x.byte4202;
  } else {
    const auto& b = *static_cast<const ErrorLogFrame64*>(in);
    auto& a = *static_cast<ErrorLogFrame*>(out);
    a.word = b.word;
    a.page = b.page;
    ErrorLogPage& p = a.data;
    const ErrorLogPage64& q = b.data;
    std::memset(&p, 0, sizeof p);
    p.h0 = q.h0;
    p.h2 = q.h2;
    p.w4 = q.w4;
    p.w8 = q.w8;
    p.w12 = q.w12;
    p.h16 = q.h16;
    for (int i = 0; i < kLogEntries; ++i) {
      p.entry[i].w0 = uint32_t(q.entry[i].w0);
      p.entry[i].w1 = uint32_t(q.entry[i].w1);
      p.entry[i].h = q.entry[i].h;
      p.entry[i].b0 = q.entry[i].b0;
      p.entry[i].b1 = q.entry[i].b1;
    }
  }
}

// A read given up on waits no longer than this where no path says.
constexpr int64_t kReadWaitMs = 500;
// A late answer serves its read without asking again for this long: long
// enough for a controller that answers each request late to be read whole,
// one request at a time.
constexpr int64_t kLateAnswerKeptMs = 30000;

// The last answer to each read of one controller (code and request bytes).
struct Answers {
  struct Answer {
    std::vector<unsigned char> frame;
    int64_t at = 0;
    bool late = false;
  };
  std::mutex mu;
  std::map<std::string, Answer> byRead;

  void Keep(const std::string& read, const std::vector<unsigned char>& frame, bool late) {
    std::lock_guard<std::mutex> lock(mu);
    byRead[read] = Answer{frame, hwio::steady_ms(), late};
  }
  bool Find(const std::string& read, Answer& out) {
    std::lock_guard<std::mutex> lock(mu);
    const auto it = byRead.find(read);
    if (it == byRead.end()) return false;
    out = it->second;
    return true;
  }
};

// One request on its own copy of the frame. Its late answer may come after
// the unload: it holds what it writes to.
class FrameRequest final : public reqline::Request {
 public:
  FrameRequest(int fd, unsigned long code, const void* frame, size_t size, std::shared_ptr<Answers> kept,
               std::string read)
      : m_Fd(fd),
        m_Code(code),
        m_Frame(static_cast<const unsigned char*>(frame), static_cast<const unsigned char*>(frame) + size),
        m_Kept(std::move(kept)),
        m_Read(std::move(read)) {}

  int Send() override { return HarnwickIoControl(m_Fd, m_Code, m_Frame.data()); }
  void Late(int rc, int) override {
    if (rc == 0 && m_Kept) m_Kept->Keep(m_Read, m_Frame, true);
  }
  const std::vector<unsigned char>& Frame() const { return m_Frame; }

 private:
  int m_Fd;
  unsigned long m_Code;
  std::vector<unsigned char> m_Frame;
  std::shared_ptr<Answers> m_Kept;
  std::string m_Read;
};

struct Controllers;
// Made at the first use and freed at the unload, so that an unloaded library
// leaves nothing on the heap; a line's thread left with the driver holds
// nothing of it (its request keeps its own answers).
std::mutex g_TableLock;
Controllers* g_Table = nullptr;

struct Controllers {
  std::mutex mu;
  std::shared_ptr<reqline::Line> line[2];
  std::shared_ptr<Answers> kept[2] = {std::make_shared<Answers>(), std::make_shared<Answers>()};
  std::atomic<unsigned> unanswered[2] = {{0}, {0}};

  static Controllers& Get() {
    std::lock_guard<std::mutex> lock(g_TableLock);
    if (g_Table == nullptr) g_Table = new Controllers;
    return *g_Table;
  }
  // The controller's line (a new one after the unload closed the last).
  std::shared_ptr<reqline::Line> Line(int c, std::shared_ptr<Answers>& answers) {
    std::lock_guard<std::mutex> lock(mu);
    if (!line[c]) line[c] = std::make_shared<reqline::Line>("hw3xx controller " + std::to_string(c));
    answers = kept[c];
    return line[c];
  }
  void CloseAll() {
    std::shared_ptr<reqline::Line> closing[2];
    {
      std::lock_guard<std::mutex> lock(mu);
      for (int c = 0; c < 2; ++c) {
        closing[c] = std::move(line[c]);
        // The next start reads afresh.
        kept[c] = std::make_shared<Answers>();
      }
    }
    for (auto& l : closing)
      if (l) l->Close();
  }
};

// The library's unload, when no plug-in ended first: no idle line's thread
// may stay in its code.
struct LinesAtUnload {
  ~LinesAtUnload() {
    Controllers* table = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_TableLock);
      std::swap(table, g_Table);
    }
    if (table == nullptr) return;
    table->CloseAll();
    delete table;
  }
} g_LinesAtUnload;

thread_local ControllerWait* t_wait __attribute__((tls_model("initial-exec"))) = nullptr;

int FromAnswer(const Answers::Answer& a, void* frame, size_t size) {
  std::memcpy(frame, a.frame.data(), std::min(size, a.frame.size()));
  errno = 0;
  return 0;
}

}  // namespace

int HarnwickIoControl(int fd, unsigned long code, void* frame) {
  if (fd == -1) return 0;
  if ((code == kReqController || code == kReqErrorLogPage) && IsApi32_Call_Drv64()) {
    union {
      ControllerFrame64 c;
      ErrorLogFrame64 e;
    } wide;
    Thunk32To64(code, frame, &wide);
    int r = hwio::ioctl(fd, code, &wide);
    if (r == 0) Thunk64To32(code, &wide, frame);
    return r;
  }
  return hwio::ioctl(fd, code, frame);
}

bool IsRead(unsigned long code) {
  switch (code) {
    case kReqVersion:
    case kReqNumArrays:
    case kReqNumControllers:
    case kReqArrays:
    case kReqController:
    case kReqDiskBlocks:
    case kReqNumDiskBlocks:
    case kReqArrayStatus:
    case kReqChannelThresholdGet:
    case kReqOrigChannelCountGet:
    case kReqMaintLengthGet:
    case kReqEventCount:
    case kReqSmartStatus:
    case kReqCloudbankType:
    case kReqSmartCheckGet:
    case kReqSyncRateGet:
    case kReqRebuildRateGet:
    case kReqExpanRateGet:
    case kReqWriteCacheGet:
    case kReqHotSparesGet:
    case kReqHotSwapGet:
    case kReqAlarmGet:
    case kReqReadThresholdGet:
    case kReqWriteThresholdGet:
    case kReqSubmitThresholdGet:
    case kReqWriteModeGet:
    case kReqBatteryModule:
    case kReqBatteryPack:
    case kReqChargeStatus:
    case kReqChargeCycle:
    case kReqBatteryTemperature:
    case kReqBatteryVoltage:
    case kReqDimmSize:
    case kReqBusy:
    case kReqHardwareType:
    case kReqErrorLogPage: return true;
    default: return false;
  }
}

int AskController(int c, int fd, unsigned long code, void* frame) {
  Controllers& table = Controllers::Get();
  std::shared_ptr<Answers> kept;
  const std::shared_ptr<reqline::Line> line = table.Line(c, kept);
  const size_t size = frame_size(code);
  const bool read = IsRead(code);
  std::string key;
  Answers::Answer last;
  bool known = false;
  if (read) {
    key.assign(reinterpret_cast<const char*>(&code), sizeof code);
    key.append(static_cast<const char*>(frame), size);
    known = kept->Find(key, last);
    // Busy with another request: the last answer, or none now.
    if (line->Busy()) {
      if (known) return FromAnswer(last, frame, size);
      table.unanswered[c].fetch_add(1);
      errno = ETIMEDOUT;
      return -1;
    }
    if (known && last.late && hwio::steady_ms() - last.at < kLateAnswerKeptMs) return FromAnswer(last, frame, size);
  }
  auto request = std::make_shared<FrameRequest>(fd, code, frame, size, read ? kept : nullptr, key);
  int64_t wait = -1;
  if (read) {
    wait = ControllerWait::Left(c);
    if (wait < 0) wait = kReadWaitMs;
  }
  const int64_t begin = hwio::steady_ms();
  const reqline::Outcome outcome = line->Ask(request, wait);
  if (read) ControllerWait::Spent(c, hwio::steady_ms() - begin);
  switch (outcome) {
    case reqline::Outcome::Answered:
      if (read && request->rc == 0) kept->Keep(key, request->Frame(), false);
      std::memcpy(frame, request->Frame().data(), size);
      errno = request->err;
      return request->rc;
    case reqline::Outcome::NotYet:
      // No thread to carry it: asked on this one.
      if (request->err != ETIMEDOUT) return HarnwickIoControl(fd, code, frame);
      if (read && known) return FromAnswer(last, frame, size);
      if (read) table.unanswered[c].fetch_add(1);
      errno = ETIMEDOUT;
      return -1;
    default:
      if (read) table.unanswered[c].fetch_add(1);
      errno = request->err != 0 ? request->err : EIO;
      return -1;
  }
}

bool ControllerSilent(int c) {
  if (c != 0 && c != 1) return false;
  std::shared_ptr<Answers> kept;
  const std::shared_ptr<reqline::Line> line = Controllers::Get().Line(c, kept);
  return line->Silent() || line->Busy();
}

unsigned UnansweredReads(int c) { return c == 0 || c == 1 ? Controllers::Get().unanswered[c].load() : 0; }

void AbandonRequests() { Controllers::Get().CloseAll(); }

ControllerWait::ControllerWait(int64_t ms) : m_Left{ms, ms}, m_Outer(t_wait) { t_wait = this; }

ControllerWait::~ControllerWait() { t_wait = m_Outer; }

int64_t ControllerWait::Left(int c) {
  int64_t left = -1;
  for (const ControllerWait* w = t_wait; w != nullptr; w = w->m_Outer)
    if (w->m_Left[c] >= 0) left = left < 0 ? w->m_Left[c] : std::min(left, w->m_Left[c]);
  return left;
}

void ControllerWait::Spent(int c, int64_t ms) {
  for (ControllerWait* w = t_wait; w != nullptr; w = w->m_Outer)
    if (w->m_Left[c] >= 0) w->m_Left[c] = std::max<int64_t>(0, w->m_Left[c] - ms);
}

}  // namespace NAMESPACE_piYQT7
