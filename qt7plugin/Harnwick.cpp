// The QT7 driver class: device node, request transport with the 64-bit
// conversion, caches, records built from them and the long operations.
#include "Harnwick.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "hwio/keep_loaded.h"
#include "texts.h"

namespace NAMESPACE_piYQT7 {

using namespace qt7drv;

namespace {

const char kNode[] = "/dev/hw3xx";
const char kDriverName[] = "hw3xx";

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

// IDENTIFY text: byte-swapped words, trailing blanks cut.
void IdentifyText(const Identify& id, int word, int words, char* out, size_t room) {
  std::memset(out, 0, room);
  size_t n = std::min(room, size_t(words) * 2);
  for (size_t i = 0; i < n; ++i) {
    uint16_t w = id.w[word + int(i / 2)];
    out[i] = char(i % 2 == 0 ? w >> 8 : w & 0xFF);
  }
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) out[--n] = '\0';
}

}  // namespace

Harnwick hws[2] = {Harnwick{0}, Harnwick{1}};
Harnwick* theHarnwick = nullptr;

std::recursive_mutex& RaApiMutex() {
  static std::recursive_mutex m;
  return m;
}

Harnwick::Harnwick(int index) : m_Index(index) {
  m_Loading = true;
  Initialize();
  m_Loading = false;
}

Harnwick::~Harnwick() {
  ExitInstance();
  m_Constructed = 0;
}

int Harnwick::ExitInstance() { return StopUtility(); }

int Harnwick::StopUtility() {
  if (m_fd > 0) CloseHarnwick(m_fd);
  m_fd = 0;
  return 1;
}

void Harnwick::CloseHarnwick(int fd) {
  if (fd > 0) hwio::close(fd);
}

int Harnwick::AscToInt(const char* text, int length) {
  if (!text) return -1;
  int v = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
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

// ---- Controllers that stop answering ----------------------------------------
//
// The driver gives up on a request of a controller that stopped answering
// only after its time-out, while everything the plug-in holds (the API's
// lock, the tree's) would wait with it. So a request addressed to one
// controller is sent by that controller's own sender thread, with its own
// copy of the frame, and its caller waits for it: a read for half a second
// at most (a controller answers in milliseconds), a change until it is
// answered. A read given up on is a failed read: the caller keeps what it
// knew. The controller then takes no request until that one has ended; one
// that fails only after a long wait marks it silent, and its requests fail
// at once until a back-off has passed (doubling up to a minute, ended by the
// first answer). The other controller, and the driver's own tables, are
// asked as ever.

// A failure that took this long was the driver's time-out, not an answer.
constexpr int64_t kNoAnswerMs = 1000;
constexpr int64_t kFirstBackOffMs = 10000, kBackOffCapMs = 60000;
constexpr int64_t kReadWaitMs = 500;

struct Pending {
  int fd = -1;
  unsigned long code = 0;
  std::vector<unsigned char> frame;
  bool done = false;
  bool givenUp = false;
  int result = -1;
  int err = 0;
};

struct Controller {
  // Silence.
  int64_t until = 0;
  int64_t delay = 0;
  int outstanding = 0;  // requests given up on and still with the driver
  int err = EIO;        // what the last long wait ended with
  // The sender, started through the seam and waiting on its clock, so that
  // a simulated clock moves only once the sender waits too.
  bool started = false;
  bool starting = false;  // its thread is being started, without the lock
  bool stop = false;
  bool busy = false;
  std::shared_ptr<Pending> next;
  std::condition_variable wake;
  pthread_t thread{};
};

struct ControllerTable {
  std::mutex mu;
  std::condition_variable cv;  // a request ended, a sender started, or the unload
  Controller controller[2];
  uint64_t epoch = 0;  // moved on by the unload: every wait begun before ends
  bool keptLoaded = false;
};

// A plain pointer, so that nothing frees the table behind a sender still
// with the driver at the unload, which reports here when its request ends;
// the unload frees it when no sender is left (SendersAtUnload).
ControllerTable* g_Controllers = nullptr;

ControllerTable& Controllers() {
  static std::once_flag made;
  std::call_once(made, [] { g_Controllers = new ControllerTable; });
  return *g_Controllers;
}

// The caller holds the table's lock.
bool SilentLocked(ControllerTable& t, int c, int& err) {
  const Controller& s = t.controller[c];
  if (s.outstanding > 0 || s.busy) {
    err = ETIMEDOUT;
    return true;
  }
  if (s.until != 0 && hwio::steady_ms() < s.until) {
    err = s.err;
    return true;
  }
  return false;
}

void AnsweredLocked(ControllerTable& t, int c, int result, int err, int64_t took) {
  Controller& s = t.controller[c];
  if (result == 0 || took < kNoAnswerMs) {
    s.until = s.delay = 0;
    return;
  }
  s.delay = s.delay == 0 ? kFirstBackOffMs : std::min(kBackOffCapMs, 2 * s.delay);
  s.until = hwio::steady_ms() + s.delay;
  s.err = err;
}

void* Sender(void* arg) {
  const int c = int(reinterpret_cast<intptr_t>(arg));
  ControllerTable& t = Controllers();
  std::unique_lock<std::mutex> lock(t.mu);
  Controller& s = t.controller[c];
  for (;;) {
    while (!s.stop && !s.next) hwio::cv_wait(&s.wake, &lock, -1);
    if (!s.next) break;
    std::shared_ptr<Pending> p = std::move(s.next);
    s.busy = true;
    lock.unlock();
    const int64_t start = hwio::steady_ms();
    const int r = HarnwickIoControl(p->fd, p->code, p->frame.data());
    const int err = r != 0 ? errno : 0;
    const int64_t took = hwio::steady_ms() - start;
    lock.lock();
    s.busy = false;
    p->done = true;
    p->result = r;
    p->err = err;
    if (p->givenUp) --s.outstanding;
    AnsweredLocked(t, c, r, err, took);
    // Woken with the lock held, the caller would at once wait for it.
    lock.unlock();
    hwio::cv_notify(&t.cv);
    lock.lock();
  }
  s.started = false;
  return nullptr;
}

// Ends the senders that wait for a request; one still with the driver runs
// on by itself (and keeps the library loaded, when pin is set).
void StopSenders(bool pin) {
  ControllerTable& t = Controllers();
  pthread_t idle[2];
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    ++t.epoch;
    for (Controller& s : t.controller) {
      if (!s.started) continue;
      s.stop = true;
      hwio::cv_notify(&s.wake);
      if (s.busy) {
        pthread_detach(s.thread);
        if (pin && !t.keptLoaded) t.keptLoaded = hwio::keep_loaded(reinterpret_cast<const void*>(&Sender));
      } else {
        idle[n++] = s.thread;
      }
      s.thread = pthread_t{};
    }
    hwio::cv_notify(&t.cv);
  }
  for (int i = 0; i < n; ++i) pthread_join(idle[i], nullptr);
  std::lock_guard<std::mutex> lock(t.mu);
  for (Controller& s : t.controller) s.stop = false;
}

