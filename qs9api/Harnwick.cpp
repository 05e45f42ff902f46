// The QS9 driver class: node check, nested open/close, request transport,
// caches of arrays, controllers and disk blocks, version checks, and the
// array and disk operations built on those caches.
#include "Harnwick.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "hwio/keep_loaded.h"
#include "qs9api/raidapi.h"

// ------------------------------------------------------------ message texts ---

#define QS9_TEXT_VALUES(X)                                                                                   \
  X(IDS_E_UNKNOWN, "Unknown Error, Code = 0x%x")                                                             \
  X(IDS_E_ECC, "ECC Error : Disk %s at LBA 0x%x")                                                            \
  X(IDS_E_DISKSETDOWN, "Disk Set Down : %s")                                                                 \
  X(IDS_E_DISKPLUGIN, "Disk Plugged in : %s")                                                                \
  X(IDS_E_RESERVESECTOR, "Reserved Sector Error : Disk %s at LBA %d")                                        \
  X(IDS_E_DISKOFFLINE, "Disk Offline : %s")                                                                  \
  X(IDS_E_BADSECTOR, "Array %d has bad sector on Disk %s at LBA 0x%x")                                       \
  X(IDS_E_DISKRETRY, "Retry Disk Access : Disk %s LBA 0x%x")                                                 \
  X(IDS_E_REBUILDCOMPLETED, "Array %d, Rebuild Completed on Disk %s")                                        \
  X(IDS_E_SYNCCOMPLETED, "Array %d, Synchronize Completed")                                                  \
  X(IDS_E_REBUILDABORTED, "Rebuild aborted on array %d, disk %s, at %d percent complete")                    \
  X(IDS_E_SYNCABORTED, "Synchronization aborted on array %d, at %d percent complete")                        \
  X(IDS_E_ARRAYDOWN, "Array %d, Status Offline")                                                             \
  X(IDS_E_ARRAYCRITICAL, "Array %d, Status Critical")                                                        \
  X(IDS_E_DISKMEDIAERROR, "Array %d, Disk %s Disk Media Error at LBA %d cmd=0x%x status=0x%x")               \
  X(IDS_E_SYNCCOMPARE, "Synchronization Comparison Error on Array %d at LBA 0x%x")                           \
  X(IDS_E_SMART, "S.M.A.R.T Failure on Disk %s")                                                             \
  X(IDS_E_ECC_FIX_FAIL, "ECC Error Fix Failed - Uncorrectable Error")                                        \
  X(IDS_E_SWAP_POWERDOWN, "Power Down Swap Box in Channel %d, %s")                                           \
  X(IDS_E_SWAP_POWERUP, "Power up Swap Box in Channel %d, %s")                                               \
  X(IDS_E_SWAP_BADSWAP,                                                                                      \
    "Driver unable to detect drive after swap, Channel %d, %s. Please Check the Drive Carrier and/or Drive " \
    "and Re-try Swap")                                                                                       \
  X(IDS_E_SWAP_OVER_TEMP, "Channel %d, %s. F:%f,C:%f")                                                       \
  X(IDS_E_SWAP_FAN_STOP, "Channel %d, %s.%f")                                                                \
  X(IDS_E_SWAP_12V_OUTOFRANGE, "Channel %d, %s.%f")                                                          \
  X(IDS_E_SWAP_5V_OUTOFRANGE, "Channel %d, %s.%f")                                                           \
  X(IDS_E_ARRAY_CREATE, "Create Array arrid = %d")                                                           \
  X(IDS_E_ARRAY_DELETE, "Delete Array arrid = %d")                                                           \
  X(IDS_E_REBUILDPAUSED, "Rebuild paused on array %d, disk %s, at %d percent complete")                      \
  X(IDS_E_SYNCPAUSED, "Synchronization paused on array %d, at %d percent complete")                          \
  X(IDS_E_MIGRATESTART, "Migration Start on Ary %d, Continue=%d, Old RAID mode =%d, New RAID Mode = %d")     \
  X(IDS_E_REBUILDSTART, "Disk Rebuild Started : Array %d, Disk %s")                                          \
  X(IDS_E_REBUILDRESUMED, "Rebuild resumed on array %d, disk %s")                                            \
  X(IDS_E_SYNCSTART, "Disk Synchronize Started : Array %d")                                                  \
  X(IDS_E_SYNCRESUMED, "Synchronization resumed on array %d")                                                \
  X(IDS_E_ADDR_MARK_NOT_FOUND, "Addr mark not found")                                                        \
  X(IDS_E_TRACK_0_NOT_FOUND, "Track o not found")                                                            \
  X(IDS_E_ABORT_COMMAND, "About command")                                                                    \
  X(IDS_E_ID_NOT_FOUND, "Id not found")                                                                      \
  X(IDS_E_CRC_ERROR, "Crc Error!")                                                                           \
  X(IDS_CONTROLERNAME, "Harnwick %i")                                                                        \
  X(IDS_ERR_DRVNOTFOUND, "Harnwick controller or driver not found.")                                         \
  X(IDS_STATUS, "Status")                                                                                    \
  X(IDS_FUNCTIONAL, "Functional")                                                                            \
  X(IDS_CRITICAL, "Critical")                                                                                \
  X(IDS_OFFLINE, "Offline")                                                                                  \
  X(IDS_AMNF, "Array member not found!")                                                                     \
  X(IDS_NRBLD, "Needs Rebuilding")                                                                           \
  X(IDS_RBLDG, "Rebuilding")                                                                                 \
  X(IDS_SIZE, "Size")                                                                                        \
  X(IDS_LOCATION, "Location")                                                                                \
  X(IDS_CONTROLLER, "Controller")                                                                            \
  X(IDS_CHANNEL, "Channel")                                                                                  \
  X(IDS_AVAIL_DISK, "Available Disk")                                                                        \
  X(IDS_CYLS, "Cyls")                                                                                        \
  X(IDS_HEADS, "Heads")                                                                                      \
  X(IDS_SECTORS, "Sectors")                                                                                  \
  X(IDS_ARRAY, "Array")                                                                                      \
  X(IDS_MAPPING, "Mapping")                                                                                  \
  X(IDS_TIMING, "Timing")                                                                                    \
  X(IDS_DMA, "DMA")                                                                                          \
  X(IDS_UDMA, "UDMA")                                                                                        \
  X(IDS_MODE, "Mode")                                                                                        \
  X(IDS_RAIDMODE, "RAID Mode")                                                                               \
  X(IDS_STRIPING, "STRIPING")                                                                                \
  X(IDS_STRIPE_MIRROR, "STRIPING + MIRRORING")                                                               \
  X(IDS_BLOCK_SIZE, "Block Size")                                                                            \
  X(IDS_MIRRORING, "MIRRORING")                                                                              \
  X(IDS_PARITY, "PARITY")                                                                                    \
  X(IDS_DISTRPARITY, "DISTRIBUTED PARITY")                                                                   \
  X(IDS_SPANNING, "SPANNING")                                                                                \
  X(IDS_UNK_RAID_TYPE, "UNKNOWN RAID TYPE")                                                                  \
  X(IDS_IRQ, "IRQ")                                                                                          \
  X(IDS_BUSMASTER_BASE, "BusMaster Base")                                                                    \
  X(IDS_ROM_BASE_ADR, "ROM Base Addr")                                                                       \
  X(IDS_DRIVER_VERSION, "Driver Version")                                                                    \
  X(IDS_BASE_IO_ADR1, "Base IO Addr 1")                                                                      \
  X(IDS_BASE_IO_ADR2, "Base IO Addr 2")                                                                      \
  X(IDS_CH, "CH")                                                                                            \
  X(IDS_ARRAY_UCASE, "ARRAY")                                                                                \
  X(IDS_ERR_VERSION, "This version of HwCheck utility require driver version %i.%i ")                        \
  X(IDS_ERR_NOERR, "No Error")                                                                               \
  X(IDS_UNKNOWN, "Unknown")                                                                                  \
  X(IDS_RPM, "Rpm")                                                                                          \
  X(IDS_WORKING, "Wroking")                                                                                  \
  X(IDS_ERROR, "Error")

// The built-in texts; the exported pointers start out pointing at them.
namespace qs9::builtin {
#define QS9_BUILTIN(n, v) constexpr char n[] = v;
QS9_TEXT_VALUES(QS9_BUILTIN)
#undef QS9_BUILTIN
}  // namespace qs9::builtin

extern "C" {
#define QS9_EXPORT_TEXT(n, v) RAAPI const char* n = qs9::builtin::n;
QS9_TEXT_VALUES(QS9_EXPORT_TEXT)
#undef QS9_EXPORT_TEXT
}

// The current text of message n, checked against its built-in form.
#define TXT(n) qs9::CheckedText(::n, qs9::builtin::n)

