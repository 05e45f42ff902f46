// Module of the Vorm legacy plug-in: module information, the library's
// entry points, construction and destruction, the provider slots (start-up)
// and the drive-size and text helpers of the physical-drive scan.
#include "DWYVormLib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>

#include "hwio/hwio.h"
#include "hwio/keep_loaded.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {
const char* const kDefaultTexts[] = {"General error in DWYVormLib plugin", "No information available for this error"};
}

namespace NLS {
TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile("DWYVormLib.nls", 0x656E, "utf-8", 1, kDefaultTexts, 2);
}  // namespace NLS

constexpr unsigned MODULE_NUMBER = 259;

// One entry (the bytes 1, 0, 3, 33: the module's first error code) and the
// closing zero entry: 16 bytes.
const TLX::Misc::CErrorMsg ErrorMsgList[] = {
    {0x20000000u + MODULE_NUMBER * 65536u + 1u, 0},
    {0, 0},
};
static_assert(sizeof(ErrorMsgList) == 16, "error list of one entry");

TLX::Misc::CModuleInfo TLX_MODULE_INFO_DWYVormLib(MODULE_NUMBER, "DWYVormLib", "P:2.3.19 F:2.3.19", &NLS::m_LngFile,
                                                  ErrorMsgList);

int gOS = 0;

const char* const SRC_MODULE = "Src/DWYVormLib";
const char* const SRC_ADAPTER = "Src/DWYVormLibAdapter";
const char* const SRC_CHANNEL = "Src/DWYVormLibChannel";
const char* const SRC_PHYSICALDRIVE = "Src/DWYVormLibPhysicalDrive";
const char* const SRC_LOGICALDRIVE = "Src/DWYVormLibLogicalDrive";
const char* const SRC_HELPER = "Src/DWYVormLibHelper";

#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, __VA_ARGS__)

namespace {

const char* const kVersion = "2.3.19";
const char* const kVendor = "Orvane Corporation";
const char* const kSpyAddress = "127.0.0.1:%d";
constexpr int kSpyPort = 5554;
constexpr uint32_t CAP_QUIET_BEEP = 0x00004000u;
// How long the start waits for the calls of one adapter.
constexpr int64_t kStartAdapterMs = 1000;

// Decimal number at the start of a text (0 when none).
int VormLeadingNumber(const char* p) {
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  return static_cast<int>(v);
}

// Appends `text` to a NUL-terminated field of `size` bytes, never past it.
void VormAppendBounded(char* field, size_t size, const char* text) {
  size_t used = strnlen(field, size);
  if (used >= size) return;
  size_t room = size - 1 - used;
  size_t n = strnlen(text, room);
  memcpy(field + used, text, n);
  field[used + n] = '\0';
}

}  // namespace

IQUORAPI_IMPL::IQUORAPI_IMPL()
    : m_AdapterCount(0),
      m_NextCheckTime(0),
      m_RebootRequired(false),
      m_LocateAdapter(-1),
      m_LocateChannel(-1),
      m_LocateTarget(-1),
      m_LocateLun(-1),
      m_LocateLogicalDrive(-1),
      m_Started(false) {
  m_OperationEventsLock.Init();
  m_RebootLock.Init();
}

IQUORAPI_IMPL::~IQUORAPI_IMPL() {
  StopThreads();
  for (AdapterInfo* a : m_Adapters) delete a;
  m_Adapters.clear();
}

bool IQUORAPI_IMPL::StopThreads() {
  m_PollStop.Set();
  // A poll or locate thread waiting for a call comes back at once; a call
  // with the library is left to end on its own.
  m_API.Stop();
  std::vector<char> ended;
  {
    std::unique_lock<std::mutex> lock(m_PollEndLock);
    const int64_t deadline = hwio::steady_ms() + kPollStopWaitMs;
    auto all = [this] {
      for (size_t slot : m_PollSlots)
        if (!m_PollDone[slot]) return false;
      return true;
    };
    // In real time first: a thread outside a vendor call ends at once, also
    // while a simulated clock stands still; then on the seam's clock, which
    // a call that waits for a dead adapter's time-out waits on.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollStopWaitMs);
    while (!all() && hwio::steady_ms() < deadline && m_PollEnded.wait_until(lock, grace) != std::cv_status::timeout) {
    }
    while (!all() && hwio::cv_wait(&m_PollEnded, &lock, deadline) != ETIMEDOUT) {
    }
    for (size_t slot : m_PollSlots) {
      ended.push_back(m_PollDone[slot] == 1);
      if (m_PollDone[slot] == 0) {
        m_PollDone[slot] = 2;  // left behind: counted until it ends
        CountLeftThread(1);
      }
    }
  }
  bool whole = true;
  for (size_t i = 0; i < m_PollThreads.size(); ++i) {
    std::thread& t = m_PollThreads[i];
    if (!t.joinable()) continue;
    if (ended[i]) {
      t.join();
    } else {
      TRACE(16, "StopThreads: the poll thread of adapter %d is still in a vendor call; left to end on its own",
            static_cast<int>(m_PollSlots[i]));
      t.detach();
      whole = false;
    }
  }
  m_PollThreads.clear();
  m_PollSlots.clear();
  // The locate thread ends at its next look at the stop event; it is waited
  // for, never cancelled.
  StopLocate();
  return whole;
}

