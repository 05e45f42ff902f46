// Module of the QS9 legacy plug-in: module information, the library's entry
// points, construction and destruction, the provider slots, the system scan
// and the controller model names.
#include "KestrunRaidAPIQS9.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "tlx/trace.h"
#include "tlxx/configmanager.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

namespace {
const char* const kDefaultTexts[] = {"dummy", "No information available for this error"};
}

namespace NLS {
TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile("KestrunRaidAPIQS9.nls", 0x656E, "utf-8", 1, kDefaultTexts,
                                                            2);
}  // namespace NLS

constexpr unsigned MODULE_NUMBER = 264;

const TLX::Misc::CErrorMsg ErrorMsgList[] = {
    {0x20000000u + MODULE_NUMBER * 65536u + 1u, 1},
    {0, 0},
};

TLX::Misc::CModuleInfo TLX_MODULE_INFO_KestrunRaidAPIQS9(MODULE_NUMBER, "KestrunRaidAPIQS9", "P:2.3.19 F:2.3.19",
                                                         &NLS::m_LngFile, ErrorMsgList);

const char* const SRC_MODULE = "Src/KestrunRaidAPIQS9";
const char* const SRC_ADAPTER = "Src/KestrunRaidAPIQS9Adapter";
const char* const SRC_CHANNEL = "Src/KestrunRaidAPIQS9Channel";
const char* const SRC_PHYSICALDRIVE = "Src/KestrunRaidAPIQS9PhysicalDrive";
const char* const SRC_LOGICALDRIVE = "Src/KestrunRaidAPIQS9LogicalDrive";

#undef TRACE
#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_MODULE, __VA_ARGS__)