// The library's unload, when no plug-in ended first.
struct SendersAtUnload {
  ~SendersAtUnload() {
    if (g_Controllers == nullptr) return;
    StopSenders(false);
    // A sender left with the driver at an earlier unload may still be there,
    // or waiting on the table's conditions: the table stays then.
    bool inUse = false;
    {
      std::lock_guard<std::mutex> lock(g_Controllers->mu);
      for (const Controller& s : g_Controllers->controller) inUse = inUse || s.busy || s.started;
    }
    if (!inUse) {
      delete g_Controllers;
      g_Controllers = nullptr;
    }
  }
} g_SendersAtUnload;

int AskController(int c, int fd, unsigned long code, void* frame, bool read) {
  ControllerTable& t = Controllers();
  std::unique_lock<std::mutex> lock(t.mu);
  Controller& s = t.controller[c];
  while (s.starting) hwio::cv_wait(&t.cv, &lock, -1);
  int err = 0;
  if (SilentLocked(t, c, err)) {
    errno = err;
    return -1;
  }
  if (!s.started) {
    // A sender that ended at the unload may still be leaving.
    if (s.stop) {
      errno = ETIMEDOUT;
      return -1;
    }
    // Started without the lock, so that its first step is a wait (a
    // simulated clock's start of a thread waits for that).
    s.starting = true;
    lock.unlock();
    pthread_t thread{};
    const int rc = hwio::thread_create(&thread, nullptr, &Sender, reinterpret_cast<void*>(intptr_t(c)));
    lock.lock();
    s.starting = false;
    hwio::cv_notify(&t.cv);
    if (rc != 0) {
      // No thread to spare: asked on this one.
      lock.unlock();
      return HarnwickIoControl(fd, code, frame);
    }
    s.thread = thread;
    s.started = true;
  }
  auto p = std::make_shared<Pending>();
  p->fd = fd;
  p->code = code;
  const size_t size = frame_size(code);
  p->frame.assign(static_cast<unsigned char*>(frame), static_cast<unsigned char*>(frame) + size);
  s.next = p;
  const uint64_t epoch = t.epoch;
  lock.unlock();
  hwio::cv_notify(&s.wake);
  lock.lock();
  const int64_t deadline = read ? hwio::steady_ms() + kReadWaitMs : -1;
  while (!p->done && t.epoch == epoch)
    if (hwio::cv_wait(&t.cv, &lock, deadline) == ETIMEDOUT) break;
  if (p->done) {
    std::memcpy(frame, p->frame.data(), size);
    errno = p->err;
    return p->result;
  }
  if (s.next == p) {
    // Never sent (the unload came first).
    s.next.reset();
  } else {
    p->givenUp = true;
    ++s.outstanding;
  }
  errno = ETIMEDOUT;
  return -1;
}

}  // namespace

bool ControllerSilent(int controller) {
  if (controller != 0 && controller != 1) return false;
  ControllerTable& t = Controllers();
  std::lock_guard<std::mutex> lock(t.mu);
  int err = 0;
  return SilentLocked(t, controller, err);
}

void AbandonRequests() { StopSenders(true); }

void BeginStartReads() {
  std::lock_guard<std::recursive_mutex> lock(RaApiMutex());
  for (Harnwick& h : hws) h.BeginStart();
}

void EndStartReads() {
  std::lock_guard<std::recursive_mutex> lock(RaApiMutex());
  for (Harnwick& h : hws) h.EndStart();
}

void Harnwick::BeginStart() {
  m_Starting = true;
  m_StartSilent = false;
  m_StartPauses = kStartPauses;
}

bool Harnwick::AskAgain(int tries, int err) {
  if (!m_Starting || m_StartSilent || m_StartPauses <= 0 || Refusal(err)) return false;
  if (tries >= kStartReadTries) {
    m_StartSilent = true;
    return false;
  }
  --m_StartPauses;
  hwio::sleep_ms(kStartRetryPauseMs);
  return true;
}

int Harnwick::AddressedController(unsigned long code, const void* frame) const {
  if (code != kReqCreateArray) return addressed_controller(code, frame);
  // A creation names disk blocks: the first one's absolute channel.
  const auto& f = *static_cast<const CreateFrame*>(frame);
  if (f.count == 0 || f.disks[0] >= kMaxDiskBlocks) return -1;
  const int c = m_Blocks[f.disks[0]].channel / 4;
  return c == 0 || c == 1 ? c : -1;
}

int Harnwick::Ask(int fd, unsigned long code, void* frame) {
  if (fd == -1) return HarnwickIoControl(fd, code, frame);
  const int controller = AddressedController(code, frame);
  const bool read = IsRead(code);
  auto send = [&] {
    return controller < 0 ? HarnwickIoControl(fd, code, frame) : AskController(controller, fd, code, frame, read);
  };
  int r = send();
  if (!read) return r;
  // A request that failed gave nothing back: its frame goes again as it was.
  // A controller that stopped answering is not asked again now.
  for (int tries = 1; r != 0 && !(controller >= 0 && ControllerSilent(controller)) && AskAgain(tries, errno); ++tries)
    r = send();
  if (r == 0) m_StartSilent = false;
  return r;
}

int Harnwick::OpenHarnwick() {
  int fd = TryOpen();
  // A driver that is not there is no failure to wait out.
  for (int tries = 1; fd == -1 && !m_Absent && AskAgain(tries, errno); ++tries) fd = TryOpen();
  if (fd != -1) m_StartSilent = false;
  return fd;
}

