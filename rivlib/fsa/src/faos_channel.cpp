// The OS layer's link to one FSA controller through the aacraid driver:
// adapter names, the device node (made with mknod from the "aac" line of
// /proc/devices; the driver's hosts read from sysfs), the channel of an open
// context, the driver revision check and the PCI location.
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "AnswerGate.h"
#include "fsa/channel.h"
#include "hwio/hwio.h"

// Links an adapter name to an open descriptor on its device node and sends the driver's requests
// over it. Enumeration and opening share one path: the name becomes a /dev path,
// faux_CheckDeviceNode makes the node agree with sysfs, /proc/scsi and /proc/devices, the node is
// opened, and faux_FillAdapterInfoStruct has the controller identify itself. Requests go through
// GatedIoctl, keyed by the adapter name. Failed calls are counted per thread, and a step compares
// the count before and after to tell an absent adapter from an unread one. An open channel owns
// the adapter lock, a hold on its line and the descriptor until faos_CloseChannelToAdapter returns
// them.
const RevCompareRow RevCompareTable[16] = {
    {1, 4, 2120, 2120}, {2, 4, 2120, 2120}, {2, 5, 257, 257},   {2, 6, 257, 257},
    {2, 7, 257, 257},   {4, 5, 2120, 2120}, {4, 6, 2120, 2120}, {4, 7, 2120, 2120},
    {4, 3, 2120, 2120}, {5, 6, 100, 100},   {5, 7, 257, 257},   {6, 7, 257, 257},
    {6, 8, 100, 100},   {4, 3, 2120, 2120}, {4, 9, 2120, 2120}, {3, 9, 2120, 2120},
};
// Kept equal to the row count of the table by hand; RevIsCompatible walks the array itself.
const uint32_t RevCompareTableLength = 16;

