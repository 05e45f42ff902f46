// The QT7 driver class: the device node, the way of a request (one
// addressed to a controller goes on that controller's line, HarnwickLine.cpp),
// the start's second tries and the tables' refresh. The single requests and
// the long operations are HarnwickRequests.cpp, the records built from the
// caches HarnwickRecords.cpp.
#include "Harnwick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HarnwickLine.h"
#include "hwio/hwio.h"
#include "texts.h"

namespace NAMESPACE_piYQT7 {

using namespace qt7drv;

namespace {

const char kNode[] = "/dev/hw3xx";
const char kDriverName[] = "hw3xx";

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
  auto send = [&] {
    return controller < 0 ? HarnwickIoControl(fd, code, frame) : AskController(controller, fd, code, frame);
  };
  int r = send();
  if (!IsRead(code)) return r;
  // A request that failed gave nothing back: its frame goes again as it was.
  // A controller that stopped answering, or is still busy with a request,
  // is not asked again now.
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

void Harnwick::ReadMissingControllers() {
  if (!ControllersMissing()) return;
  GetControllers(m_fd);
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
  m_DriverControllers = std::min(count, 2);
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