int Harnwick::TryOpen() {
  m_Absent = m_Index != 0;
  if (m_Index != 0) return -1;
  std::string text;
  if (!hwio::read_text_file("/proc/devices", text)) return -1;
  int major_no = -2;  // no line
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.find(kDriverName) == std::string::npos) continue;
    major_no = line.size() >= 3 ? AscToInt(line.c_str(), 3) : -1;
    break;
  }
  if (major_no == -2) {
    m_Absent = true;
    return -1;
  }
  struct stat st;
  bool node_ok = hwio::stat(kNode, &st) == 0 && S_ISCHR(st.st_mode);
  if (major_no > 0) {
    if (!node_ok || int(major(st.st_rdev)) != major_no) {
      hwio::unlink(kNode);
      hwio::mknod(kNode, S_IFCHR | 0644, makedev(unsigned(major_no), 0));
    }
  }
  // A major that does not read as three digits never becomes a node number;
  // an existing character node is then used as it is.
  int fd = hwio::open(kNode, O_RDWR);
  if (fd < 0) {
    const int err = errno;
    std::printf("Fail to open Harnwick card!!!");
    std::fflush(stdout);
    errno = err;
    return -1;
  }
  return fd;
}

void Harnwick::Initialize() {
  m_Flags = 0;
  m_State = 0;
  m_Error = 0;
  std::memset(m_Status, 0, sizeof m_Status);
  for (auto& s : m_Status) s.Status = -1;
  for (auto& s : m_RawStatus) s = {kUnset, 0xFF};
  for (auto& s : m_Status) s.Progress = 0xFF;
  std::memset(m_Arrays, 0, sizeof m_Arrays);
  std::memset(m_Controllers, 0, sizeof m_Controllers);
  m_RecordRead[0] = m_RecordRead[1] = false;
  std::memset(m_Blocks, 0, sizeof m_Blocks);
  std::memset(m_PrevBlocks, 0, sizeof m_PrevBlocks);
  m_NumArrays = m_NumControllers = m_NumBlocks = -1;
  m_LastTaskArray = -1;
  m_LastTaskStatus = 0;
  m_Constructed = 1;
  m_fd = OpenHarnwick();
  if (m_fd == -1) {
    m_Flags |= kFlagNoDevice;
    return;
  }
  if (GetArrays(m_fd) == -1) GetArrays(m_fd);
  // The controller records are asked of each controller, which may keep the
  // caller for its time-out: while the library loads no thread may wait for
  // another, so they are read when the plug-in starts (the adapter count
  // asks for a table never read).
  if (!m_Loading && GetControllers(m_fd) == -1) GetControllers(m_fd);
  if (GetDiskBlocks(m_fd) == -1) GetDiskBlocks(m_fd);
  CheckError();
}

void Harnwick::ReadControllers() {
  if (m_fd == -1 || ControllersRead()) return;
  if (GetControllers(m_fd) == -1) GetControllers(m_fd);
  CheckError();
}

uint32_t Harnwick::IsValid(char* text) {
  if (m_fd == -1) m_State = kStateNoDriver;
  if (text) {
    if (m_State == kStateDriverTooOld) {
      char head[128];
      std::snprintf(head, sizeof head, TextOf(IDS_ERR_VERSION), 1, 11);
      std::sprintf(text, "%sor later.", head);
    } else if (m_State == kStateNoDriver) {
      std::strcpy(text, TextOf(IDS_ERR_DRVNOTFOUND));
    }
  }
  return m_State;
}

int Harnwick::Control(unsigned long code, void* frame) {
  const int r = Ask(m_fd, code, frame);
  m_Failed = r != 0;
  m_NoDevice = r != 0 && errno == ENODEV;
  return r;
}

// ------------------------------------------------------------ requests ---

int Harnwick::GetDriverVersion(char* first, char* second) {
  if (first) std::strcpy(first, "UNKNOWN");
  if (second) std::strcpy(second, "UNKNOWN");
  if (m_fd == -1) return 0;
  VersionFrame f;
  std::memset(&f, 0, sizeof f);
  if (Control(kReqVersion, &f) != 0) return 0;
  if (f.len1 == 0 && f.len2 == 0) return 0;
  uint32_t l1 = std::min<uint32_t>(f.len1, sizeof f.text1), l2 = std::min<uint32_t>(f.len2, sizeof f.text2);
  if (first && f.len1) {
    std::memcpy(first, f.text1, l1);
    first[l1] = '\0';
  }
  if (second && f.len2) {
    std::memcpy(second, f.text2, l2);
    second[l2] = '\0';
  }
  return 1;
}

uint32_t Harnwick::CheckVersion(int fd) {
  if (fd == -1) return m_State = kStateNoDriver;
  WordFrame f{kUnset};
  Ask(fd, kReqVersion, &f);
  if (f.value == kUnset) return m_State = kStateNoDriver;
  unsigned major_v = f.value & 0xFFFF, minor_v = (f.value >> 16) & 0xFF;
  m_State = (major_v >= 2 || (major_v == 1 && minor_v >= 11)) ? 0 : kStateDriverTooOld;
  return m_State;
}

int Harnwick::GetNumOfArray(int fd) {
  if (fd == -1) {
    if (m_Flags & kFlagNoDevice) return -1;
    int n = 0;
    for (const auto& a : m_Arrays) n += a.status & 1;
    return n;
  }
  WordFrame f{0};
  if (Ask(fd, kReqNumArrays, &f) != 0) return -1;
  std::printf("num: %d \n", int(f.value));
  std::fflush(stdout);
  return int(f.value);
}

int Harnwick::GetNumOfAdapter(int fd) {
  if (fd == -1) return -1;
  WordFrame f{0};
  if (Ask(fd, kReqNumControllers, &f) != 0) return -1;
  return int(f.value);
}

int Harnwick::GetArrays(int fd) {
  if (fd == -1) return -1;
  ArraysFrame f;
  std::memset(&f, 0, sizeof f);
  if (Ask(fd, kReqArrays, &f) != 0 || f.status != kAccepted) return -1;
  std::memcpy(m_Arrays, f.array, sizeof m_Arrays);
  int n = 0;
  for (const auto& a : m_Arrays) n += a.status & 1;
  return m_NumArrays = n;
}

int Harnwick::GetControllers(int fd) {
  if (fd == -1) return -1;
  int count = GetNumOfAdapter(fd);
  if (count < 0) return -1;
  // A record the driver did not give is no controller gone: its last one
  // stays (a controller that never answered is left out), and the others
  // are read; the table read fails as a whole only when no record came.
  ControllerFrame f[2];
  bool got[2] = {false, false};
  int answered = 0;
  for (int i = 0; i < 2 && i < count; ++i) {
    std::memset(&f[i], 0, sizeof f[i]);
    f[i].index = uint32_t(i);
    got[i] = Ask(fd, kReqController, &f[i]) == 0;
    answered += got[i];
  }
  if (answered == 0 && count > 0) return -1;
  int complete = 0;
  for (int i = 0; i < 2 && i < count; ++i) {
    if (got[i]) {
      m_Controllers[i] = f[i].record;
      m_Controllers[i].channels = 4;
      m_RecordRead[i] = f[i].size == sizeof(qt7drv::ControllerRecord);
    }
    complete += m_RecordRead[i];
  }
  return m_NumControllers = complete;
}