namespace {

// The driver check looks up the pair (4, 6), whose row asks for build 2120 or later.
const uint32_t kApiComponent = 4;
const uint32_t kDriverComponent = 6;
const uint32_t kApiVersionWord = 0x05020400;
const uint32_t kApiBuild = 10467;
// Besides bounding the names, this bounds the bits of survey.unread, where index i is 1u << i, so
// it can't go past 32. The name check also takes at most two digits.
const int kMaxAdapters = 16;

void RecordIoctlFailure(const char* name, int err) {
  faux_NoteCallFailure(err);
  faux_FmtString(1194, 1195, name, err, err ? std::strerror(err) : "");
}

// Only ever grows, so callers compare two readings and never reset it. Being per thread, a failure
// in another thread can't make this thread's step look failed.
thread_local unsigned long t_callFailures = 0;
thread_local FauxWalkMisses t_lastWalkMisses;

std::string FirstLine(const std::string& text, size_t max) {
  std::string line = text.substr(0, text.find('\n'));
  return line.size() > max ? line.substr(0, max) : line;
}

bool PathExists(const std::string& path) {
  struct stat st;
  if (hwio::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR means the path can't exist, which is an answer. Another error, such as EACCES, also
  // returns false but is counted, so the caller can see that the false is no proof of absence.
  if (errno != ENOTDIR) faux_NoteCallFailure(errno);
  return false;
}

// First entry of a directory whose name contains the text; empty when none
// (or when the directory cannot be read: then *readable is false).
std::string FindEntry(const char* dir, const char* contains, bool* readable) {
  DIR* d = hwio::opendir(dir);
  if (readable) *readable = d != nullptr;
  if (!d) {
    faux_NoteCallFailure(errno);
    return std::string();
  }
  std::string found;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // read again before closedir, which may change it.
  errno = 0;
  while (struct dirent* e = hwio::readdir(d)) {
    if (std::strstr(e->d_name, contains)) {
      found = e->d_name;
      break;
    }
  }
  if (found.empty() && errno != 0) faux_NoteCallFailure(errno);
  hwio::closedir(d);
  return found;
}

bool SendInfoFib(int fd, const char* adapterName, uint16_t command, size_t clear, void* reply, size_t replyBytes);

// A request through the answer gate. A controller found silent is asked
// again for its adapter information, on a descriptor of the probe's own,
// where its wait holds up nothing else.
int GatedIoctl(const char* name, int fd, unsigned long code, const rivgate::Arg& arg) {
  // The driver gives each request its own time-out: the line waits for it.
  const int r = rivgate::Ioctl(name, fd, code, arg);
  if (r < 0 && rivgate::Silent(name)) {
    // Callers read errno after a negative return, and setting the probe may change it, so it is
    // kept here and put back below.
    const int err = errno;
    rivgate::SetProbe(
        name,
        [](const char* adapter, int) {
          char path[40];
          faux_mbFullAdapterName(adapter, path, sizeof path);
          const int probeFd = hwio::open(path, O_RDWR, 0);
          if (probeFd < 0) return;
          aacabi::AdapterInfo info;
          // The information read is dropped. The request comes back through GatedIoctl, so a probe
          // that fails while the adapter is still silent sets the next probe.
          SendInfoFib(probeFd, adapter, aacabi::kCmdAdapterInfo, sizeof info, &info, sizeof info);
          hwio::close(probeFd);
        },
        0);
    errno = err;
  }
  return r;
}

// The adapter-information requests, sent straight to the driver.
bool SendInfoFib(int fd, const char* adapterName, uint16_t command, size_t clear, void* reply, size_t replyBytes) {
  _FIB fib;
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 1;
  fib.Header.Command = command;
  fib.Header.StructType = 1;
  fib.Header.Size = 4;
  fib.Header.SenderSize = 512;
  fib.Header.SenderData = 0;
  std::memset(fib.data, 0, clear);
  if (GatedIoctl(adapterName, fd, aacabi::FSACTL_SENDFIB, rivgate::Arg(&fib, sizeof fib)) < 0) {
    faux_NoteCallFailure(errno);
    return false;
  }
  // The driver answers in the FIB that carried the request, so the data area holds the reply here.
  // On failure the caller's reply buffer is left untouched.
  std::memcpy(reply, fib.data, replyBytes);
  return true;
}

}  // namespace

extern "C" char* FsaUxGetDeviceNamePrefix(char* destination) {
  // Stays empty for an OEM value without a case, and faux_IsAdapterNameValid then refuses all
  // names. The destination needs at least four bytes.
  const char* prefix = "";
  switch (faos_GetOEMWithNoContext()) {
    case 1: prefix = "aac"; break;
    case 3: prefix = "qra"; break;
    case 4: prefix = "trk"; break;
  }
  std::strcpy(destination, prefix);
  return destination;
}

// An adapter name is the prefix and a decimal index 0-15, nothing else:
// callers' text never reaches a path otherwise.
int faux_IsAdapterNameValid(const char* name) {
  if (!name) return 0;
  char prefix[8];
  FsaUxGetDeviceNamePrefix(prefix);
  size_t p = std::strlen(prefix);
  if (p == 0) return 0;
  char lower[24];
  size_t n = strnlen(name, sizeof lower);
  if (n >= sizeof lower) return 0;
  std::memcpy(lower, name, n + 1);
  FA_strlwr(lower);
  if (std::strncmp(lower, prefix, p) != 0) return 0;
  const char* digits = lower + p;
  size_t d = std::strlen(digits);
  if (d == 0 || d > 2) return 0;
  for (size_t i = 0; i < d; ++i)
    if (digits[i] < '0' || digits[i] > '9') return 0;
  // A leading zero is refused so that each adapter has one spelling, since locks and lines are
  // keyed by the name. With prefix "aac", "AAC12" passes as "aac12", while "aac07" and "aac16"
  // fail.
  if (d == 2 && digits[0] == '0') return 0;
  return std::atoi(digits) < kMaxAdapters ? 1 : 0;
}

char* faux_mbFullAdapterName(const char* name, char* buffer, int length) {
  if (!buffer) return buffer;
  // A buffer that is too short gets an empty string instead of a cut path, which could name
  // another node.
  if (length <= 22 || !name) {
    if (length > 0) buffer[0] = '\0';
    return buffer;
  }
  std::snprintf(buffer, size_t(length), "%s/%s", "/dev", name);
  FA_strlwr(buffer);
  return buffer;
}

void faux_mbAdapterNameFromWide(const wchar_t* name, char* buffer, int length) {
  if (!buffer) return;
  buffer[0] = '\0';
  if (length <= 16 || !name) return;
  int i = 0;
  for (; i < length - 1 && name[i]; ++i) {
    wchar_t c = name[i];
    // A character outside ASCII becomes '?', so the name fails the later check instead of turning
    // into a valid one.
    buffer[i] = c > 0 && c < 0x80 ? char(c) : '?';
  }
  buffer[i] = '\0';
  FA_strlwr(buffer);
}

// Returns the offset just past the match, not a yes or no: "host12" against "[0-9]+" gives 6. No
// match, a bad pattern and an empty match at the start all give 0.
int faux_MatchString(const char* text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED) != 0) return 0;
  regmatch_t m;
  int r = regexec(&re, text, 1, &m, 0) == 0 ? int(m.rm_eo) : 0;
  regfree(&re);
  return r;
}