namespace {
// Poll threads that released objects of this process left in a vendor call.
// Their condition is made when the first is left, as the library then stays
// loaded for good: nothing of it is on the heap of a library that goes.
std::mutex g_LeftLock;
int g_Left = 0;
std::condition_variable* g_LeftEnded = nullptr;
}  // namespace

void IQUORAPI_IMPL::CountLeftThread(int delta) {
  std::lock_guard<std::mutex> lock(g_LeftLock);
  if (g_LeftEnded == nullptr) g_LeftEnded = new (std::nothrow) std::condition_variable;
  g_Left += delta;
  if (g_Left == 0 && g_LeftEnded != nullptr) hwio::cv_notify(g_LeftEnded);
}

void IQUORAPI_IMPL::WaitForLeftThreads() {
  std::unique_lock<std::mutex> lock(g_LeftLock);
  if (g_Left == 0) return;
  TRACE(16, "ProviderGetInfo: waits for %d poll thread(s) of a released object still in a vendor call", g_Left);
  while (g_Left != 0) {
    if (g_LeftEnded != nullptr) {
      hwio::cv_wait(g_LeftEnded, &lock, -1);
    } else {
      lock.unlock();
      hwio::sleep_ms(100);
      lock.lock();
    }
  }
}

void IQUORAPI_IMPL::ReconnectSpy() {
  if (!m_SpyTried) return;
  // A server that let a reply go overdue is asked again without waiting;
  // until it answers, what needs it fails at once.
  if (SpySilent()) {
    if (SpyProbe()) {
      TRACE(16, "ReconnectSpy: the spy server answers again");
    }
    return;
  }
  if (Communication.socket >= 0) return;
  char address[32];
  snprintf(address, sizeof(address), kSpyAddress, kSpyPort);
  const int spy = init_Talk2Spy_process(address);
  if (spy < 0) {
    TRACE(16, "ReconnectSpy: init_Talk2Spy_process failed, error code = %d", spy);
  }
}

bool IQUORAPI_IMPL::RebootRequired() {
  TLX::Threading::CSyncGuard reboot;
  m_RebootLock.ReadLock(reboot, -1);
  return m_RebootRequired;
}

int IQUORAPI_IMPL::ProviderGetInfo(QUORPLUGIN::CProviderInfo& info) {
  TRACE(2, "ENTER ProviderGetInfo");
  // A second start-up would bind, scan and start the threads again.
  if (m_Started) {
    TRACE(16, "ProviderGetInfo: already started");
    info.AdapterCount = static_cast<int32_t>(m_AdapterCount);
    TRACE(2, "LEAVE ProviderGetInfo -> %d", 0);
    return 0;
  }
  // The library is never entered by two threads at once, the poll thread of
  // an object released before included.
  WaitForLeftThreads();
  VormLibInterface::WaitForLeftCalls();
  int result = m_API.Initialize();
  if (result != 0) {
    TRACE(2, "LEAVE ProviderGetInfo -> PE_ERROR");
    return result;
  }
  if (m_SnapshotLock.Init() != 1 || m_SaveLock.Init() != 1 || m_PollRequestLock.Init() != 1) {
    TRACE(2, "LEAVE ProviderGetInfo -> PE_ERROR");
    return 13;
  }
  if (m_LocateStop.Init(true, true) != 1 || m_PollStop.Init(false, true) != 1) {
    TRACE(2, "LEAVE ProviderGetInfo -> PE_ERROR");
    return 14;
  }
  m_Started = true;

  info.MajorVersion = VormLeadingNumber(kVersion);
  const char* first = strchr(kVersion, '.');
  info.MinorVersion = first ? VormLeadingNumber(first + 1) : 0;
  const char* last = strrchr(kVersion, '.');
  info.Build = last ? VormLeadingNumber(last + 1) : 0;
  snprintf(info.VendorText, sizeof(info.VendorText), "%s", kVendor);

  // A stop of an earlier object in this process cut the spy client's
  // waits; this one waits on the server as usual. The polls ask a server
  // that stopped answering again (ReconnectSpy), so nothing else waits on it.
  SpyCutWaits(0);
  SpySetSilenceRule(1);
  SpyCarryRequests(1);
  char address[32];
  snprintf(address, sizeof(address), kSpyAddress, kSpyPort);
  int spy = init_Talk2Spy_process(address);
  if (spy < 0) {
    TRACE(16, "ProviderGetInfo: init_Talk2Spy_process failed, error code = %d", spy);
  }
  m_SpyTried = true;
  spy__get_ControllersNumber();

  m_AdapterCount = static_cast<uint32_t>(m_API.InitVormLib() & 0xFF);
  TRACE(4, "ProviderGetInfo: m_API.Init() found %d adapter", static_cast<int>(m_AdapterCount));

  ReadStartupSettings();
  gOS = hwio::access("/etc/vmware-release", F_OK) == 0 ? 1 : 0;

  if (m_AdapterCount != 0) {
    // The start waits for no slow or silent adapter: one whose call is not
    // answered in time is left out now and arrives with its poll.
    const VormLibInterface::Hurry hurry(kStartAdapterMs);
    result = ScanSystem(m_Adapters, m_Channels, m_PhysicalDrives, m_LogicalDrives, true);
    // The scan may have made fewer records than the library counts.
    const size_t known = std::min<size_t>(m_AdapterCount, m_Adapters.size());
    for (size_t i = 0; i < known; ++i) {
      if ((m_Adapters[i]->m_Capabilities & CAP_QUIET_BEEP) != 0)
        m_API.Command(VORM_QUIET_BEEP, static_cast<int>(i), 0, 0, 0, nullptr);
    }
    for (uint32_t i = 0; i < m_AdapterCount; ++i) {
      CSystemBuzzer b;
      b.m_Adapter = i;
      b.m_AlarmState = VAL_DISABLED;
      m_Buzzers.push_back(b);
    }
    ReapplyDriveSettings(known);
  }
  info.AdapterCount = static_cast<int32_t>(m_AdapterCount);

  VormVersion version;
  memset(&version, 0, sizeof(version));
  m_API.GetDllVersion(&version);
  version.first[sizeof(version.first) - 1] = '\0';
  version.second[sizeof(version.second) - 1] = '\0';
  VormAppendBounded(info.VersionText, sizeof(info.VersionText), version.first);
  VormAppendBounded(info.VersionText, sizeof(info.VersionText), ".");
  VormAppendBounded(info.VersionText, sizeof(info.VersionText), version.second);

  // The IME error counts of now are the starting point: only growth after
  // start-up makes events.
  imeErrorLogInit();
  for (const AdapterInfo* a : m_Adapters)
    if (a->m_Capabilities & CAP_MPT) ImeErrorLog(*a, nullptr);
  StartPollThreads();
  TRACE(2, "LEAVE ProviderGetInfo -> %d", result);
  return result;
}

