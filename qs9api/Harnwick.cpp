// The QS9 driver class's own device handling: the node check, the nested
// open and close of the device, the start's retries of failed reads, the
// lifetime of the caches, and the requests, which go to the controller on
// its request line (reqline) with what is QS9's own: which requests are
// reads, the frame each carries, and the answers kept for a slow controller.
#include "Harnwick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hwio/hwio.h"
#include "qs9api/raidapi.h"
#include "reqline/line.h"

namespace qs9 {
namespace {

const char kDevicePath[] = "/dev/zvkdev";
const char kProcDevices[] = "/proc/devices";
const char kDriverName[] = "zvk_st";

// The leading decimal number of a /proc/devices line, whatever its width
// ("%3u" pads short numbers with blanks); -1 when there is none, when it runs
// into other characters ("12x") or is 0, which names no driver.
int LeadingMajor(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  long v = 0;
  size_t digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 9; ++i, ++digits) v = v * 10 + (line[i] - '0');
  if (digits == 0 || v == 0) return -1;
  if (i < line.size() && line[i] != ' ' && line[i] != '\t') return -1;
  return int(v);
}

}  // namespace

int Harnwick::ExitInstance() { return StopUtility(); }
int Harnwick::StopUtility() { return 1; }

int Harnwick::AscToInt(const char* text, int length) {
  if (!text) return -1;
  if (length < 0) length = int(std::strlen(text));
  int v = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Finds the driver's major number and keeps the node right; -1 when the driver
// is not there (the node is then left alone, m_bNoDriver set) or when
// /proc/devices cannot be read or the node cannot be made right.
int Harnwick::CheckNode() {
  if (AdapterId != 0 && AdapterId != 1) {
    m_bNoDriver = true;
    return -1;
  }
  // Both objects keep the one node right, each under its own lock only.
  static std::mutex nodeLock;
  std::lock_guard<std::mutex> node(nodeLock);
  std::string text;
  if (!hwio::read_text_file(kProcDevices, text)) return -1;
  int major_no = -1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t at = line.find(kDriverName);
    if (at == std::string::npos) continue;
    major_no = LeadingMajor(line.substr(0, at));
    break;
  }
  if (major_no < 0 || major_no > 0xFFF) {
    m_bNoDriver = true;
    return -1;
  }
  struct stat st;
  bool ok = hwio::stat(kDevicePath, &st) == 0 && S_ISCHR(st.st_mode) && int(major(st.st_rdev)) == major_no;
  if (!ok) {
    // A missing node makes unlink fail harmlessly; what counts is the new node.
    hwio::unlink(kDevicePath);
    if (hwio::mknod(kDevicePath, S_IFCHR | 0644, makedev(unsigned(major_no), unsigned(AdapterId))) != 0) return -1;
  }
  return major_no;
}

namespace {

// A failed read at the start is tried this often in all, with this pause
// between two tries: a controller that is there is not given up over one
// failed call, and a start never waits long for one that is not answering.
constexpr int kStartReadTries = 3;
constexpr unsigned kStartRetryPauseMs = 150;
// Pauses one start may take in all, whatever fails: about a second.
constexpr int kStartPauses = 8;

// The requests that only read the controller: only they are asked again.
bool IsRead(unsigned long request) {
  switch (request) {
    case kReqDriverVersion:
    case kReqNumArrays:
    case kReqNumControllers:
    case kReqArrays:
    case kReqController:
    case kReqDiskBlocks:
    case kReqArrayStatus:
    case kReqChannelThresholdGet:
    case kReqOrigChannelCountGet:
    case kReqMaintLengthGet:
    case kReqEventCount:
    case kReqSmartState:
    case kReqControllerType:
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
    case kReqMaintPolicyGet:
    case kReqInconsPolicyGet:
    case kReqAutoRebuildGet: return true;
    default: return false;
  }
}

// A refusal (no such device or request, no permission) is an answer; asking
// again would only get it again.
bool Refusal(int err) {
  switch (err) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case ENOTTY:
    case EINVAL:
    case EOPNOTSUPP:
    case EPERM:
    case EACCES: return true;
    default: return false;
  }
}

}  // namespace

void Harnwick::BeginStart() {
  m_bStarting = true;
  m_bInStart = true;
  m_bStartSilent = false;
  m_iStartPauses = kStartPauses;
}

bool Harnwick::AskAgain(int tries, int err) {
  if (!m_bStarting || m_bStartSilent || m_iStartPauses <= 0 || Refusal(err)) return false;
  // A controller that let a request go unanswered is not asked again now.
  if (Silent()) return false;
  if (tries >= kStartReadTries) {
    m_bStartSilent = true;
    return false;
  }
  --m_iStartPauses;
  hwio::sleep_ms(kStartRetryPauseMs);
  return true;
}