namespace {

// Looks at the system once so that a walk over many indexes can share the result. The sysfs driver
// entry is tried first and /proc/scsi only when there is none. Any counted failure on the way
// marks the survey unreliable, which later forbids removing nodes.
void TakeSurvey(FauxNodeSurvey& survey) {
  survey.taken = true;
  const unsigned long failures = faux_CallFailures();
  bool sysReadable = false;
  std::string driver = FindEntry("/sys/bus/pci/drivers", "aacraid", &sysReadable);
  if (!driver.empty()) {
    survey.sysfsDriver = true;
    for (int h = 0; h < 32; ++h) {
      char path[80];
      std::snprintf(path, sizeof path, "/sys/class/scsi_host/host%d/proc_name", h);
      if (!PathExists(path)) continue;
      std::string text;
      if (!hwio::read_text_file(path, text)) {
        survey.hostUnreadable = true;
        break;
      }
      // Counts the hosts whose proc_name begins with the driver's entry name; adapter indexes are
      // then held against this count, not against host numbers.
      if (FirstLine(text, 79).compare(0, driver.size(), driver) == 0) ++survey.hostCount;
    }
  } else {
    survey.procEntry = FindEntry("/proc/scsi", "aacraid", &survey.procReadable);
    if (survey.procReadable && !survey.procEntry.empty())
      for (int h = 0; h < 16; ++h)
        if (PathExists("/proc/scsi/" + survey.procEntry + "/" + std::to_string(h))) {
          survey.lowestHost = h;
          break;
        }
  }
  survey.unreliable = faux_CallFailures() != failures;
}

int AacMajor(FauxNodeSurvey& survey) {
  if (survey.devicesTaken) return survey.aacMajor;
  survey.devicesTaken = true;
  std::string devices;
  if (!hwio::read_text_file("/proc/devices", devices)) {
    faux_NoteCallFailure(errno);
    return -1;
  }
  std::istringstream in(devices);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, 79);
    if (line.find("aac") == std::string::npos) continue;
    // There is no break, so the last line containing "aac" wins. atoi takes the number that leads
    // the line: "254 aac" gives 254.
    survey.aacMajor = std::atoi(line.c_str());
  }
  return survey.aacMajor;
}

}  // namespace

void faux_CheckDeviceNode(const char* devicePath) {
  FauxNodeSurvey survey;
  faux_CheckDeviceNode(devicePath, survey);
}