int Harnwick::GetDiskBlocks(int fd) {
  if (fd == -1) return -1;
  DiskBlocksFrame f;
  std::memset(&f, 0, sizeof f);
  if (Ask(fd, kReqDiskBlocks, &f) != 0 || f.size != kDiskBlocksSize) return -1;
  std::memcpy(m_Blocks, f.block, sizeof f.block);
  std::memset(&m_Blocks[16], 0, sizeof m_Blocks[16]);
  int n = 0;
  for (int i = 0; i < kMaxDiskBlocks; ++i) n += m_Blocks[i].flags & 1;
  return m_NumBlocks = n;
}

int Harnwick::GetNumOfDiskBlock(int fd) {
  if (fd == -1) {
    int n = 0;
    for (int i = 0; i < kMaxDiskBlocks; ++i) n += m_Blocks[i].flags & 1;
    return n;
  }
  WordFrame f{0};
  if (Ask(fd, kReqNumDiskBlocks, &f) != 0) return -1;
  return int(f.value);
}

int Harnwick::UpdateArrayStatus(int) {
  if (m_fd == -1) return 0;
  ArrayStatusFrame f;
  std::memset(&f, 0, sizeof f);
  if (Control(kReqArrayStatus, &f) != 0) return 0;
  m_StatusRead = true;
  int result = 0;
  for (int i = 0; i < kMaxArrays; ++i) {
    const StatusEntry& e = f.entry[i];
    if (std::memcmp(&e, &m_RawStatus[i], sizeof e) == 0) continue;
    int status = int(e.status);
    if (e.status != m_RawStatus[i].status) result = 2;
    if (status >= 1 && status <= 4) {
      m_LastTaskArray = i;
      m_LastTaskStatus = status;
      m_LastProgress = int(e.progress & 0xFF);
    } else if (status == 7) {
      // Neither starts nor ends the recorded task; the entry is still kept.
    } else if (m_LastTaskArray == i) {
      m_LastTaskArray = -1;
      m_LastTaskStatus = 0;
      result = 2;
    }
    m_RawStatus[i] = e;
    m_Status[i].Status = status;
    m_Status[i].Progress = uint8_t(e.progress);
  }
  return result;
}

int Harnwick::GetNotifyData() {
  if (m_fd == -1) {
    m_Flags |= kFlagNoDevice;
    return 0;
  }
  NotifyFrame f{0, 0, 0};
  if (Control(kReqNotification, &f) != 0 || (f.kind & 0xFF) == 0) return 0;
  m_Notify.Kind = f.kind;
  m_Notify.Detail = f.detail;
  if ((f.kind & 0xFF) == 1) {
    if (GetControllers(m_fd) == -1) GetControllers(m_fd);
    if (GetDiskBlocks(m_fd) == -1) GetDiskBlocks(m_fd);
    CheckError();
  }
  return 1;
}

int Harnwick::BytePairGet(unsigned long code) {
  if (m_fd == -1) return 255;
  PairFrame f{kUnset, 0};
  Control(code, &f);
  return int(f.word & 0xFF);
}

int Harnwick::BytePairPut(unsigned long code, unsigned char value) {
  if (m_fd == -1) return 255;
  PairFrame f{kUnset, value};
  Control(code, &f);
  return 1;
}

int Harnwick::GetChannelThreshold() { return BytePairGet(kReqChannelThresholdGet); }
int Harnwick::PutChannelThreshold(unsigned char v) { return BytePairPut(kReqChannelThresholdPut, v); }
int Harnwick::GetOriginalChannelCount() { return BytePairGet(kReqOrigChannelCountGet); }
int Harnwick::PutOriginalChannelCount(unsigned char v) { return BytePairPut(kReqOrigChannelCountPut, v); }
int Harnwick::PutMaintenanceLength(unsigned char v) { return BytePairPut(kReqMaintLengthPut, v); }
int Harnwick::GetMaintenanceLength() { return BytePairGet(kReqMaintLengthGet); }

int Harnwick::GetEventCount(unsigned* count) {
  if (m_fd == -1) return 0;
  PairFrame f{kUnset, 0};
  Control(kReqEventCount, &f);
  if (f.word == 4 && f.value != 0 && count) *count = f.value;
  return 1;
}

int Harnwick::GetEvents(unsigned count, logevent* events) {
  if (m_fd == -1) return 0;
  // The frame holds 20 records; the driver is never asked for more.
  count = std::min<unsigned>(count, kMaxEvents);
  EventsFrame f;
  std::memset(&f, 0, sizeof f);
  f.word = kUnset;
  f.count = count;
  Control(kReqEvents, &f);
  if (events) {
    std::memset(events, 0, kMaxEvents * sizeof(logevent));
    std::memcpy(events, f.event, count * sizeof(logevent));
  }
  return 1;
}

int Harnwick::GetDiskSmartStatus(int controller, int channel, int device, int* status) {
  if (m_fd == -1) return 0;
  DiskByteFrame f{kUnset, uint8_t(controller), uint8_t(channel), uint8_t(device), 255};
  if (Control(kReqSmartStatus, &f) == 0 && f.value != 255) {
    if (status) *status = f.value;
    return 1;
  }
  return 0;
}

int Harnwick::GetCloudbankType(unsigned, unsigned* first, unsigned* second) {
  if (first) *first = kUnset;
  if (second) *second = kUnset;
  if (m_fd == -1) return 0;
  CloudbankFrame f{kUnset, 0, kUnset, kUnset, kUnset, kUnset};
  int r = Control(kReqCloudbankType, &f);
  if (r != 0) {
    if (first) *first = f.w4;
    if (second) *second = f.w12;
  }
  return r;
}

int Harnwick::SettingPairGet(unsigned long code, int& value) {
  if (m_fd == -1) return 0;
  PairFrame f{kUnset, 255};
  int r = Control(code, &f);
  if (r == 0 && f.value != 255) value = int(f.value);
  return r;
}