int IQUORAPI_IMPL::ProviderSetAdapterIDs(VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo>& ids) {
  for (const QUORPLUGIN::CAdapterIDInfo& r : ids) m_AdapterIDs.push_back(r);
  return 0;
}

unsigned IQUORAPI_IMPL::IME_CoerceSize(unsigned size) {
  static const unsigned kRows[9][2] = {{0, 204800},          {4194304, 4194304},     {8386560, 8386560},
                                       {17743872, 17743872}, {17776640, 17776640},   {35430400, 35430400},
                                       {71065600, 71065600}, {286310400, 286310400}, {585728000, 585728000}};
  unsigned granule = 1;
  for (const auto& row : kRows) {
    if (row[0] > size) break;
    granule = row[1];
  }
  return granule * (size / granule);
}

int IQUORAPI_IMPL::Trim(char* text, unsigned length) {
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  if (n > length) {
    text[length] = '\0';
    n = length;
  }
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  size_t lead = 0;
  while (text[lead] == ' ') ++lead;
  if (lead > 0) memmove(text, text + lead, n - lead + 1);
  return 0;
}

}  // namespace NAMESPACE_DWYVormLib

using NAMESPACE_DWYVormLib::IQUORAPI_IMPL;

extern "C" {

__attribute__((visibility("protected"))) extern const char VersionInfo[];
const char VersionInfo[] = "$Header: @(#) libDWYVormLib.so P2.3.19 F2.3.19 $";

__attribute__((visibility("default"))) int createInterface(QUORPLUGIN::IQUORAPI** out) {
  IQUORAPI_IMPL* object = new (std::nothrow) IQUORAPI_IMPL();
  if (out != nullptr) *out = object;
  return 0;
}

__attribute__((visibility("default"))) void releaseInterface(QUORPLUGIN::IQUORAPI** p) {
  if (p == nullptr || *p == nullptr) return;
  // Every thread of the object ends (and is joined) before it goes away.
  IQUORAPI_IMPL* object = static_cast<IQUORAPI_IMPL*>(*p);
  *p = nullptr;
  if (object->StopThreads()) {
    delete object;
    return;
  }
  // A poll thread left in a vendor call comes back into this object, this
  // library and the vendor's, which the object holds loaded.
  hwio::keep_loaded(reinterpret_cast<const void*>(&createInterface));
  static IQUORAPI_IMPL* s_LeftBehind[16];
  static std::atomic<unsigned> s_Left{0};
  const unsigned at = s_Left++;
  if (at < sizeof s_LeftBehind / sizeof s_LeftBehind[0]) s_LeftBehind[at] = object;
}

// The host is stopping the plug-in: a wait on the spy server in flight, and
// every later one, ends within a moment, and every later vendor call fails at
// once, so that the thread in a poll (the wrapper's worker, a poll thread)
// comes back after the call in flight whatever the controllers do.
__attribute__((visibility("default"))) void stopInterface(QUORPLUGIN::IQUORAPI** p) {
  SpyCutWaits(1);
  if (p != nullptr && *p != nullptr) static_cast<IQUORAPI_IMPL*>(*p)->Library().Stop();
}

}  // extern "C"