namespace qs9 {
namespace {

const char kDevicePath[] = "/dev/zvkdev";
const char kProcDevices[] = "/proc/devices";
const char kScsiTable[] = "/proc/scsi/scsi";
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

// ------------------------------------------------------- request thread ---

namespace {

// A request the driver has not answered in this time is taken as no answer:
// a controller that answers does so in milliseconds, while a dead one's
// requests fail only after the driver's time-out of several seconds.
constexpr int64_t kAnswerWaitMs = 500;
// How long a controller that did not answer is left alone, doubling while
// it stays silent.
constexpr int64_t kFirstBackOffMs = 10000, kBackOffCapMs = 60000;

// The bytes of a request's frame, which the driver reads and writes.
size_t FrameSize(unsigned long request, const void* buffer) {
  if (request == kReqDriverVersion) {
    uint32_t first;
    std::memcpy(&first, buffer, sizeof first);
    if (first == kUnset) return sizeof(StructNUMBER);  // the version word alone
  }
  return request_size(request);
}

// A request whose failure took this long was not answered.
constexpr int64_t kNoAnswerMs = 1000;

// Keeps this library loaded for the rest of the process: a request left
// with the driver runs on in code and state of this library.
void KeepLoaded() {
  static std::once_flag once;
  std::call_once(once, [] { hwio::keep_loaded(reinterpret_cast<const void*>(&KeepLoaded)); });
}

}  // namespace

// The object's request thread and the one request it carries. Shared with
// that thread, which may outlive the object when a request it carries never
// comes back; the frame is its own copy, never the caller's buffer.
struct Harnwick::Line {
  std::mutex mu;
  std::condition_variable cv;
  pthread_t thread{};
  // The process the thread runs in: a child of fork has no such thread.
  std::atomic<pid_t> process{0};
  bool started = false;
  bool quit = false;
  bool busy = false;       // a request is with the thread
  bool done = false;       // and has come back
  bool abandoned = false;  // its caller no longer waits for it
  int descriptor = -1;
  unsigned long request = 0;
  std::vector<unsigned char> frame;
  int rc = 0, err = 0;
  bool silent = false;
  int64_t until = 0, backOff = 0;

  static void* Run(void* arg) {
    auto* handed = static_cast<std::shared_ptr<Line>*>(arg);
    std::shared_ptr<Line> line = std::move(*handed);
    delete handed;
    std::unique_lock<std::mutex> lk(line->mu);
    for (;;) {
      while (!line->quit && !(line->busy && !line->done)) hwio::cv_wait(&line->cv, &lk, -1);
      if (!(line->busy && !line->done)) break;
      const int descriptor = line->descriptor;
      const unsigned long request = line->request;
      unsigned char* frame = line->frame.data();
      lk.unlock();
      const int rc = hwio::ioctl(descriptor, request, frame);
      const int err = errno;
      lk.lock();
      line->rc = rc;
      line->err = err;
      line->done = true;
      if (line->abandoned) {
        // Nobody waits for it: a late answer still shows the controller is back.
        line->abandoned = line->busy = line->done = false;
        if (rc == 0) line->silent = false, line->backOff = 0;
      }
      // Woken with the lock held, the caller would at once wait for it.
      lk.unlock();
      hwio::cv_notify(&line->cv);
      lk.lock();
    }
    return nullptr;
  }
};

// The controller did not answer: it is left alone for its back-off.
void Harnwick::Silence(Line& line) {
  line.silent = true;
  line.backOff = line.backOff == 0 ? kFirstBackOffMs : std::min(kBackOffCapMs, 2 * line.backOff);
  line.until = hwio::steady_ms() + line.backOff;
}

Harnwick::Harnwick(int adapterid, bool readNow)
    : AdapterId(adapterid), m_hDevice(-1), m_hCount(0), m_Line(std::make_shared<Line>()) {
  std::memset(&m_hwNotification, 0, sizeof m_hwNotification);
  m_percentage = 0;
  if (readNow)
    Initialize();
  else
    Forget();
}

Harnwick::~Harnwick() {
  ExitInstance();
  if (m_Line->process != 0 && m_Line->process != getpid()) return;  // a forked child's copy
  std::unique_lock<std::mutex> lk(m_Line->mu);
  if (!m_Line->started) return;
  m_Line->quit = true;
  hwio::cv_notify(&m_Line->cv);
  if (m_Line->busy) {
    // Its request is still with the driver: the thread ends after it, on
    // its own (the library stays loaded for it).
    pthread_detach(m_Line->thread);
    return;
  }
  lk.unlock();
  pthread_join(m_Line->thread, nullptr);
}

bool Harnwick::Silent() const {
  std::lock_guard<std::mutex> lk(m_Line->mu);
  return m_Line->busy || (m_Line->silent && hwio::steady_ms() < m_Line->until);
}

int Harnwick::Transfer(int descriptor, unsigned long request, void* buffer) {
  const size_t size = buffer != nullptr ? FrameSize(request, buffer) : 0;
  if (m_Line->process != 0 && m_Line->process != getpid()) {
    // A forked child: the thread stayed with the parent, and the line's lock
    // may be held for ever. The child starts a line of its own and never
    // destroys the old one.
    static auto* const forsaken = new std::vector<std::shared_ptr<Line>>;
    forsaken->push_back(std::move(m_Line));
    m_Line = std::make_shared<Line>();
  }
  Line& line = *m_Line;
  std::unique_lock<std::mutex> lk(line.mu);
  // A silent controller is not asked until its back-off has passed, nor
  // while the request that found it silent is still with the driver.
  if (line.busy || (line.silent && hwio::steady_ms() < line.until)) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (size == 0) {
    // A request of no known frame goes as it is, on this thread: one that
    // fails only after the driver's time-out still silences the controller.
    lk.unlock();
    const int64_t start = hwio::steady_ms();
    const int rc = hwio::ioctl(descriptor, request, buffer);
    const int err = errno;
    const bool late = hwio::steady_ms() - start >= kNoAnswerMs;
    lk.lock();
    if (rc == 0 || !late) {
      line.silent = false;
      line.backOff = 0;
    } else {
      Silence(line);
    }
    errno = err;
    return rc;
  }
  if (!line.started) {
    // Started without the line's lock held, so that its first step is a
    // wait (the start of a thread waits for that on a simulated clock).
    auto* handed = new std::shared_ptr<Line>(m_Line);
    pthread_t thread;
    lk.unlock();
    const int rc = hwio::thread_create(&thread, nullptr, &Line::Run, handed);
    lk.lock();
    if (rc != 0) {
      delete handed;
      lk.unlock();
      return hwio::ioctl(descriptor, request, buffer);
    }
    line.thread = thread;
    line.started = true;
    line.process = getpid();
  }
  line.frame.assign(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + size);
  line.descriptor = descriptor;
  line.request = request;
  line.busy = true;
  line.done = false;
  lk.unlock();
  hwio::cv_notify(&line.cv);
  lk.lock();
  const int64_t deadline = hwio::steady_ms() + kAnswerWaitMs;
  while (!line.done && hwio::cv_wait(&line.cv, &lk, deadline) != ETIMEDOUT) {
  }
  if (!line.done) {
    line.abandoned = true;
    Silence(line);
    KeepLoaded();
    errno = ETIMEDOUT;
    return -1;
  }
  std::memcpy(buffer, line.frame.data(), size);
  line.busy = line.done = false;
  // An answer, even a refusal, ends a silence.
  line.silent = false;
  line.backOff = 0;
  errno = line.err;
  return line.rc;
}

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

uint32_t Harnwick::GetNumOfArray(int descriptor) {
  bool own = descriptor == -1;
  int d = own ? OpenHarnwick() : descriptor;
  if (d == -1) return kUnknownCount;
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(d, kReqNumArrays, &n) != 0) n.number = kUnknownCount;
  if (own) CloseHarnwick(d);
  return n.number;
}

uint32_t Harnwick::GetArrays(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  ArraysReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  if (HarnwickIoControl(descriptor, kReqArrays, &r) != 0 || r.R != kOkWord) return kUnknownCount;
  std::memcpy(ArrayDef, &r.ary[AdapterId == 1 ? 4 : 0], sizeof ArrayDef);
  return GetNumOfArray(descriptor);
}

uint32_t Harnwick::GetNumOfController(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(descriptor, kReqNumControllers, &n) != 0) return kUnknownCount;
  return n.number;
}

uint32_t Harnwick::GetNumOfController() const {
  if (NumOfController == kUnknownCount || (m_ulFlag & kFlagDeviceMissing)) return 0;
  return NumOfController;
}

uint32_t Harnwick::KnownControllers() const {
  if (NumOfController == kUnknownCount) return 0;
  return NumOfController > 2 ? 2 : NumOfController;
}