int Harnwick::OpenHarnwick() {
  int d = TryOpen();
  // A driver that is not there is no failure to wait out.
  for (int tries = 1; d == -1 && !m_bNoDriver && AskAgain(tries, errno); ++tries) d = TryOpen();
  if (d != -1) Answered();
  return d;
}

int Harnwick::TryOpen() {
  m_bNoDriver = false;
  m_bOpenFailed = true;
  if (CheckNode() < 0) return -1;
  if (m_hDevice != -1) {
    ++m_hCount;
    m_bOpenFailed = false;
    return m_hDevice;
  }
  m_hCount = 0;
  m_hDevice = hwio::open(kDevicePath, O_RDWR);
  if (m_hDevice < 0) m_hDevice = -1;
  m_bOpenFailed = m_hDevice == -1;
  return m_hDevice;
}

int Harnwick::HarnwickIoControl(int descriptor, unsigned long request, void* buffer) {
  if (descriptor == -1) return -1;
  int rc = Transfer(descriptor, request, buffer);
  if (!IsRead(request)) return rc;
  // A request that failed gave nothing back: its frame goes again as it was.
  for (int tries = 1; rc != 0 && AskAgain(tries, errno); ++tries) rc = Transfer(descriptor, request, buffer);
  if (rc == 0) Answered();
  return rc;
}

int Harnwick::CloseHarnwick(int descriptor) {
  // An open that failed took no count: closing it must not forget the
  // device this object still holds open.
  if (descriptor == -1) return -1;
  if (m_hCount < 1) {
    m_hDevice = -1;
    return hwio::close(descriptor);
  }
  --m_hCount;
  return 1;
}

int Harnwick::Initialize() {
  Forget();
  // Its reads are repeated once, by its own rule, and not by the start's:
  // what it leaves unread, the calls that need it read again under those.
  const bool starting = m_bStarting;
  m_bStarting = false;
  const int read = ReadAll();
  m_bStarting = starting;
  return read;
}

int Harnwick::ReadAll() {
  int d = OpenHarnwick();
  if (d == -1) {
    m_ulFlag |= kFlagDeviceMissing;
    return 0;
  }
  NumOfArray = GetArrays(d);
  if (NumOfArray == kUnknownCount) NumOfArray = GetArrays(d);
  NumOfController = GetControllers(d);
  if (NumOfController == kUnknownCount) NumOfController = GetControllers(d);
  NumOfDiskBlock = GetDiskBlocks(d);
  if (NumOfDiskBlock == kUnknownCount) NumOfDiskBlock = GetDiskBlocks(d);
  CloseHarnwick(d);
  CheckError();
  return 1;
}

void Harnwick::Forget() {
  m_ulFlag = 0;
  m_errno = 0;
  std::memset(ArrayDef, 0, sizeof ArrayDef);
  std::memset(KestrunAdapter, 0, sizeof KestrunAdapter);
  m_bControllerRead[0] = m_bControllerRead[1] = false;
  std::memset(blkDisk, 0, sizeof blkDisk);
  std::memset(blkDisk2, 0, sizeof blkDisk2);
  std::memset(m_as, 0, sizeof m_as);
  NumOfArray = NumOfController = NumOfDiskBlock = kUnknownCount;
  m_iMaintArray = -1;
  m_iMaintActivity = 0;
  m_bError = 0;
}
// -------------------------------------------------------------- requests ---

namespace {

// A start's read not answered in this time is answered from what the
// controller said to it last, else fails: a start never waits long for a
// slow controller, which is read again after it. Its answer, however late,
// is kept for the next caller. Every other request waits for its answer.
constexpr int64_t kStartReadWaitMs = 250;
// A host's read (raHostReads) waits no longer either, and no read of its
// waits behind a request still with the driver: it takes the answer kept for
// it, else fails, and its thread is told that one was late.
constexpr int64_t kHostReadWaitMs = 250;
// A controller that counts as slow (below) would answer a host's read after
// that read gave up: the read waits only for its request
// to reach the driver, whose answer is kept for the next read, so that a
// topology that reads several objects of a slow controller does not wait
// kHostReadWaitMs for each.
constexpr int64_t kSlowHostReadWaitMs = 50;
// A poll's read (raPollReads) waits at most a poll's period: a controller
// that stopped answering costs the other controllers' events one poll, not
// its driver's time-out, while one that answers within it is read as ever.
// Its answer, however late, is kept for the next poll.
constexpr int64_t kPollReadWaitMs = 2000;
// An answer that took this long marks the controller slow for kSlowForMs: a
// read it answered since its last poll is answered from what was kept, so
// that a read of the whole controller asks each request once rather than
// once for each object that shows it. Some requests (the event count) its
// driver answers itself, at once: a fast answer tells nothing of the
// controller.
constexpr int64_t kSlowAnswerMs = 250;
constexpr int64_t kSlowForMs = 10000;

// The bytes of a request's frame, which the driver reads and writes.
size_t FrameSize(unsigned long request, const void* buffer) {
  if (request == kReqDriverVersion) {
    uint32_t first;
    std::memcpy(&first, buffer, sizeof first);
    if (first == kUnset) return sizeof(StructNUMBER);  // the version word alone
  }
  return request_size(request);
}

// A QS9 request failing after a second was the driver's time-out: the
// controller is left alone for its back-off.
reqline::Rules Qs9Rules() {
  reqline::Rules r;
  r.noAnswerMs = 1000;
  r.firstBackOffMs = 10000;
  r.longestBackOffMs = 60000;
  return r;
}

}  // namespace

