// Loading and calling the vendor library.
#include "VormLibInterface.h"

#include <algorithm>
#include <map>

#include "hwio/hwio.h"

#include <string.h>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {
struct AdapterSilence {
  long long until = 0;  // steady milliseconds
  long long delay = 0;
  int status = 0;  // what its calls fail with meanwhile
};
}  // namespace

struct VormLibInterface::SilenceTable {
  std::map<int, AdapterSilence> adapters;
};

VormLibInterface::VormLibInterface() : m_Silent(new SilenceTable) {}

VormLibInterface::~VormLibInterface() {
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
  return 0;
}

namespace {
thread_local unsigned t_Failures = 0;
}

unsigned VormLibInterface::Failures() { return t_Failures + SpyFailures(); }

unsigned VormLibInterface::VendorFailures() { return t_Failures; }

void VormLibInterface::CountFailure() { ++t_Failures; }

namespace {
// A failure that took this long was the library's time-out, not an answer.
constexpr long long kNoAnswerMs = 1000;
// The poll threads' period, and the longest back-off.
constexpr long long kFirstBackOffMs = 10000, kBackOffCapMs = 60000;
// How long a caller that is not Patient waits for the call inside the
// library, from when that call went in; and the step in which it looks
// again.
constexpr long long kHeldLimitMs = 500;
constexpr int kLockStepMs = 100;

thread_local bool t_Patient = false;
thread_local int t_Prober = -1;
}  // namespace

VormLibInterface::Patient::Patient(VormLibInterface& api, int adapter)
    : m_API(api), m_WasPatient(t_Patient), m_Counted(adapter >= 0 && adapter < 64), m_WasProber(t_Prober) {
  t_Patient = true;
  if (m_Counted) {
    t_Prober = adapter;
    m_API.m_Probers |= uint64_t(1) << adapter;
  }
}

VormLibInterface::Patient::~Patient() {
  if (m_Counted) m_API.m_Probers &= ~(uint64_t(1) << t_Prober);
  t_Patient = m_WasPatient;
  t_Prober = m_WasProber;
}

int VormLibInterface::Silenced(int adapter) {
  std::lock_guard<std::mutex> lock(m_SilenceLock);
  if (m_Stopped) return 0xFF;
  auto it = m_Silent->adapters.find(adapter);
  if (it == m_Silent->adapters.end()) return -1;
  // Once the back-off has passed, the adapter's own poll thread asks it
  // again, a thread that holds nothing anyone else waits for.
  const bool probed = adapter >= 0 && adapter < 64 && ((m_Probers >> adapter) & 1) != 0;
  if (hwio::steady_ms() >= it->second.until && (t_Prober == adapter || !probed)) return -1;
  return it->second.status;
}

void VormLibInterface::Answered(int adapter, int status, long long took) {
  std::lock_guard<std::mutex> lock(m_SilenceLock);
  auto it = m_Silent->adapters.find(adapter);
  if (status == 0 || took < kNoAnswerMs) {
    if (it != m_Silent->adapters.end()) m_Silent->adapters.erase(it);
    return;
  }
  AdapterSilence& s = m_Silent->adapters[adapter];
  s.delay = s.delay == 0 ? kFirstBackOffMs : std::min(kBackOffCapMs, 2 * s.delay);
  s.until = hwio::steady_ms() + s.delay;
  s.status = status;
}

bool VormLibInterface::Enter(TLX::Threading::CSyncGuard& guard) {
  // In steps, never without a limit: the lock is no queue, so a retry that
  // runs into a time-out may take it before a caller that came first.
  for (;;) {
    const long long since = m_InsideSince;
    if (!t_Patient && since != 0 && hwio::steady_ms() - since >= kHeldLimitMs) return false;
    if (m_LibLock.WriteLock(guard, kLockStepMs) == 1) break;
    if (m_Stopped) return false;
  }
  m_InsideSince = std::max<long long>(1, hwio::steady_ms());
  return true;
}

void VormLibInterface::Leave(TLX::Threading::CSyncGuard& guard) {
  m_InsideSince = 0;
  guard.Release();
}

bool VormLibInterface::Rereadable(int code, int adapter, int param1, int param2, int length, void* data,
                                  std::string& key, uint8_t*& reply, size_t& bytes) {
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

void VormLibInterface::KeepReply(const std::string& key, const uint8_t* reply, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_ReplyLock);
  m_Replies[key].assign(reply, reply + bytes);
}

bool VormLibInterface::KeptReply(const std::string& key, uint8_t* reply, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_ReplyLock);
  auto it = m_Replies.find(key);
  if (it == m_Replies.end() || it->second.size() != bytes) return false;
  memcpy(reply, it->second.data(), bytes);
  return true;
}

namespace {
// The last call of this thread was answered with a kept reply.
thread_local bool t_Kept = false;
}  // namespace

int VormLibInterface::Command(int code, int adapter, int param1, int param2, int length, void* data) {
  t_Kept = false;
  if (VormLibCommand == nullptr) return 0xFF;
  int status = Silenced(adapter);
  if (status < 0) {
    std::string key;
    uint8_t* reply = nullptr;
    size_t bytes = 0;
    const bool read = Rereadable(code, adapter, param1, param2, length, data, key, reply, bytes);
    TLX::Threading::CSyncGuard guard;
    if (!Enter(guard)) {
      status = m_Stopped ? 0xFF : kLibraryHeld;
      if (status == kLibraryHeld && read && KeptReply(key, reply, bytes)) {
        t_Kept = true;
        ++t_Failures;
        return 0;
      }
    } else {
      // Another thread's call may have found it silent meanwhile.
      status = Silenced(adapter);
      if (status < 0) {
        const long long start = hwio::steady_ms();
        status = VormLibCommand(code, adapter, param1, param2, length, data) & 0xFF;
        // Before the lock goes: a call waiting for it must find the adapter
        // silent, not ask it again for another time-out.
        Answered(adapter, status, hwio::steady_ms() - start);
        if (status == 0 && read) KeepReply(key, reply, bytes);
      }
      Leave(guard);
    }
  }
  if (status != 0 && status != VORM_STATUS_NO_DEVICE && status != VORM_STATUS_BUSY) ++t_Failures;
  return status;
}

int VormLibInterface::Ask(int code, int adapter, int param1, int param2, int length, void* data) {
  const unsigned failures = t_Failures;
  const int status = Command(code, adapter, param1, param2, length, data);
  // A status that is the answer does not count; no answer at all does.
  t_Failures = failures;
  if (t_Kept || (status != 0 && (status == kLibraryHeld || Silenced(adapter) >= 0))) ++t_Failures;
  return status;
}

int VormLibInterface::Poll(int adapter, VormNotification& notification) {
  memset(&notification, 0, sizeof(notification));
  if (PollVormLib == nullptr) return 0xFF;
  int status = Silenced(adapter);
  if (status >= 0) return status;
  TLX::Threading::CSyncGuard guard;
  if (!Enter(guard)) return m_Stopped ? 0xFF : kLibraryHeld;
  status = Silenced(adapter);
  if (status < 0) {
    const long long start = hwio::steady_ms();
    status = PollVormLib(adapter, &notification) & 0xFF;
    Answered(adapter, status, hwio::steady_ms() - start);
  }
  Leave(guard);
  return status;
}

}  // namespace NAMESPACE_DWYVormLib