// A controller whose record never came has the four ports of every QS9
// controller: counted as none, the driver channels of the controller after it
// would be taken for its own, and that controller's disks found nowhere.
uint32_t Harnwick::ChannelsOf(uint32_t c) const {
  return c < 2 && m_bControllerRead[c] ? KestrunAdapter[c].NumberChannels : 4;
}

uint32_t Harnwick::DriverChannel(uint32_t channel) const {
  for (uint32_t c = 0; c < uint32_t(AdapterId) && c < 2; ++c) channel += ChannelsOf(c);
  return channel;
}

uint32_t Harnwick::GetControllers(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  uint32_t count = GetNumOfController(descriptor);
  if (count == kUnknownCount) return kUnknownCount;
  uint32_t complete = 0, answered = 0;
  uint32_t n = count < 2 ? count : 2;
  // Each controller's record is its own: one that cannot be read keeps the
  // record it had (zeros in its place would read as a controller without
  // channels or disks) and, never read, is counted but reads as unread, so
  // that the controller beside it is still served under its own number.
  // The records after this object's own are asked only while none has
  // answered, or once a caller asked for them by number: the channels of the
  // controllers before it place its own, and a dead controller after it
  // must not cost its refresh a time-out.
  ControllerReply r;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > uint32_t(AdapterId) && answered != 0 && !(m_uAskedRecords & (1u << i))) {
      ++complete;
      continue;
    }
    std::memset(&r, 0, sizeof r);
    r.index = i;
    r.R = kUnset;
    if (HarnwickIoControl(descriptor, kReqController, &r) != 0) {
      ++complete;
      continue;
    }
    ++answered;
    KestrunAdapter[i] = r.ext;
    m_bControllerRead[i] = true;
    if (r.R == kControllerOk) ++complete;
  }
  if (answered == 0 && n != 0 && !m_bControllerRead[0] && !m_bControllerRead[1]) return kUnknownCount;
  return complete;
}

uint32_t Harnwick::GetDiskBlocks(int descriptor) {
  if (descriptor == -1) return kUnknownCount;
  DiskBlocksReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  int rc = HarnwickIoControl(descriptor, kReqDiskBlocks, &r);
  uint32_t n = GetNumOfController(descriptor);
  // The cached blocks are cleared only for a reply that replaces them: a
  // failed read must not make every disk look gone.
  if (rc != 0 || n == kUnknownCount || r.R != kDiskBlocksOk) return kUnknownCount;
  for (auto& b : blkDisk) b.blFlag = 0;
  uint32_t blocks = n * 8 > 16 || n > 2 ? 16 : n * 8;
  for (uint32_t i = 0; i < blocks; ++i) {
    BLOCK& b = r.blk[i];
    // Each object keeps only its own controller's disks.
    if ((b.blFlag & 1) && ((AdapterId == 0 && b.bCh >= 4) || (AdapterId == 1 && b.bCh <= 3))) b.blFlag &= ~1;
    blkDisk[i] = b;
  }
  return GetNumOfDiskBlock(-1);
}

uint32_t Harnwick::GetNumOfDiskBlock(int descriptor) {
  if (descriptor != -1) return GetDiskBlocks(descriptor);
  if (m_ulFlag & kFlagDeviceMissing) return kUnknownCount;
  uint32_t n = 0;
  for (auto& b : blkDisk)
    if ((b.blFlag & 3) == 3) ++n;
  return n;
}

uint32_t Harnwick::GetNumOfDiskBlock() const {
  if (NumOfDiskBlock == kUnknownCount || (m_ulFlag & kFlagDeviceMissing)) return 0;
  return NumOfDiskBlock;
}

bool Harnwick::CachesValid(unsigned which) const {
  if (m_ulFlag & kFlagDeviceMissing) return false;
  if ((which & kCacheArrays) && NumOfArray == kUnknownCount) return false;
  if ((which & kCacheControllers) && NumOfController == kUnknownCount) return false;
  return !(which & kCacheDisks) || NumOfDiskBlock != kUnknownCount;
}

// A read that fails keeps what the cache held (the next refresh tries again);
// a device that opens again ends a "missing" mark left by a failure at the start.
int Harnwick::UpdateHarnwickInfo() {
  std::memcpy(blkDisk2, blkDisk, sizeof blkDisk);
  int d = OpenHarnwick();
  if (d == -1) return 0;
  m_ulFlag &= ~kFlagDeviceMissing;
  uint32_t n = GetDiskBlocks(d);
  if (n != kUnknownCount) NumOfDiskBlock = n;
  int changed = 0;
  for (int i = 0; i < 16; ++i)
    if (std::memcmp(&blkDisk[i], &blkDisk2[i], 4) != 0) changed = 1;
  n = GetArrays(d);
  if (n != kUnknownCount) NumOfArray = n;
  CheckError();
  n = GetControllers(d);
  if (n != kUnknownCount) NumOfController = n;
  CloseHarnwick(d);
  return changed;
}

int Harnwick::CheckError() {
  GetNumOfArray(-1);
  ARRAYINFO ai;
  for (int i = 0; i < 4; ++i) {
    if (!(ArrayDef[i].blFlag & 1)) continue;
    GetArray(i, &ai);
    if ((ArrayDef[i].blFlag & 0x1F) != 0x0F) return m_bError = 1;
  }
  uint32_t blocks = KnownControllers() * 8;
  DISKBLOCKINFO di;
  for (uint32_t i = 0; i < blocks && i < 16; ++i) {
    if (!(blkDisk[i].blFlag & 1)) continue;
    GetDiskBlock(int(i), &di);
    if (di.bBlkFlag > 15) return m_bError = 1;
  }
  return m_bError = 0;
}

int Harnwick::GetNotifyData() {
  int d = OpenHarnwick();
  if (d == -1) {
    m_ulFlag |= kFlagDeviceMissing;
    return 0;
  }
  HARNWICKNOTIFICATION n;
  std::memset(&n, 0, sizeof n);
  HarnwickIoControl(d, kReqNotification, &n);
  int got = 0;
  if (n.NotifyType != 0) {
    got = 1;
    m_hwNotification = n;
    if (n.NotifyType == 1) {
      uint32_t c = GetControllers(d);
      if (c == kUnknownCount) c = GetControllers(d);
      if (c != kUnknownCount) NumOfController = c;
      c = GetDiskBlocks(d);
      if (c == kUnknownCount) c = GetDiskBlocks(d);
      if (c != kUnknownCount) NumOfDiskBlock = c;
      CheckError();
    }
  }
  CloseHarnwick(d);
  return got;
}

int Harnwick::GetLastNotifyData(HARNWICKNOTIFICATION* record) const {
  if (record) *record = m_hwNotification;
  return 1;
}

uint32_t Harnwick::CheckVersion(int descriptor) {
  StructNUMBER n{kUnset};
  if (HarnwickIoControl(descriptor, kReqDriverVersion, &n) != 0) n.number = kUnset;
  if (n.number == kUnset) return m_errno = kErrNoDriver;
  uint32_t major_v = n.number & 0xFFFF, minor_v = (n.number >> 16) & 0xFF;
  m_errno = (major_v > 1 || (major_v == 1 && minor_v >= 11)) ? 0 : kErrOldDriver;
  return m_errno;
}

int Harnwick::GetDriverVersion(char* version, char* timestamp) {
  if (version) std::strcpy(version, "UNKNOWN");
  if (timestamp) std::strcpy(timestamp, "UNKNOWN");
  int d = OpenHarnwick();
  if (d == -1) return -1;
  StrDriverVersion v;
  std::memset(&v, 0, sizeof v);
  int ok = 0;
  const int rc = HarnwickIoControl(d, kReqDriverVersion, &v);
  if (rc != 0) ok = -1;
  if (rc == 0 && v.version_length != 0 && v.timestamp_length != 0 && v.version_length != kUnset) {
    uint32_t vl = v.version_length > 50 ? 50 : v.version_length;
    uint32_t tl = v.timestamp_length > 50 ? 50 : v.timestamp_length;
    // Terminated after the driver's text, so no rest of "UNKNOWN" trails a shorter one.
    if (version) {
      std::memcpy(version, v.version, vl);
      version[vl] = 0;
    }
    if (timestamp) {
      std::memcpy(timestamp, v.timestamp, tl);
      timestamp[tl] = 0;
    }
    ok = 1;
  }
  CloseHarnwick(d);
  return ok;
}

uint32_t Harnwick::IsValid(char* text) {
  int d = OpenHarnwick();
  if (d == -1) {
    m_errno = kErrNoDriver;
  } else {
    // The version is checked here too, so that a driver older than the one
    // this library needs is reported instead of being used.
    CheckVersion(d);
  }
  if (text) {
    if (m_errno == kErrOldDriver) {
      std::snprintf(text, 200, TXT(IDS_ERR_VERSION), 1, 11);
      std::strncat(text, "or later.", 32);
    } else if (m_errno == kErrNoDriver) {
      std::snprintf(text, 200, "%s", TXT(IDS_ERR_DRVNOTFOUND));
    }
  }
  if (d != -1) CloseHarnwick(d);
  return m_errno;
}