int Harnwick::SettingPairSet(unsigned long code, int value) {
  if (m_fd == -1) return 0;
  PairFrame f{kUnset, uint32_t(value)};
  return Control(code, &f);
}

int Harnwick::GetSmartCheckEnabled(int& v) { return SettingPairGet(kReqSmartCheckGet, v); }
int Harnwick::SetSmartCheckEnable(int v) { return SettingPairSet(kReqSmartCheckSet, v); }
int Harnwick::SetWriteCacheEnabled(int v) { return SettingPairSet(kReqWriteCacheSet, v); }
int Harnwick::GetWriteCacheEnabled(int& v) { return SettingPairGet(kReqWriteCacheGet, v); }
int Harnwick::SetHotSparesEnabled(int v) { return SettingPairSet(kReqHotSparesSet, v); }
int Harnwick::GetHotSparesEnabled(int& v) { return SettingPairGet(kReqHotSparesGet, v); }
int Harnwick::SetHotSwapEnabled(int v) { return SettingPairSet(kReqHotSwapSet, v); }
int Harnwick::GetHotSwapEnabled(int& v) { return SettingPairGet(kReqHotSwapGet, v); }
int Harnwick::SetAlarmBuzzerEnabled(int v) { return SettingPairSet(kReqAlarmSet, v); }
int Harnwick::GetAlarmBuzzerEnabled(int& v) { return SettingPairGet(kReqAlarmGet, v); }

int Harnwick::GetEnclosure(int number, tagENCLOSUREINFO* info) {
  if (m_fd == -1) return 0;
  EnclosureFrame f;
  std::memset(&f, 0, sizeof f);
  f.answer = kUnset;
  f.number = uint8_t(number);
  int r = Control(kReqEnclosure, &f);
  if (r == -1 || f.answer == 0) return 0;
  if (info) {
    std::memcpy(info->info, f.info, sizeof info->info);
    std::memcpy(info->reading, f.reading, sizeof info->reading);
  }
  return 1;
}

int Harnwick::CreateArray(const char* name, unsigned raid, const unsigned char* blocks, unsigned count,
                          unsigned short blockSize, unsigned char option) {
  if (m_fd == -1 || count > 8) return 0;
  CreateFrame f;
  std::memset(&f, 0, sizeof f);
  f.status = kUnset;
  f.raid = uint8_t(raid);
  f.count = uint8_t(count);
  std::memset(f.disks, 0xFF, sizeof f.disks);
  std::memcpy(f.disks, blocks, count);
  f.block = blockSize;
  if (name) std::strncpy(f.name, name, sizeof f.name - 1);
  f.result = kUnset;
  f.option = option;
  if (Control(kReqCreateArray, &f) == 0 && f.status == kAccepted) return int(f.result);
  return 0;
}

int Harnwick::DeleteArray(unsigned array) {
  if (m_fd == -1) return 0;
  DeleteFrame f;
  std::memset(&f, 0, sizeof f);
  f.status = kUnset;
  f.array = uint8_t(array);
  f.result = kUnset;
  if (Control(kReqDeleteArray, &f) == 0 && f.status == kAccepted) return int(f.result);
  return 0;
}

int Harnwick::RateSet(unsigned long code, int controller, int channel, int device, unsigned char rate) {
  if (m_fd == -1) return 255;
  DiskByteFrame f{kUnset, uint8_t(controller), uint8_t(channel), uint8_t(device), rate};
  return Control(code, &f);
}

int Harnwick::RateGet(unsigned long code, int controller, int channel, int device) {
  if (m_fd == -1) return 255;
  DiskByteFrame f{kUnset, uint8_t(controller), uint8_t(channel), uint8_t(device), 255};
  Control(code, &f);
  return f.value;
}

int Harnwick::SetSyncRate(int c, int ch, int d, unsigned char r) { return RateSet(kReqSyncRateSet, c, ch, d, r); }
int Harnwick::GetSyncRate(int c, int ch, int d) { return RateGet(kReqSyncRateGet, c, ch, d); }
int Harnwick::SetRebuildRate(int c, int ch, int d, unsigned char r) { return RateSet(kReqRebuildRateSet, c, ch, d, r); }
int Harnwick::GetRebuildRate(int c, int ch, int d) { return RateGet(kReqRebuildRateGet, c, ch, d); }
int Harnwick::SetExpanConvRate(int c, int ch, int d, unsigned char r) { return RateSet(kReqExpanRateSet, c, ch, d, r); }
int Harnwick::GetExpanConvRate(int c, int ch, int d) { return RateGet(kReqExpanRateGet, c, ch, d); }

int Harnwick::WordGet(unsigned long code, int noDevice) {
  if (m_fd == -1) return noDevice;
  WordFrame f{kUnset};
  Control(code, &f);
  return int(f.value);
}

int Harnwick::WordSet(unsigned long code, unsigned value, int noDevice) {
  if (m_fd == -1) return noDevice;
  PairFrame f{kUnset, value};
  Control(code, &f);
  return int(f.word);
}

int Harnwick::GetReadThreshold() { return WordGet(kReqReadThresholdGet, 255); }
int Harnwick::GetWriteThreshold() { return WordGet(kReqWriteThresholdGet, 255); }
int Harnwick::SetReadThreshold(unsigned v) { return WordSet(kReqReadThresholdSet, v, 255); }
int Harnwick::SetWriteThreshold(unsigned v) { return WordSet(kReqWriteThresholdSet, v, 255); }
int Harnwick::GetSubmitChannelThreshold() { return WordGet(kReqSubmitThresholdGet, 255); }
int Harnwick::SetSubmitChannelThreshold(unsigned v) { return WordSet(kReqSubmitThresholdSet, v, 0); }
int Harnwick::GetWriteMode() { return WordGet(kReqWriteModeGet, 255); }
int Harnwick::SetWriteMode(unsigned v) { return WordSet(kReqWriteModeSet, v, 255); }

int Harnwick::RenameArray(unsigned array, const unsigned char* name) {
  if (m_fd == -1) return 255;
  RenameFrame f;
  std::memset(&f, 0, sizeof f);
  f.word = kUnset;
  f.array = array;
  if (name) std::strncpy(f.name, reinterpret_cast<const char*>(name), sizeof f.name - 1);
  Control(kReqRenameArray, &f);
  if (f.word == 0 || f.word == kUnset) return 0;
  if (array < unsigned(kMaxArrays)) {
    std::memset(m_Arrays[array].name, ' ', sizeof m_Arrays[array].name);
    std::memcpy(m_Arrays[array].name, f.name, strnlen(f.name, sizeof f.name));
  }
  return 1;
}