// The answers of reads by request and the frame it was sent with: kept for
// a caller that asks it again while the controller is slow. Shared with the
// requests, whose late answers may come after the object is gone.
struct KeptAnswers {
  using Key = std::pair<unsigned long, std::vector<unsigned char>>;
  struct Answer {
    std::vector<unsigned char> frame;
    uint64_t round;  // the poll it came after
  };
  std::mutex mu;
  std::map<Key, Answer> answers;
  uint64_t round = 0;

  // The answer, and whether it came since the last poll.
  bool Find(const Key& key, std::vector<unsigned char>& out, bool& current) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = answers.find(key);
    if (it == answers.end()) return false;
    out = it->second.frame;
    current = it->second.round == round;
    return true;
  }
  void Put(const Key& key, const std::vector<unsigned char>& answer) {
    std::lock_guard<std::mutex> lk(mu);
    answers[key] = Answer{answer, round};
  }
  void Polled() {
    std::lock_guard<std::mutex> lk(mu);
    ++round;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(mu);
    answers.clear();
  }
};

namespace {

// One driver call on the line's thread, on a frame of its own; a request of
// no known frame goes with the caller's buffer, and its caller waits for it.
class Qs9Request : public reqline::Request {
 public:
  int Send() override { return hwio::ioctl(descriptor, request, direct ? direct : frame.data()); }
  void Late(int rc, int) override {
    if (rc == 0 && kept) kept->Put({request, sent}, frame);
  }

  int descriptor = -1;
  unsigned long request = 0;
  void* direct = nullptr;
  std::vector<unsigned char> sent, frame;
  std::shared_ptr<KeptAnswers> kept;  // a read's
};

}  // namespace

Harnwick::Harnwick(int adapterid, bool readNow)
    : AdapterId(adapterid),
      m_hDevice(-1),
      m_hCount(0),
      m_Line(std::make_unique<reqline::Line>("qs9 adapter " + std::to_string(adapterid), Qs9Rules())),
      m_Kept(std::make_shared<KeptAnswers>()),
      m_LineProcess(getpid()) {
  std::memset(&m_hwNotification, 0, sizeof m_hwNotification);
  m_percentage = 0;
  if (readNow)
    Initialize();
  else
    Forget();
}

Harnwick::~Harnwick() {
  ExitInstance();
  // A forked child's copy: the line's thread and lock stayed with the parent.
  if (m_LineProcess != getpid()) m_Line.release();
}

namespace {
// The calling thread's host reads: 0 none, 1 on, 2 on and one was late. In
// the static block, as the library's other thread-local word.
thread_local int tHostReads __attribute__((tls_model("initial-exec"))) = 0;
}  // namespace

void HostReads(bool on) { tHostReads = on ? 1 : 0; }
bool HostReads() { return tHostReads != 0; }
void HostReadLate() {
  if (tHostReads != 0) tHostReads = 2;
}
bool HostReadWasLate() { return tHostReads == 2; }

namespace {
thread_local bool tPollReads __attribute__((tls_model("initial-exec"))) = false;
}  // namespace

void PollReads(bool on) { tPollReads = on; }
bool PollReads() { return tPollReads; }

namespace {
// Until when each adapter's controller counts as slow (steady_ms).
std::atomic<int64_t> gSlowUntil[2];
}  // namespace

void AnswersSlowly(int adapter, int64_t until) {
  if (adapter >= 0 && adapter < 2) gSlowUntil[adapter] = until;
}
bool AnswersSlowly(int adapter) {
  return adapter >= 0 && adapter < 2 && hwio::steady_ms() < gSlowUntil[adapter].load();
}