// ---------------------------------------------------------------- arrays ---

int Harnwick::GetArray(int index, ARRAYINFO* info) const {
  std::memset(info, 0, sizeof *info);
  if ((m_ulFlag & kFlagDeviceMissing) || index < 0 || index > 3) return 0;
  const ARY& a = ArrayDef[index];
  for (int k = 0; k < 8; ++k)
    if ((a.strm[k].blFlag & 3) == 3) info->strm[info->NumberDisks++] = a.strm[k];
  std::memcpy(info->Name, a.Name, sizeof info->Name);
  info->Name[63] = 0;
  info->hStripeBlockSize = a.hStripeBlockSize;
  info->blFlag = a.blFlag;
  info->bWidth = a.bWidth;
  info->bLogicalWidth = a.bLogicalWidth;
  info->NumberOfCylinders = uint16_t(a.hCyl + 1);
  info->NumberOfHeads = uint16_t(a.bHd + 1);
  info->SectorsPerTrack = a.bSctr;
  info->ulSize = a.wSize;
  info->Status = (a.blFlag & 0x0E) != 0x0E ? 1 : 0;
  switch (a.blRAID) {
    case 0: info->RAID = 0; break;
    case 1: info->RAID = a.bWidth / 2 < 2 ? 1 : 2; break;
    case 2: info->RAID = 4; break;
    case 4: info->RAID = 5; break;
    case 8: info->RAID = 3; break;
    case 16: info->RAID = 6; break;
    default: info->RAID = -1; break;
  }
  return 1;
}

int Harnwick::GetArrayId(int* ids) const {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (ArrayDef[i].blFlag & 1) ids[n++] = i;
  return n;
}

int Harnwick::UpdateArrayStatus(int) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  ArrayStatusReply r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  int rc = HarnwickIoControl(d, kReqArrayStatus, &r);
  CloseHarnwick(d);
  if (rc != 0) return 0;  // nothing learnt; keep what is cached
  m_bHaveStatus = true;
  int result = 0;
  const ARRAYSTATUS* src = &r.as[AdapterId == 1 ? 4 : 0];
  for (int i = 0; i < 4; ++i) {
    if (std::memcmp(&src[i], &m_as[i], sizeof(ARRAYSTATUS)) == 0) continue;
    if (src[i].status != m_as[i].status) result = 2;
    m_as[i].status = src[i].status;
    m_as[i].runion.percentage = src[i].runion.percentage;
    int st = src[i].status;
    if (st == 1 || st == 2 || st == 3 || st == 4 || st == 8) {
      m_iMaintArray = i;
      m_iMaintActivity = st;
      if (src[i].runion.percentage == m_percentage && m_percentage != 0) continue;
      m_percentage = src[i].runion.percentage;
      if (result < 1) result = 1;
      continue;
    }
    if (i == m_iMaintArray && m_iMaintActivity != 0) {
      m_iMaintArray = -1;
      m_iMaintActivity = 0;
      result = 2;
    }
    m_as[i] = src[i];
  }
  return result;
}

int Harnwick::GetArrayStatus(int index, ARRAYSTATUS* status) const {
  if (index < 0 || index > 3) return 255;
  if (status) *status = m_as[index];
  return m_as[index].status;
}

int Harnwick::RenameArray(int index, const char* name) {
  if (index < 0 || index > 3) return 0;
  int d = OpenHarnwick();
  if (d == -1) return 255;
  RenameArrayRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.f.aryid = uint32_t(AdapterId * 4 + index);
  if (name) std::strncpy(reinterpret_cast<char*>(r.f.aryname), name, 63);
  int rc = HarnwickIoControl(d, kReqRenameArray, &r);
  CloseHarnwick(d);
  // A transport failure leaves R at its preset; only a served request counts.
  if (rc == 0 && r.R != 0) {
    std::memcpy(ArrayDef[index].Name, r.f.aryname, 64);
    return 1;
  }
  return 0;
}

void Harnwick::WriteScsiLine(const char* line) {
  int fd = hwio::open(kScsiTable, O_WRONLY);
  if (fd < 0) return;
  hwio::write(fd, line, std::strlen(line) + 1);  // the terminating zero byte goes too
  hwio::close(fd);
}

uint32_t Harnwick::CreateArray(const char* name, uint32_t mode, const uint8_t* diskids, int count, int stripe) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  CreateArrayRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.f.blRAID = mode;
  if (count < 0) count = 0;
  if (count > 8) count = 8;
  r.f.nDisk = uint8_t(count);
  for (int i = 0; i < count; ++i) r.f.DiskID[i] = uint8_t(AdapterId * 8 + (diskids ? diskids[i] : 0));
  r.f.nStripeBlockSize = uint8_t(stripe & 0xFF);
  if (name) std::strncpy(r.f.Arrayname, name, 31);
  r.f.dwStatus = -1;
  uint32_t result = 0;
  if (HarnwickIoControl(d, kReqCreateArray, &r) == 0 && r.R == kOkWord) {
    result = uint32_t(r.f.dwStatus);
    if (result != 0) {
      char line[48];
      std::snprintf(line, sizeof line, "scsi add-single-device 0 0 %u 0", unsigned(r.f.blRAID & 0xFF));
      WriteScsiLine(line);
    }
  }
  CloseHarnwick(d);
  return result;
}

uint32_t Harnwick::DeleteArray(int index) {
  if (index < 0 || index > 3) return 0;
  int d = OpenHarnwick();
  if (d == -1) return 0;
  DeleteArrayRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.f.bPhysIndex = uint32_t(AdapterId * 4 + index);
  r.f.dwStatus = -1;
  uint32_t result = 0;
  if (HarnwickIoControl(d, kReqDeleteArray, &r) == 0 && r.R == kOkWord) {
    result = uint32_t(r.f.dwStatus);
    if (result != 0) {
      char line[48];
      std::snprintf(line, sizeof line, "scsi remove-single-device 0 0 %d 0", AdapterId * 4 + index);
      WriteScsiLine(line);
      // Gone from the cache too: a refresh that fails after the deletion
      // must not show the array as it was.
      std::memset(&ArrayDef[index], 0, sizeof ArrayDef[index]);
      std::memset(&m_as[index], 0, sizeof m_as[index]);
    }
  }
  CloseHarnwick(d);
  return result;
}

uint32_t Harnwick::CheckIntegrity(int index, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  if (ArrayDef[index].blRAID == 0 || ArrayDef[index].blRAID == 16) return kErrSyncInvalid;
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.verify.ulArrayIndex = uint32_t(AdapterId * 4 + index);
  return HarnwickCheckIntegrityThread(&f);
}

uint32_t Harnwick::HarnwickCheckIntegrityThread(UTILTHREADFRAME* f) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  int local = int(f->verify.ulArrayIndex) - AdapterId * 4;
  if (local < 0 || local > 3) {
    CloseHarnwick(d);
    return kErrBadArray;
  }
  m_as[local].status = 3;
  m_as[local].runion.percentage = -1;
  m_percentage = 0;
  IOCTL_HARNWICK_CHECKINTEGRITY_FRAME c;
  std::memset(&c, 0, sizeof c);
  c.bID = uint16_t(f->verify.ulArrayIndex);
  c.ulFlag = m_ulFlag;
  int rc = HarnwickIoControl(d, kReqCheckIntegrity, &c);
  CloseHarnwick(d);
  m_ulFlag &= ~((1u << 30) | (1u << 28));
  m_as[local].status = -1;
  return rc == 0 && c.Status == 1 ? 1 : 0;
}

uint32_t Harnwick::RebuildArray(int index, int diskinarray, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  if (ArrayDef[index].blRAID == 0 || ArrayDef[index].blRAID == 16) return kErrRebuildInvalid;
  if (m_ulFlag & (1u << 30)) return kErrUtilityRunning;  // an earlier utility never finished
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.rebuild.usArrayIndex = uint16_t(AdapterId * 4 + index);
  f.rebuild.usDiskInArray = uint16_t(diskinarray);
  return HarnwickRebuildThread(&f);
}