int Harnwick::CheckBatteryBackModule() { return WordGet(kReqBatteryModule, 255); }
int Harnwick::CheckBatteryPack() { return WordGet(kReqBatteryPack, 255); }
int Harnwick::GetChargeStatus() { return m_fd == -1 ? 255 : WordGet(kReqChargeStatus, 255) & 0xFFFF; }
int Harnwick::GetChargeCycle() { return m_fd == -1 ? 255 : WordGet(kReqChargeCycle, 255) & 0xFFFF; }
int Harnwick::GetBatteryTemperature() { return m_fd == -1 ? 255 : WordGet(kReqBatteryTemperature, 255) & 0xFFFF; }
int Harnwick::GetBatteryVoltage() { return m_fd == -1 ? 255 : WordGet(kReqBatteryVoltage, 255) & 0xFFFF; }
int Harnwick::ClearLog() { return WordGet(kReqClearLog, 255); }

int Harnwick::GetDimmSize(unsigned module) {
  if (m_fd == -1) return 255;
  DimmFrame f;
  std::memset(&f, 0, sizeof f);
  f.module = module;
  Control(kReqDimmSize, &f);
  return int(f.size);
}

int Harnwick::CheckBusy() {
  if (m_fd == -1) return 255;
  WordFrame f{0};
  Control(kReqBusy, &f);
  return int(f.value);
}

int Harnwick::ResetHDInfo() {
  if (m_fd == -1) return -1;
  WordFrame f{kUnset};
  return Control(kReqResetDiskInfo, &f);
}

int Harnwick::IdentifyDiskLED(unsigned char disk, unsigned char on) {
  LedFrame f{kUnset, disk, on, {0, 0}};
  return Control(kReqIdentifyLed, &f) == 0 ? 1 : 0;
}

int Harnwick::GetHardwareType() {
  if (m_fd == -1) return 255;
  WordFrame f{0};
  Control(kReqHardwareType, &f);
  return int(f.value & 0xFF);
}

int Harnwick::ReadErrorLogPage(unsigned page, void* out) {
  if (m_fd == -1) return 255;
  ErrorLogFrame f;
  std::memset(&f, 0, sizeof f);
  f.word = kUnset;
  f.page = page;
  if (Control(kReqErrorLogPage, &f) == -1) return 0;
  if (out) std::memcpy(out, &f.data, sizeof f.data);
  return 1;
}

int Harnwick::SetHardDiskWriteCache(unsigned enable) {
  if (m_fd == -1) return 0;
  WordFrame f{kUnset};
  return Control(enable ? kReqDiskWriteCacheOn : kReqDiskWriteCacheOff, &f) >= 0 ? 1 : 0;
}

// ------------------------------------------------------- long operations ---

int Harnwick::RebuildArray(unsigned array, unsigned disk, unsigned options) {
  if (array >= unsigned(kMaxArrays) || m_Arrays[array].raid == 0 || (m_Flags & kFlagLongOperation)) return 0;
  m_Flags = options;
  m_LongOperation = 0;
  m_Status[array] = {2, 0xFF};
  TaskFrame f;
  std::memset(&f, 0, sizeof f);
  f.array = uint16_t(array);
  f.options = m_Flags;
  f.target = disk;
  Control(kReqRebuild, &f);
  m_Flags &= ~(kFlagLongOperation | 0x20000000u);
  m_Status[array].Status = -1;
  m_RawStatus[array].status = kUnset;
  m_LongOperation = 1;
  return f.result;
}

int Harnwick::CheckIntegrity(unsigned array, unsigned options) {
  if (array >= unsigned(kMaxArrays) || m_Arrays[array].raid == 0 || (m_Flags & kFlagLongOperation)) return 0;
  m_Flags = options;
  m_LongOperation = 0;
  m_Status[array] = {3, 0xFF};
  TaskFrame f;
  std::memset(&f, 0, sizeof f);
  f.array = uint16_t(array);
  f.options = m_Flags;
  Control(kReqCheckIntegrity, &f);
  m_Flags &= ~(kFlagLongOperation | 0x10000000u);
  m_Status[array].Status = -1;
  m_RawStatus[array].status = kUnset;
  m_LongOperation = 1;
  return f.result == 1 ? 1 : 0;
}

uint32_t Harnwick::ExpanConv(unsigned array, unsigned raid, const unsigned short* disks, unsigned count,
                             unsigned short blockSize, unsigned options) {
  if (array >= unsigned(kMaxArrays) || count > 16) return 0x80000003u;
  if ((raid & 0xFF) == m_Arrays[array].raid && count == 0) return 0x80000002u;
  m_Flags = options;
  m_LongOperation = 0;
  m_Status[array] = {4, 0xFF};
  ExpanFrame f;
  std::memset(&f, 0, sizeof f);
  f.array = uint16_t(array);
  f.options = m_Flags;
  f.raid = uint16_t(raid);
  f.members = uint16_t(m_Arrays[array].members + count);
  for (unsigned i = 0; i < count; ++i) f.disks[i] = disks[i];
  f.block = blockSize;
  Control(kReqExpanConv, &f);
  m_Flags &= ~(kFlagLongOperation | 0x08000000u);
  m_Status[array].Status = -1;
  m_RawStatus[array].status = kUnset;
  m_LongOperation = 1;
  return f.result;
}

// ------------------------------------------------------------ caches ---

int Harnwick::GetNumOfArray() const {
  if (m_NumArrays < 0 || (m_Flags & kFlagNoDevice)) return 0;
  return m_NumArrays;
}
int Harnwick::GetNumOfAdapter() const {
  if (m_NumControllers < 0 || (m_Flags & kFlagNoDevice)) return 0;
  return m_NumControllers;
}
int Harnwick::GetNumOfDiskBlock() const {
  if (m_NumBlocks < 0 || (m_Flags & kFlagNoDevice)) return 0;
  return m_NumBlocks;
}

int Harnwick::GetArrayId(int* ids) const {
  int n = 0;
  for (int i = 0; i < kMaxArrays; ++i)
    if (m_Arrays[i].status & 1) ids[n++] = i;
  return 1;
}

int Harnwick::GetArrayStatus(unsigned array, _tagArrayStatus* status) const {
  if (array >= unsigned(kMaxArrays)) return 255;
  if (status) *status = m_Status[array];
  return m_Status[array].Status;
}