void Harnwick::StopRequests() {
  m_bStopped = true;
  if (m_LineProcess == getpid()) m_Line->Close();
}

bool Harnwick::RestartRequests() {
  if (!m_bStopped) return false;
  if (m_LineProcess == getpid()) {
    // The closed line may still wait for a request left with the driver: it
    // ends on its own.
    m_Line = std::make_unique<reqline::Line>("qs9 adapter " + std::to_string(AdapterId), Qs9Rules());
    m_Kept = std::make_shared<KeptAnswers>();
  }
  m_SlowUntil = 0;
  AnswersSlowly(AdapterId, 0);
  m_bStopped = false;
  return true;
}

bool Harnwick::Silent() const {
  if (m_LineProcess != getpid()) return false;
  return m_Line->Busy() || m_Line->Silent();
}

int Harnwick::Transfer(int descriptor, unsigned long request, void* buffer) {
  if (m_bStopped) {
    errno = ETIMEDOUT;
    return -1;
  }
  // A forked child: the line's thread stayed with the parent, and its lock
  // may be held for ever. The child, which may start no thread once the
  // parent had several, asks the driver itself and waits as it takes.
  if (m_LineProcess != getpid()) return hwio::ioctl(descriptor, request, buffer);
  auto call = std::make_shared<Qs9Request>();
  call->descriptor = descriptor;
  call->request = request;
  const size_t size = buffer != nullptr ? FrameSize(request, buffer) : 0;
  if (size == 0) {
    call->direct = buffer;
    if (m_Line->Ask(call) != reqline::Outcome::Answered) {
      errno = ETIMEDOUT;
      return -1;
    }
    errno = call->err;
    return call->rc;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  call->frame.assign(bytes, bytes + size);
  reqline::Outcome outcome;
  std::vector<unsigned char> kept;
  const int64_t asked = hwio::steady_ms();
  if (IsRead(request)) {
    call->sent = call->frame;
    call->kept = m_Kept;
    // The event count opens a poll: what was read before it may have changed.
    const bool poll = request == kReqEventCount;
    if (poll) m_Kept->Polled();
    const bool host = HostReads();
    const bool polling = !host && PollReads();
    const bool slow = hwio::steady_ms() < m_SlowUntil;
    if (!m_Line->Busy()) m_bPollLeft = false;
    bool current = false;
    const bool have = !m_Line->Silent() && m_Kept->Find({request, call->sent}, kept, current);
    // Behind a request left with the driver, a read with a kept answer takes
    // it, and a start's or a host's read is not waited for; so does a slow
    // controller's read answered since its last poll. The event count is
    // always asked: a kept one would hide the events that came since. A
    // poll waits for none of its reads, the event count included, behind
    // one of its own left with the driver: it takes no events from that
    // controller until the line is free.
    const bool pollBehind = polling && m_bPollLeft && m_Line->Busy();
    const bool behind =
        pollBehind || (!poll && (((have || m_bInStart || host) && m_Line->Busy()) || (have && current && slow)));
    const int64_t wait = m_bInStart ? kStartReadWaitMs
                         : host     ? (slow ? kSlowHostReadWaitMs : kHostReadWaitMs)
                         : polling  ? kPollReadWaitMs
                                    : -1;
    outcome = behind ? reqline::Outcome::NotYet : m_Line->Ask(call, wait);
    if (polling && outcome == reqline::Outcome::NotYet && !behind) m_bPollLeft = true;
    if (outcome == reqline::Outcome::NotYet && have && !(poll && pollBehind)) {
      std::memcpy(buffer, kept.data(), size);
      errno = 0;
      return 0;
    }
    // A silent controller's read is late too: its host answers from what
    // the controller said last rather than show its objects blank.
    if (host && (outcome == reqline::Outcome::NotYet || outcome == reqline::Outcome::Silent)) HostReadLate();
    if (outcome == reqline::Outcome::Answered && call->rc == 0) m_Kept->Put({request, call->sent}, call->frame);
  } else {
    outcome = m_Line->Ask(call);
    // What was kept may show what the change undid.
    if (outcome == reqline::Outcome::Answered && call->rc == 0) m_Kept->Clear();
  }
  if (outcome != reqline::Outcome::Answered) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (call->rc == 0) {
    const int64_t now = hwio::steady_ms();
    if (now - asked >= kSlowAnswerMs) {
      m_SlowUntil = now + kSlowForMs;
      AnswersSlowly(AdapterId, m_SlowUntil);
    }
  }
  std::memcpy(buffer, call->frame.data(), size);
  errno = call->err;
  return call->rc;
}

}  // namespace qs9