uint32_t Harnwick::HarnwickRebuildThread(UTILTHREADFRAME* f) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  int local = int(f->rebuild.usArrayIndex) - AdapterId * 4;
  if (local < 0 || local > 3) {
    CloseHarnwick(d);
    return kErrBadArray;
  }
  m_as[local].status = 2;
  m_as[local].runion.percentage = -1;
  m_percentage = 0;
  IOCTL_HARNWICK_REBUILD_FRAME c;
  std::memset(&c, 0, sizeof c);
  c.bID = f->rebuild.usArrayIndex;
  c.ulFlag = m_ulFlag;
  c.RebuildDisk = f->rebuild.usDiskInArray;
  int rc = HarnwickIoControl(d, kReqRebuild, &c);
  m_percentage = 0;
  CloseHarnwick(d);
  m_ulFlag &= ~((1u << 30) | (1u << 29));
  m_as[local].status = -1;
  if (rc != 0) return 0;
  return c.Status;
}

uint32_t Harnwick::ExpanConv(int index, uint32_t newkind, const int* diskids, int count, int stripe, uint32_t flag) {
  if (NumOfArray == kUnknownCount || index < 0 || index > 3) return kErrBadArray;
  if (count < 0) count = 0;
  if (count > 8) count = 8;
  m_ulFlag = flag;
  UTILTHREADFRAME f;
  std::memset(&f, 0, sizeof f);
  f.pHarnwick = this;
  f.expanconv.usArrayIndex = uint16_t(AdapterId * 4 + index);
  f.expanconv.usNewRAID = uint16_t(newkind & 0xFFFF);
  f.expanconv.usNewnumDisk = uint16_t(count);
  f.expanconv.usOldnumDisk = ArrayDef[index].bWidth;
  for (int i = 0; i < count; ++i) f.expanconv.usNewDiskIds[i] = uint16_t(AdapterId * 8 + (diskids ? diskids[i] : 0));
  f.expanconv.usStripeSize = uint16_t(stripe);
  return HarnwickExpanConvThread(&f);
}

uint32_t Harnwick::HarnwickExpanConvThread(UTILTHREADFRAME* f) {
  int d = OpenHarnwick();
  if (d == -1) return kErrNoDevice;
  int local = int(f->expanconv.usArrayIndex) - AdapterId * 4;
  if (local < 0 || local > 3) {
    CloseHarnwick(d);
    return kErrBadArray;
  }
  IOCTL_HARNWICK_EXPANCONV_FRAME c;
  std::memset(&c, 0, sizeof c);
  c.nPhysIndex = f->expanconv.usArrayIndex;
  c.ulFlag = m_ulFlag;
  c.nNewRAID = f->expanconv.usNewRAID;
  c.nNewDisk = uint16_t(f->expanconv.usOldnumDisk + f->expanconv.usNewnumDisk);
  for (int i = 0; i < 8 && i < f->expanconv.usNewnumDisk; ++i) c.nNewDiskIDs[i] = f->expanconv.usNewDiskIds[i];
  c.nStripeBlockSize = f->expanconv.usStripeSize;
  m_as[local].status = 4;
  m_as[local].runion.percentage = -1;
  m_percentage = 0;
  int rc = HarnwickIoControl(d, kReqExpanConv, &c);
  m_percentage = 0;
  CloseHarnwick(d);
  m_ulFlag &= ~((1u << 30) | (1u << 27));
  m_as[local].status = -1;
  if (rc != 0) return kErrTransport;
  return c.Status;
}

// ----------------------------------------------------------------- disks ---

int Harnwick::SwapEndianStr(char* text, int length) {
  for (int i = 0; i + 1 < length; i += 2) {
    char t = text[i];
    text[i] = text[i + 1];
    text[i + 1] = t;
  }
  return 1;
}

int Harnwick::GetDiskBlock(int channel, int position, DISKBLOCKINFO* info, uint32_t adapter) {
  std::memset(info, 0, sizeof *info);
  if (adapter == 0xFFFFFFFF) adapter = uint32_t(AdapterId);
  if ((m_ulFlag & kFlagDeviceMissing) || NumOfController == kUnknownCount) return 0;
  if (adapter >= KnownControllers() || channel < 0 || channel > 3 || position < 0 || position > 1) return 0;
  const HW_ADAPTER_EXTENSION& ext = KestrunAdapter[adapter];
  const IDENTIFY_DATA2& id = ext.IdentifyData[channel * 2 + position];
  const char* raw = reinterpret_cast<const char*>(id.w);
  std::memcpy(info->Name, raw + IDENTIFY_DATA2::kModel * 2, 40);
  std::memcpy(info->FirmwareVersion, raw + IDENTIFY_DATA2::kFwRev * 2, 8);
  std::memcpy(info->SerialNumber, raw + IDENTIFY_DATA2::kSerial * 2, 20);
  SwapEndianStr(info->Name, 40);
  SwapEndianStr(info->FirmwareVersion, 8);
  SwapEndianStr(info->SerialNumber, 20);
  for (int i = 39; i >= 0 && (info->Name[i] == ' ' || info->Name[i] == 0); --i) info->Name[i] = 0;

  uint32_t drvch = uint32_t(channel);
  for (uint32_t c = 0; c < adapter; ++c) drvch += ChannelsOf(c);
  int found = -1;
  for (int i = 0; i < 16; ++i) {
    const BLOCK& b = blkDisk[i];
    if ((b.blFlag & 1) && b.bCh == drvch && int(b.bID & 1) == position) {
      found = i;
      break;
    }
  }
  if (found < 0) return 0;
  const BLOCK& b = blkDisk[found];
  info->bArray = 4;
  for (int j = 0; j < 4 && info->bArray == 4; ++j)
    for (int k = 0; k < 8; ++k) {
      const STRM& s = ArrayDef[j].strm[k];
      if (s.blFlag == 0 || s.bIndex != found) continue;
      if (!((s.blFlag & 1) || (b.blFlag & 3) < 3)) continue;
      info->bArray = uint8_t(j);
      info->bStrmFlag = s.blFlag;
      break;
    }
  info->bBlkFlag = b.blFlag;
  info->Status = 3;
  if ((b.blFlag & 3) == 3) info->Status = 2;
  if ((b.blFlag & 3) == 1) info->Status = 3;
  if ((b.blFlag & 7) == 3) info->Status = 4;

  uint32_t cyls = id.w[IDENTIFY_DATA2::kCyls], heads = id.w[IDENTIFY_DATA2::kHeads],
           sectors = id.w[IDENTIFY_DATA2::kSectors];
  if (cyls > 16382) {
    uint32_t lba;
    if ((id.w[IDENTIFY_DATA2::kCmdSupport2] & 0x4400) == 0x4400)
      lba = id.w[IDENTIFY_DATA2::kMax48Lba] | uint32_t(id.w[IDENTIFY_DATA2::kMax48Lba + 1]) << 16;
    else
      lba = id.w[IDENTIFY_DATA2::kLbaCapacity] | uint32_t(id.w[IDENTIFY_DATA2::kLbaCapacity + 1]) << 16;
    // A disk that reports no heads or sectors has no geometry to derive.
    cyls = heads && sectors ? lba / heads / sectors : 0;
  }
  info->NumberOfCylinders = cyls;
  info->NumberOfHeads = uint16_t(heads);
  info->SectorsPerTrack = uint16_t(sectors);
  info->wSize = uint32_t(sectors * heads * cyls);
  uint16_t w63 = id.w[IDENTIFY_DATA2::kDmaMword], w88 = id.w[IDENTIFY_DATA2::kDmaUltra];
  info->DmaCycleTimingMode = (w63 & 0x400) ? 2 : (w63 & 0x200) ? 1 : 0;
  info->UDMAMode = 0;
  for (int bit = 13; bit >= 9; --bit)
    if (w88 & (1u << bit)) {
      info->UDMAMode = uint16_t(bit - 8);
      break;
    }
  info->Capabilities = uint16_t(id.w[IDENTIFY_DATA2::kCapability] >> 8);
  info->ValidBit = id.w[IDENTIFY_DATA2::kFieldValid];
  info->bAdapter = uint8_t(adapter);
  info->bCh = uint8_t(channel);
  info->bID = uint8_t(position);
  return 1;
}

int Harnwick::GetDiskBlock(int index, DISKBLOCKINFO* info) {
  std::memset(info, 0, sizeof *info);
  if (NumOfController == kUnknownCount || index < 0 || index >= 16 || !(blkDisk[index].blFlag & 1)) return 0;
  uint32_t rest = blkDisk[index].bCh;
  uint32_t n = KnownControllers();
  uint32_t c = 0;
  while (c < n && ChannelsOf(c) <= rest) {
    rest -= ChannelsOf(c);
    ++c;
  }
  if (c >= n) return 0;
  return GetDiskBlock(int(rest), blkDisk[index].bID & 1, info, c);
}