const qt7drv::ArrayRecord* Harnwick::ArrayRecord(unsigned array) const {
  return array < unsigned(kMaxArrays) ? &m_Arrays[array] : nullptr;
}

const qt7drv::ControllerRecord* Harnwick::ControllerRecord(unsigned c) const {
  return c < 2 && int(c) < GetNumOfAdapter() ? &m_Controllers[c] : nullptr;
}

int Harnwick::GetArray(unsigned array, tagARRAYINFO* info) const {
  if ((m_Flags & kFlagNoDevice) || array >= unsigned(kMaxArrays) || !info) return 0;
  const qt7drv::ArrayRecord& r = m_Arrays[array];
  std::memset(info, 0, sizeof *info);
  for (int s = 0; s < 8; ++s)
    if ((r.slot[s].flags & 7) == 7) info->Slot[info->NumberDisks++] = r.slot[s];
  std::memcpy(info->Name, r.name, sizeof info->Name);
  size_t n = sizeof info->Name;
  while (n > 0 && (info->Name[n - 1] == ' ' || info->Name[n - 1] == '\0')) info->Name[--n] = '\0';
  if (n == sizeof info->Name) info->Name[n - 1] = '\0';
  info->NotFunctional = (r.status & 0x0E) != 0x0E ? 1 : 0;
  info->Status = r.status;
  info->Members = r.members;
  info->Extra = r.extra;
  info->BlockSize = r.block;
  uint32_t cap = r.capacity;
  info->Capacity = cap;
  if (cap > 0x200000) {
    info->Heads = 255;
    info->SectorsPerTrack = 63;
    info->Cylinders = cap / 16065;
    if (info->Cylinders > 0xFFFF) {
      info->Cylinders = 0xFFFF;
      info->SectorsPerTrack = cap / 16711425;
    }
  } else {
    info->Heads = 64;
    info->SectorsPerTrack = 32;
    info->Cylinders = cap / 2048;
  }
  switch (r.raid) {
    case 0: info->Mode = raeStriping; break;
    case 1: info->Mode = r.members < 4 ? raeMirroring : raeStripeMirror; break;
    case 2: info->Mode = raeParity; break;
    case 4: info->Mode = raeDistParity; break;
    case 8: info->Mode = raeSpanning; break;
    default: info->Mode = raeRaidUnknown; break;
  }
  return 1;
}

int Harnwick::GetController(unsigned c, tagCONTROLLERINFO* info) const {
  const qt7drv::ControllerRecord* r = ControllerRecord(c);
  if (!r || !info) return 0;
  std::memset(info, 0, sizeof *info);
  info->NumberChannels = r->channels;
  std::snprintf(info->Name, sizeof info->Name, TextOf(IDS_CONTROLERNAME), int(c) + 1);
  std::memcpy(info->Lead, r->lead, sizeof info->Lead);
  info->Marker = 0xFFFF;
  std::memcpy(info->Info, r->info, sizeof info->Info);
  info->Word4196 = r->word4196;
  info->Half4200 = r->half4200;
  info->Byte4202 = r->byte4202;
  return 1;
}

int Harnwick::GetChannel(unsigned index, tagCHANNELINFO* info) const {
  unsigned c = index / 4, ch = index % 4;
  const qt7drv::ControllerRecord* r = ControllerRecord(c);
  if (!r || !info) return 0;
  std::memset(info, 0, sizeof *info);
  uint32_t words[10];
  std::memcpy(words, r, sizeof words);
  info->NumberDevices = (r->present[ch * 2] ? 1 : 0) + (r->present[ch * 2 + 1] ? 1 : 0);
  info->Status = info->NumberDevices ? 1 : 5;
  info->Base1 = words[4 + ch];
  info->Base2 = words[6 + ch];
  info->AbsoluteChannel = index;
  return 1;
}

void Harnwick::FillDiskBlock(unsigned c, unsigned ch, unsigned dev, const DiskBlock& blk, int blockIndex,
                             tagDISKBLOCKINFO* info) const {
  const Identify& id = m_Controllers[c].identify[ch * 2 + dev];
  const uint16_t* w = id.w;
  info->Heads = w[3];
  info->SectorsPerTrack = w[6];
  uint64_t cap =
      ((w[83] & 0x400) && (w[86] & 0x400)) ? (uint64_t(w[101]) << 16 | w[100]) : (uint64_t(w[61]) << 16 | w[60]);
  info->Capacity = cap & 0xFFFFFFFFu;
  info->Cylinders = w[1];
  if (w[1] > 16382 && w[3] && w[6]) info->Cylinders = uint32_t(info->Capacity / w[3] / w[6]);
  info->BlockFlags = blk.flags;
  info->Controller = uint8_t(c);
  info->Channel = uint8_t(ch);
  info->Device = uint8_t(dev);
  info->DmaMode = (w[63] & 0x400) ? 2 : (w[63] & 0x200) ? 1 : 0;
  info->UdmaMode = 0;
  for (int m = 6; m >= 1; --m)
    if (w[88] & (1u << (8 + m))) {
      info->UdmaMode = uint16_t(m);
      break;
    }
  info->Capabilities = uint16_t(w[49] >> 8);
  info->ValidWord = w[53];
  IdentifyText(id, 27, 20, info->Model, sizeof info->Model);
  IdentifyText(id, 23, 4, info->Firmware, sizeof info->Firmware);
  IdentifyText(id, 10, 10, info->Serial, sizeof info->Serial);
  // The holding array: first in array and slot order.
  info->Array = 8;
  info->SlotFlags = 0;
  for (int a = 0; a < kMaxArrays && info->Array == 8; ++a)
    for (int s = 0; s < 8; ++s) {
      const ArraySlot& sl = m_Arrays[a].slot[s];
      if (sl.flags == 0 || sl.index != blockIndex) continue;
      if ((sl.flags & 1) || (blk.flags & 3) != 3) {
        info->Array = uint8_t(a);
        info->SlotFlags = sl.flags;
        break;
      }
    }
  uint32_t state = 3;
  if ((blk.flags & 3) == 3)
    state = 2;
  else if (blk.flags & 1)
    state = 3;
  if ((blk.flags & 7) == 3) state = 4;
  info->State = state;
}