namespace {
// The destructor's traces name the module's header.
const char* const SRC_HEADER = "Src/KestrunRaidAPIQS9.h";

const char* const kVersion = "2.3.19";
const char* const kVendor = "Kestrun Technology, Inc.";

// Decimal number at the start of a text (0 when none).
int LeadingNumber(const char* p) {
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  return static_cast<int>(v);
}

unsigned long long Hex(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

IQUORAPI_IMPL::IQUORAPI_IMPL()
    : m_AdapterCount(0), m_IdleCount(0), m_SyncArray(-1), m_DeletedArray(-1), m_Handle(nullptr), m_IdentifyChannel(-1) {
  for (std::atomic<int32_t>& p : m_PausedAt) p = 0;
}

IQUORAPI_IMPL::~IQUORAPI_IMPL() {
  // One termination per adapter; a library that was initialised but left
  // with no adapter (its count or scan failed) still gives its device back.
  const uint32_t terminations = m_AdapterCount == 0 && m_Handle != nullptr ? 1 : m_AdapterCount;
  for (uint32_t i = 0; i < terminations; ++i) {
    TLX_TRACE(4, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_HEADER).Format("~IQUORAPI_IMPL() before raTerminate(0x%x)")
        << Hex(m_Handle);
    raTerminate(m_Handle);
    TLX_TRACE(4, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_HEADER).Format("~~IQUORAPI_IMPL() after raTerminate(0x%x)")
        << Hex(m_Handle);
  }
  for (AdapterInfo* a : m_Adapters) delete a;
  m_Adapters.clear();
}

thread_local int32_t t_HeldAdapter __attribute__((tls_model("initial-exec"))) = -1;

bool IQUORAPI_IMPL::HostThread() const { return m_Polled && !pthread_equal(m_PollThread.load(), pthread_self()); }

void IQUORAPI_IMPL::SlotLock(TLX::Threading::CSyncGuard& guard, int32_t adapter, bool write) {
  if (t_HeldAdapter == adapter) return;
  if (write)
    LockOf(adapter).WriteLock(guard, -1);
  else
    LockOf(adapter).ReadLock(guard, -1);
}

void IQUORAPI_IMPL::Refresh(EReadSlot slot, int adapter, int channel, int device, int logicalDrive) {
  std::lock_guard<std::mutex> shared(m_Shared);
  m_Refresh.push_back({static_cast<int>(slot), adapter, channel, device, logicalDrive, -1});
}

AdapterInfo* IQUORAPI_IMPL::Adapter(int32_t adapter) {
  if (adapter < 0 || static_cast<uint32_t>(adapter) >= m_AdapterCount) return nullptr;
  if (static_cast<size_t>(adapter) >= m_Adapters.size()) return nullptr;
  return m_Adapters[static_cast<size_t>(adapter)];
}

int IQUORAPI_IMPL::ProviderGetInfo(QUORPLUGIN::CProviderInfo& info) {
  TRACE(2, "ENTER ProviderGetInfo()");
  int result = 0;
  for (auto& lock : m_Locks)
    if (lock.Init() != 1) return 1;
  TLX::Threading::CSyncGuard guards[MAX_ADAPTERS];
  TRACE(8, "ProviderGetInfo() before WriteLock");
  for (int a = 0; a < MAX_ADAPTERS; ++a) m_Locks[a].WriteLock(guards[a], -1);
  TRACE(8, "ProviderGetInfo() after WriteLock");

  const char* v = kVersion;
  info.MajorVersion = LeadingNumber(v);
  const char* first = strchr(v, '.');
  info.MinorVersion = first ? LeadingNumber(first + 1) : 0;
  const char* last = strrchr(v, '.');
  info.Build = last ? LeadingNumber(last + 1) : 0;
  snprintf(info.VendorText, sizeof(info.VendorText), "%s", kVendor);
  info.VersionText[0] = '\0';

  m_AdapterCount = 0;
  m_Handle = nullptr;
  // The start runs to command 2 (ProviderSetAdapterIDs), through the host's
  // first scan: until then a read that fails is asked again before its part
  // is given up.
  raStartReads(1);
  raeStatus ret = raInitialize(&m_Handle);
  TRACE(4, "raInitialize() returns ret=%d and handle=0x%x", static_cast<int>(ret), Hex(m_Handle));
  if (ret != reSOK) {
    info.AdapterCount = 0;
    // A driver that is there but whose controller cannot be read is a
    // failure, not a machine without the hardware: the library still
    // answers the count for the object it chose, "none" only without a driver.
    int n = 0;
    if (ret == reSDriverNotFound && (raGetNumberOfAdapters(&n) != reSOK || n > 0)) {
      TRACE(16, "ProviderGetInfo (raInitialize) failed, ret=%d", static_cast<int>(ret));
      result = 3;
    }
  } else {
    int n = 0;
    ret = raGetNumberOfAdapters(&n);
    if (ret != reSOK) {
      TRACE(16, "ProviderGetInfo (raGetNumberOfAdapters) failed, ret=%d", static_cast<int>(ret));
      result = 3;
    } else {
      TRACE(4, "raGetNumberOfAdapters() found %d adapter", n);
      if (n < 0) n = 0;
      // The library has a controller object for two adapters; a third
      // would be served through one of theirs.
      if (n > MAX_ADAPTERS) n = MAX_ADAPTERS;
      m_AdapterCount = static_cast<uint32_t>(n);
      info.AdapterCount = n;
      for (uint32_t i = 0; i < m_AdapterCount; ++i) {
        ScanSystem();
        if (i >= m_Adapters.size() || m_Adapters[i] == nullptr) continue;
        raSelectAdapter(i);
        for (ULONG j = 0; j < m_Adapters[i]->controllerInfo.NumberChannels; ++j) {
          raeStatus r = raZOTIdentifyDrive(j, 0);
          if (r != reSOK) {
            TRACE(16, "ProviderGetInfo (raZOTIdentifyDrive) failed, ret=%d", static_cast<int>(r));
            result = 3;
          }
        }
      }
      if (std::none_of(m_Adapters.begin(), m_Adapters.end(), [](const AdapterInfo* a) { return a != nullptr; })) {
        // No adapter could be read: there is nothing to report them with,
        // so they are not reported, as when they could not be counted. One
        // that was read is reported; the others are read again at each poll.
        TRACE(16, "ProviderGetInfo (ScanSystem) failed");
        info.AdapterCount = 0;
        result = 3;
      }
    }
  }
  TRACE(2, "LEAVE ProviderGetInfo()");
  return result;
}

int IQUORAPI_IMPL::ProviderSetAdapterIDs(VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo>& ids) {
  raStartReads(0);
  for (const QUORPLUGIN::CAdapterIDInfo& r : ids) m_AdapterIDs.push_back(r);
  return 0;
}

int IQUORAPI_IMPL::ScanSystem() {
  TRACE(2, "ENTER ScanSystem()");
  TLXX::CPciSnapshot pci = TLXX::CConfigManager::Enumerate();
  // Each adapter is read on its own: one that cannot be read keeps its last
  // record (and every object reported from it) or, never read, stays without
  // one, and costs the others nothing.
  m_Adapters.resize(m_AdapterCount, nullptr);
  int result = 0;
  for (uint32_t i = 0; i < m_AdapterCount; ++i) {
    const int r = ScanAdapter(i, pci);
    if (r == 7) {
      TRACE(2, "LEAVE ScanSystem (new) -> PE_MEMORY_ERROR");
      return 7;
    }
    if (r != 0) result = r;
  }
  TRACE(2, "LEAVE ScanSystem() -> %d", result);
  return result;
}

int IQUORAPI_IMPL::ScanAdapter(uint32_t i, const TLXX::CPciSnapshot& pci) {
  if (m_Adapters.size() < m_AdapterCount) m_Adapters.resize(m_AdapterCount, nullptr);
  raSelectAdapter(i);
  AdapterInfo* info = new (std::nothrow) AdapterInfo();
  if (info == nullptr) return 7;
  const AdapterInfo* last = m_Adapters[i];
  auto fail = [&](const char* text, raeStatus ret) {
    TRACE(16, text, static_cast<int>(ret));
    delete info;
    return 3;
  };
  if (last != nullptr) {
    // The texts of the last scan stay when the driver does not answer: a
    // failed read is not a driver without a version.
    memcpy(info->driverVersion, last->driverVersion, sizeof(info->driverVersion));
    memcpy(info->driverDate, last->driverDate, sizeof(info->driverDate));
    info->versionRead = last->versionRead;
  }
  ReadDriverVersion(*info);

  raeStatus ret = raGetHardwareType(i, &info->hardwareType);
  TRACE(4, "ControllerType=0x%x", static_cast<int>(info->hardwareType));
  if (ret != reSOK) return fail("ScanSystem (raGetHardwareType) failed, ret=%d", ret);
  ret = raGetControllerInfo(static_cast<int>(i), &info->controllerInfo);
  if (ret != reSOK) return fail("ScanSystem (raGetControllerInfo) failed, ret=%d", ret);
  ret = raEnumerateAllDisks(&info->diskCount, info->diskIds);
  if (ret != reSOK) return fail("ScanSystem (raEnumerateAllDisks) failed, ret=%d", ret);
  ret = raEnumerateAllArrays(&info->arrayCount, info->arrayIds);
  if (ret != reSOK) return fail("ScanSystem (raEnumerateAllArrays) failed, ret=%d", ret);
  // The lists hold eight places; a count beyond them is not trusted.
  if (info->diskCount < 0) info->diskCount = 0;
  if (info->diskCount > MAX_DISKS) info->diskCount = MAX_DISKS;
  if (info->arrayCount < 0) info->arrayCount = 0;
  if (info->arrayCount > MAX_ARRAYS) info->arrayCount = MAX_ARRAYS;
  if (last != nullptr) {
    // What the adapter properties learnt holds until they read it again.
    info->batteryPresent = last->batteryPresent;
    info->readProperties = last->readProperties;
    info->lastProperties = last->lastProperties;
  }

  ApplySettings(i, *info);
  TLXX::CConfigManager::GetLocation(pci, "105A", "6622", static_cast<int>(i) + 1, info->pciBus, info->pciDevice,
                                    info->pciFunction);
  delete m_Adapters[i];
  m_Adapters[i] = info;
  return 0;
}

void IQUORAPI_IMPL::ReadDriverVersion(AdapterInfo& info) {
  char version[512] = "";
  char stamp[512] = "";
  raeStatus ret = raGetDriverVersion(version, stamp);
  if (ret == reSOK) {
    version[sizeof(version) - 1] = '\0';
    stamp[sizeof(stamp) - 1] = '\0';
    snprintf(info.driverVersion, sizeof(info.driverVersion), "%.511s", version);
    snprintf(info.driverDate, sizeof(info.driverDate), "%.511s", stamp);
    size_t n = strlen(info.driverDate);
    if (n > 0 && info.driverDate[n - 1] == '\n') info.driverDate[n - 1] = '\0';
    info.versionRead = true;
    return;
  }
  TRACE(16, "ScanSystem (raGetDriverVersion) failed, ret=%d", static_cast<int>(ret));
  if (info.versionRead) return;
  snprintf(info.driverVersion, sizeof(info.driverVersion), "Unknown");
  snprintf(info.driverDate, sizeof(info.driverDate), "Unknown");
  // A driver that answered without texts has none; one that did not answer
  // is asked again when the texts are read.
  info.versionRead = ret == reSGenericError;
}

void IQUORAPI_IMPL::ApplySettings(unsigned adapter, AdapterInfo& info) {
  std::string v;
  auto found = [&](const char* key) { return GetConfigValue(adapter, -1, key, v) == 0; };
  auto on = [&]() { return v == "Enabled"; };

  info.raid5Init = found("Raid5Init") ? (on() ? VAL_ENABLED : VAL_DISABLED) : VAL_ENABLED;
  info.gigaBoundary = found("GigaBoundary") ? (on() ? VAL_ENABLED : VAL_DISABLED) : VAL_ENABLED;
  info.initMode = found("InitMode") ? (v == "Normal" ? VAL_INIT_NORMAL : VAL_INIT_OTHER) : VAL_INIT_NORMAL;
  info.autoCheck = found("AutoCheck") ? (on() ? VAL_ENABLED : VAL_DISABLED) : VAL_DISABLED;
  info.checkInterval = found("CheckInterval") ? ParseCheckInterval(v) : CHECK_INTERVAL_MIN;
  uint64_t last = 0;
  if (found("LastCheck")) {
    for (const char* p = v.c_str(); *p >= '0' && *p <= '9'; ++p) {
      uint64_t d = static_cast<uint64_t>(*p - '0');
      if (last > (UINT64_MAX - d) / 10) break;  // an overflowing text keeps its leading digits
      last = last * 10 + d;
    }
  }
  for (int k = 0; k < info.arrayCount && k < MAX_ARRAYS; ++k) info.lastCheck[k] = last;

  BOOL flag = 0;
  if (found("Smart")) {
    flag = on() ? 1 : 0;
    raSmartCheckEnabled(reSET, &flag);
  }
  if (found("Hotswap")) {
    flag = on() ? 1 : 0;
    raHotSwapEnabled(reSET, &flag);
  }
  if (found("Hotspare")) {
    flag = on() ? 0 : 1;
    raHotSparesEnabled(reSET, &flag);
  }
  if (found("AutoRebuild")) {
    flag = on() ? 0 : 1;
    raAutoRebuildEnabled(reSET, &flag);
  }
  if (found("Beeper")) {
    flag = on() ? 1 : 0;
    raAlarmBuzzerEnabled(reSET, &flag);
  }
  if (found("WriteCache")) {
    flag = on() ? 1 : 0;
    raWriteCacheEnabled(reSET, &flag);
  }
  if (found("WriteBackCache")) {
    raeWriteMode mode = reWriteBack;
    raWriteMode(reGET, &mode);
    mode = v == "WriteThrough" ? reWriteThrough : reWriteBack;
    raWriteMode(reSET, &mode);
  }
  if (found("SyncPolicy")) {
    raeErrorPolicy policy = reFix;
    if (raInconsistencyPolicy(reGET, &policy) == reSOK) {
      if (v == "Skip")
        policy = reSkip;
      else if (v == "Abort")
        policy = reAbort;
      else if (v == "Fix")
        policy = reFix;
      raInconsistencyPolicy(reSET, &policy);
    }
  }
  if (found("ErrorPolicy")) {
    BOOL fix = 0;
    raeErrorPolicy policy = reFix;
    if (raMaintenancePolicy(reGET, &fix, &policy) == reSOK) {
      fix = 1;
      if (v == "Skip")
        policy = reSkip;
      else if (v == "Abort")
        policy = reAbort;
      else if (v == "Fix")
        policy = reFix;
      else
        fix = 0;
      raMaintenancePolicy(reSET, &fix, &policy);
    }
  }
  if (found("MaintenanceLength")) raSetRebuildRate(0, LeadingNumber(v.c_str()));
}

const char* IQUORAPI_IMPL::GetControllerName(int hardwareType) {
  static const struct {
    int type;
    const char* text;
  } kNames[] = {{0, "Harnwick QS9"}, {2, "Harnwick QS9"}, {1, "Harnwick QS9B"}, {4, "Ostvane B"},
                {3, "Ostvane A"},    {5, "Kalvor A"},     {-1, "Unknown"}};
  for (const auto& n : kNames)
    if (n.type == hardwareType) return n.text;
  return "Unknown";
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9

using NAMESPACE_KestrunRaidAPIQS9::IQUORAPI_IMPL;

extern "C" {

__attribute__((visibility("protected"))) extern const char VersionInfo[];
const char VersionInfo[] = "$Header: @(#) libKestrunRaidAPIQS9.so P2.3.19 F2.3.19 $";

__attribute__((visibility("default"))) int createInterface(QUORPLUGIN::IQUORAPI** out) {
  IQUORAPI_IMPL* object = new (std::nothrow) IQUORAPI_IMPL();
  if (out != nullptr) *out = object;
  return 0;
}

__attribute__((visibility("default"))) void releaseInterface(QUORPLUGIN::IQUORAPI** p) {
  if (p == nullptr || *p == nullptr) return;
  delete *p;
}

// The host is stopping the plug-in: a wait for a controller in flight, and
// every later one, ends at once, so that the thread in a call (the wrapper's
// worker reading a slow controller) comes back within a moment.
__attribute__((visibility("default"))) void stopInterface(QUORPLUGIN::IQUORAPI**) { raStopRequests(); }

}  // extern "C"