int Harnwick::GetDiskBlock(int array, int member, DISKBLOCKINFO* info) {
  std::memset(info, 0, sizeof *info);
  if ((m_ulFlag & kFlagDeviceMissing) || array < 0 || array > 3 || member < 0 || member > 7) return 0;
  ARRAYINFO ai;
  GetArray(array, &ai);
  const STRM& s = ai.strm[member];
  if ((s.blFlag & 0xD8) || uint32_t(member) >= ai.NumberDisks) {
    GetDiskBlock(int(s.bIndex), info);
    info->Status = 3;
    std::memset(info->Name, 0, sizeof info->Name);
    std::memcpy(info->Name, "???", 3);
    return 0;
  }
  return GetDiskBlock(int(s.bIndex), info);
}

const char* Harnwick::GetDiskBlockString(int index) {
  static char text[128];
  text[0] = 0;
  if (index < 0 || index >= 16) return text;
  DISKBLOCKINFO info;
  GetDiskBlock(index, &info);
  std::snprintf(text, sizeof text, "%.40s (%s %d, %s)", info.Name, "", info.bCh + 1, "");
  return text;
}

// ---------------------------------------------------------------- texts ---

namespace {

// Conversions of a format as a sequence of argument kinds: 'i' for an
// int-sized integer, 'f' double, 's' text, 'p' pointer; false for what the
// library never passes (length modifiers, '*', %n).
bool Conversions(const char* f, std::string& out) {
  out.clear();
  for (; *f; ++f) {
    if (*f != '%') continue;
    ++f;
    if (*f == '%') continue;
    // Flags, width, precision, in printf's own order: anything else (a flag
    // after the width, "%1$") printf reads otherwise than this walk would.
    while (*f && std::strchr("-+ #0", *f)) ++f;
    while (*f >= '0' && *f <= '9') ++f;
    if (*f == '.') {
      ++f;
      while (*f >= '0' && *f <= '9') ++f;
    }
    switch (*f) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c': out += 'i'; break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': out += 'f'; break;
      case 's': out += 's'; break;
      case 'p': out += 'p'; break;
      default: return false;
    }
  }
  return true;
}

void Format(char* out, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(out, size, fmt, ap);
  va_end(ap);
}

}  // namespace

const char* CheckedText(const char* current, const char* builtin) {
  if (!current || current == builtin) return builtin;
  std::string a, b;
  if (!Conversions(current, a) || !Conversions(builtin, b) || a != b) return builtin;
  return current;
}

// ------------------------------------------------ channels and controllers ---

int Harnwick::GetChannel(int channel, CHANNELINFO* info) const {
  std::memset(info, 0, sizeof *info);
  if (NumOfController == kUnknownCount || uint32_t(AdapterId) >= KnownControllers() || channel < 0 || channel > 3 ||
      (m_ulFlag & kFlagDeviceMissing))
    return 0;
  const HW_ADAPTER_EXTENSION& ext = KestrunAdapter[AdapterId];
  std::snprintf(info->Name, sizeof info->Name, "%s %ld", "", long(channel + 1));
  info->NumberDisks = (ext.DevicePresent[channel * 2] ? 1 : 0) + (ext.DevicePresent[channel * 2 + 1] ? 1 : 0);
  info->Status = info->NumberDisks ? 1 : 5;
  // The record carries addresses for the first two channels only.
  if (channel < 2) {
    info->BaseIoAddress1 = ext.BaseIoAddress1[channel];
    info->BaseIoAddress2 = ext.BaseIoAddress2[channel];
  }
  info->LogicalChannelNumber = uint32_t(channel);
  return 1;
}

int Harnwick::GetController(int index, CONTROLLERINFO* info) const {
  std::memset(info, 0, sizeof *info);
  if (NumOfController == kUnknownCount || index < 0 || uint32_t(index) >= KnownControllers()) return 0;
  const HW_ADAPTER_EXTENSION& ext = KestrunAdapter[index];
  std::snprintf(info->Name, sizeof info->Name, TXT(IDS_CONTROLERNAME), index + 1);
  info->NumberChannels = ext.NumberChannels;
  info->BusMasterBase = ext.BusMasterBase;
  info->IRQ = ext.InterruptLine;
  info->SlotNumber = ext.lSlotNum;
  info->BIOSMemStart = ext.ExpansionROM;
  info->Status = 0;
  info->BIOSMemRange = 65535;
  return 1;
}

int Harnwick::GetDiskSmartStatus(int channel, int position, int* state, bool* failed) {
  if (state) *state = 0;
  if (failed) *failed = true;
  int d = OpenHarnwick();
  if (d == -1) return 0;
  DiskByteRequest r{kUnset, uint8_t(AdapterId & 0xFF), uint8_t(channel), uint8_t(position), 255};
  int rc = HarnwickIoControl(d, kReqSmartState, &r);
  if (rc == 0 && r.value != 255 && state) *state = r.value;
  if (failed) *failed = rc != 0;
  CloseHarnwick(d);
  return 0;
}

uint32_t Harnwick::GetDimmSize(uint32_t adapter, bool* failed) {
  if (failed) *failed = true;
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StrDriverVersion v;
  std::memset(&v, 0, sizeof v);
  v.version_length = adapter;
  int rc = HarnwickIoControl(d, kReqDimmSize, &v);
  CloseHarnwick(d);
  if (rc != 0) return 255;
  if (failed) *failed = false;
  uint32_t size;
  std::memcpy(&size, reinterpret_cast<const char*>(&v) + 56, 4);
  return size;
}

int Harnwick::ZOTIdentifyDrive(uint8_t channel, uint8_t command) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  // The driver numbers channels across the controllers: without this
  // controller's offset the request would reach the first controller's port.
  IdentifyDriveRequest r{uint8_t(DriverChannel(channel)), command};
  HarnwickIoControl(d, kReqIdentifyDrive, &r);
  CloseHarnwick(d);
  return 1;
}

// ---------------------------------------------------------------- events ---

int Harnwick::GetEventCount(uint32_t* count) {
  *count = 0;
  int d = OpenHarnwick();
  if (d == -1) return 0;
  EventCountRequest r{kUnset, 0};
  if (HarnwickIoControl(d, kReqEventCount, &r) == 0 && r.R == 4 && r.count != 0) *count = r.count;
  CloseHarnwick(d);
  return 1;
}

int Harnwick::GetEvents(uint32_t* count, LOGEVENT* events) {
  std::memset(events, 0, sizeof(LOGEVENT) * kMaxEvents);
  uint32_t want = *count > kMaxEvents ? kMaxEvents : *count;
  *count = 0;
  int d = OpenHarnwick();
  if (d == -1) return 0;
  EventsRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.count = want;
  int rc = HarnwickIoControl(d, kReqEvents, &r);
  CloseHarnwick(d);
  if (rc != 0) return 0;
  // A driver that had fewer left than it counted says so; never hand out empty records as events.
  if (r.count < want) want = r.count;
  std::memcpy(events, r.ev, sizeof(LOGEVENT) * want);
  *count = want;
  return 1;
}

int Harnwick::HasNewEvents(LOGEVENT* events, uint32_t* count) {
  uint32_t n = 0;
  GetEventCount(&n);
  *count = 0;
  if (n == 0) return 0;
  GetEvents(&n, events);
  *count = n;
  return n ? 1 : 0;
}

int Harnwick::RaidTypeToApiTypeEvent(uint32_t code, int16_t migration, uint32_t) {
  switch (code) {
    case 0x80000004: return 0;
    case 0x80000100:
    case 0x80000103: return 1;
    case 0x80000101: return 2;
    case 0x80000102: return 14;
    case 0x80000104: return 3;
    case 0x80000105:
    case 0x80000204: return 7;
    case 0x80000200: return 10;
    case 0x80000201: return 11;
    case 0x80000202: return 15;
    case 0x80000203: return 16;
    case 0x80000205: return 9;
    case 0x80000206: return 8;
    case 0x80000207: return 13;
    case 0x80000208: return 18;
    case 0x80000209: return 19;
    case 0x8000020B: return 20;
    case 0x8000020C: return 21;
    case 0x8000020D: return 22;
    case 0x8000020E: return 23;
    case 0x8000020F: return 24;
    case 0x80000210: return 25;
    case 0x80000211: return 26;
    case 0x80000213: return 27;
    case 0x80000214: return 28;
    case 0x80000400: return 31;
    case 0x80000401: return migration == 1 ? 32 : 17;
    case 0x80000500: return 33;
    case 0x40000001: return 4;
    case 0x50000001: return 5;
    default: return -1;
  }
}