void faux_CheckDeviceNode(const char* devicePath, FauxNodeSurvey& survey) {
  if (!devicePath || std::strlen(devicePath) <= 8) return;
  // Skips "/dev/" and a three-letter prefix, so "/dev/aac3" leaves "3". A prefix of another length
  // would break this offset.
  const char* num = devicePath + 8;
  if (*num < '0' || *num > '9') return;
  int index = std::atoi(num);
  if (!survey.taken) TakeSurvey(survey);
  // A node is removed only when the system says its adapter is not there,
  // never because a look at the system failed.
  const unsigned long failures = faux_CallFailures();
  auto unreliable = [&survey, failures] { return survey.unreliable || faux_CallFailures() != failures; };

  if (survey.sysfsDriver) {
    if (survey.hostUnreadable) {
      std::printf("\nfaux_CheckDeviceNode() - return #1\n");
      std::fflush(stdout);
      return;
    }
    // With two hosts counted, indexes 0 and 1 go on to the node check and index 2 has its node
    // removed.
    if (index >= survey.hostCount) {
      if (!unreliable()) hwio::unlink(devicePath);
      return;
    }
  } else if (survey.procReadable) {
    if (survey.procEntry.empty()) return;
    // Here indexes count up from the lowest host number found: with lowest host 2, index 1 looks
    // for entry 3.
    if (!PathExists("/proc/scsi/" + survey.procEntry + "/" + std::to_string(survey.lowestHost + index))) {
      if (!unreliable()) hwio::unlink(devicePath);
      return;
    }
  }

  const int aacMajor = AacMajor(survey);
  if (aacMajor < 0) return;

  // The node is made by the library call, not a shell; only root uses it.
  dev_t want = makedev(unsigned(aacMajor), unsigned(index));
  struct stat st;
  if (hwio::stat(devicePath, &st) != 0) {
    // The node is made only when it is known to be missing; another stat error is counted and
    // nothing is changed.
    if (errno == ENOENT)
      hwio::mknod(devicePath, S_IFCHR | 0600, want);
    else
      faux_NoteCallFailure(errno);
    return;
  }
  // A character node with the driver's present major is kept. One left from an earlier major, or
  // something that is no character device, is replaced, and mknod is tried only once the unlink
  // has worked.
  if (S_ISCHR(st.st_mode) && major(st.st_rdev) == unsigned(aacMajor)) return;
  if (hwio::unlink(devicePath) == 0) hwio::mknod(devicePath, S_IFCHR | 0600, want);
}

int faux_FillAdapterInfoStruct(int fd, const char* adapterName, _tagFSA_ADAPTER_ENUM_INFO* record) {
  std::memset(record, 0, sizeof *record);
  for (int i = 0; i < 15 && adapterName[i]; ++i) record->adapterName[i] = wchar_t(adapterName[i]);
  aacabi::AdapterInfo info;
  if (!SendInfoFib(fd, adapterName, aacabi::kCmdAdapterInfo, sizeof info, &info, sizeof info)) {
    // Kept before the record is filled, since that call may change errno.
    int err = errno;
    PopulateOSIndependentPartAdapterEnum(record, nullptr, nullptr);
    RecordIoctlFailure("SENDFIB", err);
    FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
  }
  aacabi::AdapterSupplement supplement;
  const bool haveSupplement = (info.options & aacabi::kOptionSupplement) != 0;
  // An adapter that has the record and did not give it is unread, not one
  // without it: the record names the adapter.
  if (haveSupplement &&
      !SendInfoFib(fd, adapterName, aacabi::kCmdSupplementInfo, sizeof supplement, &supplement, sizeof supplement)) {
    RecordIoctlFailure("SENDFIB", errno);
    FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
  }
  PopulateOSIndependentPartAdapterEnum(record, &info, haveSupplement ? &supplement : nullptr);
  record->availability = faux_AdapterLockHandler().QuerryAdapter(adapterName);
  unsigned length = 51;
  faos_GetHostName(record->hostName, &length);
  return 1;
}

int faos_GetAdapterInfo(unsigned index, _tagFSA_ADAPTER_ENUM_INFO* record) {
  FauxNodeSurvey survey;
  return faos_GetAdapterInfo(index, record, survey);
}