int Harnwick::GetDiskBlock(unsigned c, unsigned ch, unsigned dev, tagDISKBLOCKINFO* info) const {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  if (int(c) >= GetNumOfAdapter() || ch >= 4 || dev >= 2) return 0;
  unsigned abs = ch;
  for (unsigned k = 0; k < c; ++k) abs += m_Controllers[k].channels;
  for (int i = 0; i < 17; ++i) {
    const DiskBlock& b = m_Blocks[i];
    if (b.channel != abs || (b.device & 1) != dev) continue;
    if (b.flags == 0 && i == 16) break;  // the spare record is always empty
    if (b.flags == 0) continue;
    FillDiskBlock(c, ch, dev, b, i, info);
    return 1;
  }
  return 0;
}

int Harnwick::GetDiskBlock(unsigned index, tagDISKBLOCKINFO* info) const {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  if (index >= 17) return 0;
  const DiskBlock& b = m_Blocks[index];
  unsigned abs = b.channel, c = 0;
  while (c < 1 && int(c) < GetNumOfAdapter() && abs >= m_Controllers[c].channels && m_Controllers[c].channels) {
    abs -= m_Controllers[c].channels;
    ++c;
  }
  if (abs >= 4) return 0;
  FillDiskBlock(c, abs, b.device & 1, b, int(index), info);
  return 1;
}

int Harnwick::GetDiskBlock(unsigned array, unsigned member, tagDISKBLOCKINFO* info) const {
  if (!info || array >= unsigned(kMaxArrays) || member >= 8) return 0;
  const qt7drv::ArrayRecord& r = m_Arrays[array];
  const ArraySlot& s = r.slot[member];
  int got = GetDiskBlock(s.index, info);
  if ((s.flags & 0xD8) || member >= r.members) {
    info->State = 3;
    std::memset(info->Model, 0, sizeof info->Model);
    std::strcpy(info->Model, "???");
    return 0;
  }
  return got;
}

const char* Harnwick::GetArrayString(unsigned array) {
  if (array > 7) {
    std::snprintf(m_ArrayText, sizeof m_ArrayText, "%s", TextOf(IDS_UNKNOWN));
    return m_ArrayText;
  }
  tagARRAYINFO info;
  if (!GetArray(array, &info)) std::memset(&info, 0, sizeof info);
  if (info.Name[0])
    std::snprintf(m_ArrayText, sizeof m_ArrayText, "%d (%s)", int(array) + 1, info.Name);
  else
    std::snprintf(m_ArrayText, sizeof m_ArrayText, "%d", int(array) + 1);
  return m_ArrayText;
}

const char* Harnwick::GetDiskBlockString(unsigned index) {
  if (index > 16) {
    std::snprintf(m_DiskText, sizeof m_DiskText, "%s", TextOf(IDS_UNKNOWN));
    return m_DiskText;
  }
  tagDISKBLOCKINFO info;
  GetDiskBlock(index, &info);
  char model[41];
  std::memcpy(model, info.Model, 40);
  model[40] = '\0';
  const DiskBlock& b = m_Blocks[index];
  std::snprintf(m_DiskText, sizeof m_DiskText, "%s (%s %d, %s)", model, TextOf(IDS_CHANNEL), int(b.channel) + 1,
                (b.device & 1) ? "Slave" : "Master");
  return m_DiskText;
}

char* Harnwick::TemperatureStr(int reading) {
  char buf[64];
  if (reading == -2) {
    std::snprintf(buf, sizeof buf, "No H/W Present");
  } else {
    double c = reading / 2.0;
    std::snprintf(buf, sizeof buf, "F:{%.1f},C:{%.1f}", c * 1.8 + 32, c);
  }
  return strdup(buf);
}

char* Harnwick::FanStatusStr(int speed) {
  char buf[64];
  if (speed == -2)
    std::snprintf(buf, sizeof buf, "No H/W Present");
  else if (speed <= 0)
    std::snprintf(buf, sizeof buf, "%s", TextOf(IDS_ERROR));
  else if (speed == 1)
    std::snprintf(buf, sizeof buf, "%s", TextOf(IDS_WORKING));
  else
    std::snprintf(buf, sizeof buf, "%s (%s = %d)", TextOf(IDS_WORKING), TextOf(IDS_RPM), speed);
  return strdup(buf);
}

void Harnwick::SwapEndianStr(char* text, unsigned length) {
  if (!text) return;
  for (unsigned i = 0; i + 1 < length; i += 2) std::swap(text[i], text[i + 1]);
}

int Harnwick::CheckError() {
  m_Error = 0;
  for (int i = 0; i < m_NumArrays && i < kMaxArrays; ++i)
    if ((m_Arrays[i].status & 0x1F) != 0x0F) m_Error = 1;
  for (int i = 0; i < m_NumBlocks && i < kMaxDiskBlocks; ++i)
    if (m_Blocks[i].flags > 15) m_Error = 1;
  return m_Error;
}

int Harnwick::UpdateHarnwickInfo() {
  if (m_fd == -1) return 0;
  std::memcpy(m_PrevBlocks, m_Blocks, sizeof m_PrevBlocks);
  GetDiskBlocks(m_fd);
  int changed = 0;
  for (int i = 0; i < kMaxDiskBlocks; ++i)
    if (std::memcmp(&m_Blocks[i], &m_PrevBlocks[i], 4) != 0) {
      changed = 1;
      break;
    }
  GetArrays(m_fd);
  CheckError();
  // The records are asked of each controller: only when the disks changed
  // or while one is missing, not with every refresh.
  if (changed || m_NumControllers < 0 || m_NumControllers < GetNumOfAdapter(m_fd)) GetControllers(m_fd);
  return changed;
}

int Harnwick::HasNewEvents(logevent* events, unsigned* count) {
  unsigned n = 0;
  GetEventCount(&n);
  n = std::min<unsigned>(n, kMaxEvents);
  std::printf("EventCnt: %d \n", int(n));
  std::fflush(stdout);
  if (count) *count = n;
  if (n == 0) return 0;
  logevent local[kMaxEvents];
  GetEvents(n, local);
  if (events) std::memcpy(events, local, n * sizeof(logevent));
  return 1;
}

int Harnwick::SetSignalHandler(struct sigaction* action) {
  if (sigaction(SIGIO, action, nullptr) != 0) return 0;
  if (m_fd > 0) {
    hwio::fcntl(m_fd, F_SETOWN, intptr_t(getpid()));
    int fl = hwio::fcntl(m_fd, F_GETFL);
    if (fl != -1) hwio::fcntl(m_fd, F_SETFL, intptr_t(fl | O_ASYNC));
  }
  return 1;
}

}  // namespace NAMESPACE_piYQT7