int Harnwick::GetErrorString(const LOGEVENT* pev, uint32_t* pErrorLevel, char* str, char* timestamp, uint32_t* pCode,
                             uint32_t* aID, uint32_t* dID, char* IDString, uint32_t* EventID) {
  char local[kEventTextSize];
  char* out = str ? str : local;
  out[0] = 0;
  if (timestamp) timestamp[0] = 0;
  if (!pev) return 1;
  const uint32_t lvl = pev->WarningLevel;
  if (pErrorLevel) *pErrorLevel = lvl == 0 ? 256 : lvl == 1 ? 64 : 0;
  if (pCode) *pCode = 1;
  const uint32_t* P = pev->ParamList;
  const int64_t keep = INT64_MIN;
  // Short text, event number (-1: none), text code, array id and disk id (keep: not written).
  auto meta = [&](const char* shortText, int number, uint32_t code, int64_t a, int64_t d) {
    if (shortText && IDString) Format(IDString, kShortTextSize, "%s", shortText);
    if (number >= 0 && EventID) *EventID = uint32_t(number);
    if (pCode) *pCode = code;
    if (a != keep && aID) *aID = uint32_t(a);
    if (d != keep && dID) *dID = uint32_t(d);
  };
  // Disk text of a disk id, copied because the next call overwrites it.
  auto disk = [&](uint32_t id) { return std::string(GetDiskBlockString(id < 16 ? int(id) : 16)); };
  auto num = [](uint32_t v) { return int(v); };
  const char* pos = "";  // the position word
  const int64_t p0 = P[0], p1 = P[1], p2 = P[2];
  switch (pev->id) {
    case 0x80000004:
      Format(out, kEventTextSize, TXT(IDS_E_ECC), disk(P[1]).c_str(), P[0]);
      meta(nullptr, -1, 2, -1, p1);
      break;
    case 0x80000100:
      Format(out, kEventTextSize, TXT(IDS_E_DISKSETDOWN), disk(P[0]).c_str());
      meta("Drv. Fail", 1, 3, -1, p0);
      break;
    case 0x80000101:
      Format(out, kEventTextSize, TXT(IDS_E_DISKPLUGIN), disk(P[0]).c_str());
      meta("Dsk. PLUGIN", 2, 5, -1, p0);
      break;
    case 0x80000102:
      Format(out, kEventTextSize, TXT(IDS_E_RESERVESECTOR), disk(P[1]).c_str(), num(P[0]));
      meta("Reserved Sector Err.", 18, 15, -1, p1);
      break;
    case 0x80000103:
      Format(out, kEventTextSize, TXT(IDS_E_DISKOFFLINE), disk(P[0]).c_str());
      meta("Drv. Fail", 1, 4, -1, p0);
      break;
    case 0x80000104:
      Format(out, kEventTextSize, TXT(IDS_E_BADSECTOR), num(P[0] + 1), disk(P[1]).c_str(), P[2]);
      meta("Ary. Bad Sector", 3, 6, p0, p1);
      break;
    case 0x80000105:
    case 0x80000204:
      Format(out, kEventTextSize, TXT(IDS_E_DISKRETRY), disk(P[1]).c_str(), P[0]);
      meta("Retry Task.", 11, 9, -1, p1);
      break;
    case 0x80000200:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDCOMPLETED), num(P[0] + 1), disk(P[1]).c_str());
      meta("Rebuild Complete", 14, 12, p0, p1);
      break;
    case 0x80000201:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCCOMPLETED), num(P[0] + 1));
      meta("Sync. Complete", 15, 13, p0, -1);
      break;
    case 0x80000202:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDABORTED), num(P[0] + 1), disk(P[1]).c_str(), num(P[2]));
      meta("Rebuild Aborted", 19, 16, p0, p1);
      break;
    case 0x80000203:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCABORTED), num(P[0] + 1), num(P[1]));
      meta("Sync. Aborted", 20, 17, p0, -1);
      break;
    case 0x80000205:
      Format(out, kEventTextSize, TXT(IDS_E_ARRAYDOWN), num(P[0] + 1));
      meta("Ary. Down", 13, 10, p0, -1);
      break;
    case 0x80000206:
      Format(out, kEventTextSize, TXT(IDS_E_ARRAYCRITICAL), num(P[0] + 1));
      meta("Ary. Critical", 12, 11, p0, -1);
      break;
    case 0x80000207:
      Format(out, kEventTextSize, TXT(IDS_E_DISKMEDIAERROR), num(P[0] + 1), disk(P[1]).c_str(), num(P[2]), P[4], P[5]);
      meta("Ary. Disk Error", 17, 14, p0, p1);
      break;
    case 0x80000208:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCCOMPARE), num(P[2] + 1), P[0]);
      meta(nullptr, -1, 18, p2, -1);
      break;
    case 0x80000209:
      Format(out, kEventTextSize, TXT(IDS_E_SMART), disk(P[0]).c_str());
      meta(nullptr, -1, 19, -1, p0);
      break;
    case 0x8000020A:
      Format(out, kEventTextSize, "%s", TXT(IDS_E_ECC_FIX_FAIL));
      meta(nullptr, -1, 20, keep, keep);
      break;
    case 0x8000020B:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_POWERDOWN), num(P[0] + 1), pos);
      meta(nullptr, -1, 21, keep, keep);
      break;
    case 0x8000020C:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_POWERUP), num(P[0] + 1), pos);
      meta(nullptr, -1, 22, keep, keep);
      break;
    case 0x8000020D:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_BADSWAP), num(P[0] + 1), pos);
      meta(nullptr, -1, 23, keep, keep);
      break;
    case 0x8000020E: {
      // Half degrees Celsius.
      double c = int32_t(P[2]) / 2.0;
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_OVER_TEMP), num(P[0] + 1), pos, c * 1.8 + 32 + 0.5, c);
      meta("Temperture Error", 27, 24, keep, keep);
      break;
    }
    case 0x8000020F:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_FAN_STOP), num(P[0] + 1), pos, double(P[2]));
      meta("FAN STOPPED", 28, 25, keep, keep);
      break;
    case 0x80000210:  // millivolts
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_12V_OUTOFRANGE), num(P[0] + 1), pos, P[2] / 1000.0);
      meta("Voltage Error", 29, 26, keep, keep);
      break;
    case 0x80000211:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_5V_OUTOFRANGE), num(P[0] + 1), pos, P[2] / 1000.0);
      meta("Voltage Error", 30, 27, keep, keep);
      break;
    case 0x80000213:
      Format(out, kEventTextSize, TXT(IDS_E_ARRAY_CREATE), num(P[0]));
      meta("Create Array", 31, 28, keep, keep);
      break;
    case 0x80000214:
      Format(out, kEventTextSize, TXT(IDS_E_ARRAY_DELETE), num(P[0]));
      meta("Delete Array", -1, 1, keep, keep);
      break;
    case 0x80000215:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDPAUSED), num(P[0] + 1), disk(P[1]).c_str(), num(P[2]));
      meta("Rebuild Paused", 5, 30, p0, p1);
      break;
    case 0x80000216:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCPAUSED), num(P[0] + 1), num(P[1]));
      meta("Sync. Paused", 8, 32, p0, -1);
      break;
    case 0x80000301:
    case 0x80000302:
    case 0x80000303:
    case 0x80000304:
    case 0x80000305: {
      const char* t = pev->id == 0x80000301   ? TXT(IDS_E_ADDR_MARK_NOT_FOUND)
                      : pev->id == 0x80000302 ? TXT(IDS_E_TRACK_0_NOT_FOUND)
                      : pev->id == 0x80000303 ? TXT(IDS_E_ABORT_COMMAND)
                      : pev->id == 0x80000304 ? TXT(IDS_E_ID_NOT_FOUND)
                                              : TXT(IDS_E_CRC_ERROR);
      Format(out, kEventTextSize, "%s", t);
      meta(nullptr, -1, 2, -1, p1);
      break;
    }
    case 0x80000400:
      Format(out, kEventTextSize, TXT(IDS_E_MIGRATESTART), int(P[0] & 0xFFFF), int(P[0] >> 16), num(P[1]), num(P[2]));
      meta("Ary. Migrate", -1, 1, keep, keep);
      break;
    case 0x80000401:
      Format(out, kEventTextSize, "Migration event on Ary %d, Flags=%d, Percentage =%d", int(P[0] & 0xFFFF),
             int(P[0] >> 16), num(P[1]));
      meta("Ary. Migrate", -1, 1, keep, keep);
      break;
    case 0x80000500:
      Format(out, kEventTextSize, "Initialize event on Ary %d, Flags=%d, LBA=%d", num(P[0]), num(P[1]), num(P[2]));
      meta("Ary. Initialize", -1, 1, keep, keep);
      break;
    case 0x40000001:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDSTART), num(P[0] + 1), disk(P[1]).c_str());
      meta("Ary. Rebuild", 4, 7, p0, p1);
      break;
    case 0x40000002:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDRESUMED), num(P[0] + 1), disk(P[1]).c_str());
      meta("Rebuild Resumed", 6, 31, p0, p1);
      break;
    case 0x50000001:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCSTART), num(P[0] + 1));
      meta("Array Sync.", 7, 8, p0, -1);
      break;
    case 0x50000002:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCRESUMED), num(P[0] + 1));
      meta("Sync. Resumed", 9, 33, p0, -1);
      break;
    case 0x80000001:
    case 0x80000002:
    case 0x80000003: break;
    default:
      Format(out, kEventTextSize, TXT(IDS_E_UNKNOWN), pev->id);
      if (pErrorLevel) *pErrorLevel = 64;
      if (pCode) *pCode = 1;
      break;
  }
  return 1;
}