// Searches from index upward and returns the index found, so a walk goes on from that value plus
// one. The first node that opens ends the search even if its controller doesn't answer; -1 can
// therefore mean the end or an unread adapter, and survey.unread tells which.
int faos_GetAdapterInfo(unsigned index, _tagFSA_ADAPTER_ENUM_INFO* record, FauxNodeSurvey& survey) {
  char prefix[8];
  FsaUxGetDeviceNamePrefix(prefix);
  int i = int(index);
  for (; i < kMaxAdapters; ++i) {
    // A failed call in this index's step leaves the index unread, not empty.
    const unsigned long failures = faux_CallFailures();
    char name[20], path[40];
    std::snprintf(name, sizeof name, "%s%d", prefix, i);
    faux_mbFullAdapterName(name, path, sizeof path);
    faux_CheckDeviceNode(path, survey);
    std::memset(record, 0, sizeof *record);
    int fd = hwio::open(path, O_RDONLY, 0);
    if (fd < 0) {
      faux_NoteCallFailure(errno);
      // A missing node (ENOENT) leaves the bit clear; EACCES on index 3 sets bit 3, value 8.
      if (faux_CallFailures() != failures) survey.unread |= 1u << i;
      continue;
    }
    int found = i;
    try {
      if (faux_FillAdapterInfoStruct(fd, name, record) == 0) found = -1;
    } catch (FSA_STATUS) {
      found = -1;
    }
    hwio::close(fd);
    if (found >= 0)
      survey.unread &= ~(1u << i);  // asked again in the same walk, and answered
    else if (faux_CallFailures() != failures)
      survey.unread |= 1u << i;
    return found;
  }
  return -1;
}

void faux_NoteCallFailure(int err) {
  // These three errors say that no device is there, which is a valid answer and not a failed look.
  if (err != ENOENT && err != ENODEV && err != ENXIO) ++t_callFailures;
}

unsigned long faux_CallFailures() { return t_callFailures; }

FauxWalkMisses faux_LastWalkMisses() { return t_lastWalkMisses; }

void faux_SetLastWalkMisses(const FauxWalkMisses& misses) { t_lastWalkMisses = misses; }

bool faux_IsSimulatedAdapter(const FSAAPI_CONTEXT* ctx) {
  return ctx->connectionKind == 0 && ctx->comm.simulatorKind == 1;
}

int faos_OpenChannelToAdapter(FSAAPI_CONTEXT* ctx, const wchar_t* adapterName) {
  std::unique_ptr<FAUX_COMM_CONTEXT> comm(new (std::nothrow) FAUX_COMM_CONTEXT);
  if (!comm) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  char name[20];
  // Keeps at most 16 characters. A valid name has at most five, so a longer one that is cut here
  // still fails the check below.
  faux_mbAdapterNameFromWide(adapterName, name, 17);
  if (!faux_IsAdapterNameValid(name)) FsaThrowStatus(FSA_STS_UX_INVALID_ADAPTER_TYPE);
  char path[40];
  faux_mbFullAdapterName(name, path, sizeof path);
  std::snprintf(comm->adapterName, sizeof comm->adapterName, "%s", name);

  if (!faux_AdapterLockHandler().TakeAdapter(name, ctx->accessMode)) FsaThrowStatus(FSA_STS_OPENED_READ_WRITE);
  // The adapter's line stays while a channel to it is open.
  rivgate::Hold(name);
  int fd = -1;
  try {
    faux_CheckDeviceNode(path);
    fd = hwio::open(path, O_RDWR, 0);
    if (fd < 0) {
      faux_NoteCallFailure(errno);
      rivgate::Release(name);
      if (errno == EACCES) FsaThrowStatus(FSA_STS_UX_AUTH_REQUIRED);
      faux_AdapterLockHandler().ReleaseAdapter(name);
      return 0;
    }
    _tagFSA_ADAPTER_ENUM_INFO record;
    if (!faux_FillAdapterInfoStruct(fd, name, &record)) {
      hwio::close(fd);
      rivgate::Release(name);
      faux_AdapterLockHandler().ReleaseAdapter(name);
      return 0;
    }
  } catch (FSA_STATUS) {
    if (fd >= 0) hwio::close(fd);
    rivgate::Release(name);
    faux_AdapterLockHandler().ReleaseAdapter(name);
    throw;
  }
  // The context gets the channel only after the controller has identified itself; until then the
  // unique_ptr owns it and the context is unchanged.
  comm->fd = fd;
  ctx->deviceChannel = comm.release();
  return 1;
}

void faos_CloseChannelToAdapter(FSAAPI_CONTEXT* ctx) {
  FAUX_COMM_CONTEXT* comm = ctx->deviceChannel;
  if (!comm) return;
  // A status thrown by the lock is dropped so that the descriptor and the line are still given
  // back. The name lives in comm, so comm is deleted last.
  try {
    faux_AdapterLockHandler().ReleaseAdapter(comm->adapterName);
  } catch (FSA_STATUS) {
  }
  hwio::close(comm->fd);
  rivgate::Release(comm->adapterName);
  delete comm;
  ctx->deviceChannel = nullptr;
}

int faos_CheckAdapterAccess(FSAAPI_CONTEXT*, FSA_ACCESS) { return 1; }
int faos_GetPartnerAdapterInfo(unsigned, _tagFSA_ADAPTER_ENUM_INFO*) { return 0; }
int faos_IsThereOCE(FSAAPI_CONTEXT*) { return 1; }

// Finds the first row holding the pair in either order and tests the build against that
// direction's minimum. For (4, 6), build 2119 gives 0 and 2120 gives 1. A pair without a row is
// incompatible, but a build above kApiBuild passes before the table is read.
int RevIsCompatible(uint32_t key, uint32_t other, uint32_t build) {
  if (build > kApiBuild) return 1;
  for (const RevCompareRow& r : RevCompareTable) {
    if (r.a == key) {
      if (r.b == other) return build >= r.minAB ? 1 : 0;
      continue;
    }
    if (r.b == key && r.a == other) return build >= r.minBA ? 1 : 0;
  }
  return 0;
}

FSA_STATUS faos_CheckDriverCompatibility(FSAAPI_CONTEXT* ctx) {
  std::unique_ptr<aacabi::RevCheck> rev(new (std::nothrow) aacabi::RevCheck);
  if (!rev) return FSA_STS_OUT_OF_MEMORY;
  *rev = aacabi::RevCheck{kApiComponent, kApiVersionWord, kApiBuild};
  if (faos_Ioctl(ctx, aacabi::FSACTL_MINIPORT_REV_CHECK, rivgate::Arg(rev.get(), sizeof *rev)) < 0) {
    RecordIoctlFailure("FSACTL_MINIPORT_REV_CHECK", errno);
    FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
  }
  // The driver answers in the same structure, so this field no longer holds the component number
  // sent but the driver's verdict.
  if (rev->componentOrCompatible == 0) return FSA_STS_MINIPORT_DRV_TOO_NEW;
  if (rev->build > kApiBuild || RevIsCompatible(kApiComponent, kDriverComponent, rev->build)) {
    FSA_REVISION r;
    // The four version bytes are laid over the start of the revision, then the build number is set
    // apart.
    std::memcpy(&r, &rev->version, 4);
    r.BN = rev->build;
    ctx->generalInfo.miniportDriverVersion = r;
    ctx->generalInfo.fileSysDriverVersion = r;
    return FSA_STS_SUCCESS;
  }
  return FSA_STS_MINIPORT_DRV_TOO_OLD;
}

void faos_GetPCIBusAndSlotInfo(FSAAPI_CONTEXT* ctx, short* bus, short* slot) {
  // A simulated adapter leaves the outputs as they were. Otherwise both start at -1, which stays
  // if the request fails, and either pointer may be null.
  if (faux_IsSimulatedAdapter(ctx)) return;
  if (bus) *bus = -1;
  if (slot) *slot = -1;
  aacabi::PciInfo pci = {0, 0};
  if (faos_Ioctl(ctx, aacabi::FSACTL_GET_PCI_INFO, rivgate::Arg(&pci, sizeof pci)) < 0) {
    faux_NoteCallFailure(errno);
    return;
  }
  if (bus) *bus = short(pci.bus & 0xFFFF);
  if (slot) *slot = short(pci.slot & 0xFFFF);
}

int faos_Ioctl(FAUX_COMM_CONTEXT* comm, unsigned long code, const rivgate::Arg& arg) {
  // Without a channel the request still goes to the gate, with an empty name and descriptor -1.
  return GatedIoctl(comm ? comm->adapterName : "", comm ? comm->fd : -1, code, arg);
}

int faos_Ioctl(FSAAPI_CONTEXT* ctx, unsigned long code, const rivgate::Arg& arg) {
  return faos_Ioctl(ctx ? ctx->deviceChannel : nullptr, code, arg);
}