int Harnwick::SeperateString(char* str, char ch, char dest[][256], int capacity) {
  if (!str || !dest) return 0;
  int n = 0;
  char* at;
  while (n < capacity && (at = std::strchr(str, ch)) != nullptr) {
    size_t len = size_t(at - str);
    std::memcpy(dest[n], str, len < 256 ? len : 256);  // no terminator: the caller cleared dest
    ++n;
    std::memmove(str, at + 1, std::strlen(at + 1) + 1);
  }
  return n;
}

// -------------------------------------------------------------- settings ---

int Harnwick::GetRate(unsigned long request, int channel, int position) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  DiskByteRequest r{kUnset, uint8_t(AdapterId & 0xFF), uint8_t(channel), uint8_t(position), 255};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc == 0 ? r.value : 255;
}

int Harnwick::SetRate(unsigned long request, int channel, int position, uint8_t rate) {
  int d = OpenHarnwick();
  if (d == -1) return -1;
  DiskByteRequest r{kUnset, uint8_t(AdapterId & 0xFF), uint8_t(channel), uint8_t(position), rate};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc;
}

uint32_t Harnwick::GetByteSetting(unsigned long request) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StructNUMBER n{kUnset};
  int rc = HarnwickIoControl(d, request, &n);
  CloseHarnwick(d);
  return rc == 0 ? n.number & 0xFF : 255;
}

int Harnwick::SetByteSetting(unsigned long request, uint8_t value) {
  int d = OpenHarnwick();
  if (d == -1) return -1;
  ValueRequest r{kUnset, value};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc;
}

int Harnwick::GetOnOff(unsigned long request, uint32_t* value) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  ValueRequest r{kUnset, 255};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  if (rc == 0 && r.value != 255 && value) *value = r.value;
  return rc;
}

int Harnwick::SetOnOff(unsigned long request, uint32_t value) {
  int d = OpenHarnwick();
  if (d == -1) return -1;  // nothing was set
  ValueRequest r{kUnset, value};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc;
}

uint32_t Harnwick::GetWord(unsigned long request, uint32_t nodevice) {
  int d = OpenHarnwick();
  if (d == -1) return nodevice;
  uint32_t R = kUnset;
  int rc = HarnwickIoControl(d, request, &R);
  CloseHarnwick(d);
  return rc == 0 ? R : nodevice;
}

uint32_t Harnwick::SetWord(unsigned long request, uint32_t value, uint32_t nodevice) {
  int d = OpenHarnwick();
  if (d == -1) return nodevice;
  ValueRequest r{kUnset, value};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc == 0 ? r.R : nodevice;
}

uint32_t Harnwick::GetWriteMode() { return GetWord(kReqWriteModeGet, 255); }
// Without a device nothing was set: 0 reads as a refusal.
uint32_t Harnwick::SetWriteMode(uint32_t mode) { return SetWord(kReqWriteModeSet, mode, 0); }

uint32_t Harnwick::SetMaintenancePolicy(uint32_t word) {
  return SetWord(kReqMaintPolicySet, word, 255) == 255 ? 255 : 0;
}
uint32_t Harnwick::GetMaintenancePolicy() { return GetWord(kReqMaintPolicyGet, 255); }
uint32_t Harnwick::SetInconsistencyPolicy(uint32_t word) {
  return SetWord(kReqInconsPolicySet, word, 255) == 255 ? 255 : 0;
}
uint32_t Harnwick::GetInconsistencyPolicy() { return GetWord(kReqInconsPolicyGet, 255); }

uint32_t Harnwick::PolicyWord(bool skip, bool abort, bool fix) {
  return (skip ? 1u : 0u) | (abort ? 2u : 0u) | (fix ? 0x10000u : 0u);
}

// --------------------------------------------------------------- battery ---

uint32_t Harnwick::BatteryQuery(unsigned long request, uint32_t adapter, bool low16, bool* failed) {
  if (failed) *failed = true;
  int d = OpenHarnwick();
  if (d == -1) return 255;
  BatteryRequest r{adapter, kUnset};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  if (rc != 0) return 255;
  if (failed) *failed = false;
  return low16 ? r.value & 0xFFFF : r.value;
}

uint32_t Harnwick::CheckBatteryBackModule(uint32_t a, bool* f) { return BatteryQuery(kReqBatteryModule, a, false, f); }
uint32_t Harnwick::CheckBatteryPack(uint32_t a, bool* f) { return BatteryQuery(kReqBatteryPack, a, false, f); }
uint32_t Harnwick::GetChargeStatus(uint32_t a, bool* f) { return BatteryQuery(kReqChargeStatus, a, true, f); }
uint32_t Harnwick::GetChargeCycle(uint32_t a, bool* f) { return BatteryQuery(kReqChargeCycle, a, true, f); }
uint32_t Harnwick::GetBatteryTemperature(uint32_t a, bool* f) {
  return BatteryQuery(kReqBatteryTemperature, a, true, f);
}
uint32_t Harnwick::GetBatteryVoltage(uint32_t a, bool* f) { return BatteryQuery(kReqBatteryVoltage, a, true, f); }

// ------------------------------------------------------------- enclosure ---

int32_t Harnwick::EnclosureCommand(int command, int channel, int id, int index) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  EnclosureRequest r{kUnset, uint8_t(command), uint8_t(AdapterId * 4 + channel), uint8_t(id), uint8_t(index), 0};
  int rc = HarnwickIoControl(d, kReqEnclosure, &r);
  CloseHarnwick(d);
  return rc == 0 && r.R == kOkWord ? int32_t(r.dwValue) : -1;
}

std::string Harnwick::EnclosureTypeStr(int type) {
  switch (type) {
    case 0: return "Universal";
    case 1: return "Corvix 66";
    case 16: return "Veltron OEM";
    case 17: return "Maxibay";
    default: return "None";
  }
}

std::string Harnwick::FanStatusStr(int state) {
  if (state == -2) return "No H/W Present";
  if (state == 1) return TXT(IDS_WORKING);
  if (state >= 2) {
    char t[96];
    std::snprintf(t, sizeof t, "%s (%s = %d)", TXT(IDS_WORKING), TXT(IDS_RPM), state);
    return t;
  }
  return TXT(IDS_ERROR);
}

std::string Harnwick::TemperatureStr(int value) {
  if (value == -2) return "No H/W Present";
  if (value < 0) return "";
  char t[64];
  std::snprintf(t, sizeof t, "F:{%.1f},C:{%.1f}", value / 2.0 * 1.8 + 32 + 0.5, value / 2.0);
  return t;
}

// ------------------------------------------------- plain driver commands ---

uint32_t Harnwick::ClearLog() { return GetWord(kReqClearLog, 255); }

uint32_t Harnwick::CheckBusy() {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StructNUMBER n{0};
  int rc = HarnwickIoControl(d, kReqBusy, &n);
  CloseHarnwick(d);
  return rc == 0 ? n.number : 255;
}

uint32_t Harnwick::Cleararrayinfo(uint32_t channel) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StructNUMBER n{channel};
  int rc = HarnwickIoControl(d, kReqClearArrayInfo, &n);
  CloseHarnwick(d);
  return rc == 0 ? n.number : 255;
}

uint32_t Harnwick::ResetHDInfo() {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StructNUMBER n{kUnset};
  int rc = HarnwickIoControl(d, kReqResetDiskInfo, &n);
  CloseHarnwick(d);
  return rc == 0 ? 1 : 0;
}

uint32_t Harnwick::TestIoctl() {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  IOCTL_HARNWICK_COMMON_FRAME f{0x80000001, kUnset};
  int rc = HarnwickIoControl(d, kReqTest, &f);
  CloseHarnwick(d);
  return rc == 0 ? f.ulValue : 255;
}

uint32_t Harnwick::GetHardwareType(uint32_t adapter) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  GetCloudbankType_Buffer_t b;
  std::memset(&b, 0, sizeof b);
  b.AdapterIndex = adapter;
  b.ReturnCode = kUnset;
  int rc = HarnwickIoControl(d, kReqControllerType, &b);
  CloseHarnwick(d);
  if (rc != 0) return 255;
  if (b.dwDeviceId == 0x6621)
    b.ReturnCode = 0x4000;
  else if (b.dwDeviceId == 0x6622)
    b.ReturnCode = 0x150;
  return b.ReturnCode;
}

}  // namespace qs9
