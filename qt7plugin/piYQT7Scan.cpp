// The system scan, the only place where records are built from the
// controllers (and where the settings file's values reach them), and the
// merge that folds a rescan into the plug-in's lists so that every object
// keeps its host id while its contents change.
#include <tlxx/configmanager.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "hwio/hwio.h"
#include "piYQT7.h"
#include "piYQT7Merge.h"

namespace NAMESPACE_piYQT7 {

namespace {

std::string Qt7Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Qt7Printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The sleep between two status reads of an array whose activity is unknown.
constexpr unsigned kQt7StatusRetryMs = 100;
constexpr int kQt7StatusTries = 30;

// A settings file that did not read at the start is tried this often in all,
// with this pause between two tries (as the driver's reads are).
constexpr int kQt7StartReadTries = 3;
constexpr unsigned kQt7StartRetryPauseMs = 150;

}  // namespace

int IPLUGINAPI_IMPL::ScanSystem(std::vector<CYQT7Adapter>& adapters, std::vector<CYQT7Port>& ports,
                                std::vector<CYQT7PhysicalDrive>& physicalDrives,
                                std::vector<CYQT7LogicalDrive>& logicalDrives, bool newIds) {
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER ScanSystem(%d)") << int(newIds);
  adapters.clear();
  ports.clear();
  physicalDrives.clear();
  logicalDrives.clear();
  // A read of the controller's tables that was not answered fails the scan
  // as a whole: the caller keeps the tree it has rather than one with
  // objects missing, and the next scan reads again. A read of one disk or
  // array costs only that object (see ScanAdapter).
  m_ScanFailed = false;
  m_ScanIncomplete = false;
  const int offlineAdapter = m_OfflineAdapter, syncArray = m_SyncArray;
  // No machine has no PCI device at all: an empty inventory is one not read.
  // The location it gives is what the host knows an adapter by at the start;
  // a rescan keeps the location each adapter had.
  const TLXX::CPciSnapshot snapshot = TLXX::CConfigManager::Enumerate();
  if (snapshot.empty() && newIds) m_ScanFailed = true;
  for (int n = 0; n < m_AdapterCount && !m_ScanFailed; ++n) {
    const size_t before[] = {adapters.size(), ports.size(), physicalDrives.size(), logicalDrives.size()};
    const unsigned unanswered = UnansweredReads(n);
    ScanAdapter(n, adapters, ports, physicalDrives, logicalDrives, newIds, &snapshot);
    bool known = false;
    for (const CYQT7Adapter& k : m_Adapters) known = known || (!newIds && k.m_Number == n);
    if (UnansweredReads(n) != unanswered && !known) {
      // A controller new to the tree that left a read unanswered is left
      // out whole, and costs the scan nothing else: it arrives with the
      // scan that reads it whole.
      adapters.erase(adapters.begin() + long(before[0]), adapters.end());
      ports.erase(ports.begin() + long(before[1]), ports.end());
      physicalDrives.erase(physicalDrives.begin() + long(before[2]), physicalDrives.end());
      logicalDrives.erase(logicalDrives.begin() + long(before[3]), logicalDrives.end());
      m_ScanFailed = false;
      m_ScanIncomplete = true;
    } else if (!known && !newIds && adapters.size() > before[0]) {
      NumberArrivedAdapter(adapters.back());
    }
  }
  if (m_ScanFailed) {
    m_ScanIncomplete = false;
    m_OfflineAdapter = offlineAdapter;
    m_SyncArray = syncArray;
    adapters.clear();
    ports.clear();
    physicalDrives.clear();
    logicalDrives.clear();
    QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE ScanSystem() -> %d") << int(PI::ERR_COMMAND_ERROR);
    return PI::ERR_COMMAND_ERROR;
  }

  // Adapter status from the drives and arrays of the same adapter.
  for (CYQT7Adapter& a : adapters) {
    bool warning = false, offline = false;
    for (const CYQT7PhysicalDrive& d : physicalDrives)
      if (d.m_AdapterNumber == a.m_Number &&
          (d.m_State == 40176 || d.m_State == 40177 || d.m_State == 40178 || d.m_State == 40180 || d.m_State == 40181))
        warning = true;
    for (const CYQT7LogicalDrive& l : logicalDrives) {
      if (l.m_AdapterNumber != a.m_Number) continue;
      if (l.m_State == 40094) warning = true;
      if (l.m_State == 40095) offline = true;
    }
    a.m_Status = 40024;
    a.m_StatusReasons.clear();
    if (offline) {
      a.m_Status = 40095;
      a.m_StatusReasons.push_back(40267);
      if (warning) a.m_StatusReasons.push_back(40266);
    } else if (warning) {
      a.m_Status = 40150;
      a.m_StatusReasons.push_back(40266);
    }
  }
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE ScanSystem() -> %d") << 0;
  return 0;
}

void IPLUGINAPI_IMPL::ScanAdapter(int n, std::vector<CYQT7Adapter>& adapters, std::vector<CYQT7Port>& ports,
                                  std::vector<CYQT7PhysicalDrive>& physicalDrives,
                                  std::vector<CYQT7LogicalDrive>& logicalDrives, bool newIds, const void* pciSnapshot) {
  const TLXX::CPciSnapshot& snapshot = *static_cast<const TLXX::CPciSnapshot*>(pciSnapshot);
  CYQT7Adapter a;
  a.SetType(KIND_ADAPTER);
  if (newIds) a.SetID(NewID());
  a.m_Number = n;

  int type = 0;
  int rc = raGetHardwareType(&type);
  if (rc != 0) {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem raGetHardwareType() failed -> %d") << rc;
    m_ScanFailed = true;
  } else {
    QT7_TRACE(4, SRC_PLUGIN).Format("ControllerType=0x%x") << type;
  }
  a.m_ModelName = GetControllerName(type);

  rasControllerInfo info;
  std::memset(&info, 0, sizeof info);
  rc = raGetControllerInfo(n, &info);
  QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem after raGetControllerInfo()-> %d") << rc;
  if (rc != 0) {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem raGetControllerInfo() failed -> %d") << rc;
    std::memset(&info, 0, sizeof info);
    m_ScanFailed = true;
  }
  a.m_NumberChannels = info.NumberChannels;
  a.m_IRQ = info.IRQ;
  a.m_BIOSMemStart = info.BIOSMemStart;
  a.m_BIOSMemRange = info.Marker;  // the word after the memory start
  a.m_MaxPhysicalDrives = info.NumberChannels;
  a.m_MaxLogicalDrives = info.NumberChannels;

  char version[256] = "", timestamp[256] = "";
  rc = raGetDriverVersion(version, timestamp);
  if (rc != 0) {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem raGetDriverVersion() failed -> %d") << rc;
    version[0] = '\0';
    m_ScanFailed = true;
  }
  a.m_DriverVersion = version;
  QT7_TRACE(4, SRC_PLUGIN).Format("DriverVersion=%s") << version;

  // Settings of the adapter.
  std::string value;
  m_SettingsUnread = false;
  auto read = [&](const char* key) { return ReadSetting(key, value, n, -1); };
  a.m_GigaBoundary = read("GigaBoundary") && value == "Disabled" ? VALUE_OFF : VALUE_ON;
  a.m_AutoCheck = VALUE_OFF;
  if (read("AutoCheck")) a.m_AutoCheck = value == "Enabled" ? VALUE_ON : VALUE_OFF;
  if (read("CheckInterval")) a.m_CheckInterval = int(std::strtol(value.c_str(), nullptr, 10));
  a.m_Beeper = VALUE_OFF;
  if (read("Beeper")) a.m_Beeper = value == "Enabled" ? VALUE_ON : VALUE_OFF;

  int flag = 0;
  if (newIds && read("Smart")) {
    flag = value == "Enabled" ? 1 : 0;
    raSmartCheckEnabled(raeWrite, &flag);
  }
  QT7_TRACE(4, SRC_PLUGIN).Format("SmartCheckEnabled(%d)") << flag;
  flag = 0;
  rc = raSmartCheckEnabled(raeRead, &flag);
  if (rc != 0) {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem RAID_CTL_GETSMARTCHECKSTATUS() failed -> %d") << rc;
    m_ScanFailed = true;
  }
  a.m_Smart = flag != 0 ? VALUE_ON : VALUE_OFF;

  flag = 0;
  if (newIds && read("Hotspare")) {
    flag = value == "Enabled" ? 0 : 1;
    raHotSparesEnabled(raeWrite, &flag);
  }
  QT7_TRACE(4, SRC_PLUGIN).Format("HotSparesEnabled(%d)") << flag;
  flag = 0;
  rc = raHotSparesEnabled(raeRead, &flag);
  if (rc != 0) {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem raHotSparesEnabled() failed -> %d") << rc;
    m_ScanFailed = true;
  }
  a.m_Hotspare = flag == 0 ? VALUE_ON : VALUE_OFF;

  flag = read("WriteCacheDisk") && value == "Enabled" ? 1 : 0;
  // A file not read says nothing: the controller keeps its cache as it is.
  if (!m_SettingsUnread) {
    raSetHardDiskWriteCache(flag);
    QT7_TRACE(4, SRC_PLUGIN).Format("HardDiskWriteCache(%d)") << flag;
    raWriteCacheEnabled(raeWrite, &flag);
  }
  a.m_WriteCacheDisk = flag == 1 ? VALUE_ON : VALUE_OFF;

  flag = 0;
  if (newIds && read("WriteMode")) {
    int mode = std::strtol(value.c_str(), nullptr, 10) == 40159 ? 1 : 0;
    raWriteMode(raeWrite, &mode);
    QT7_TRACE(4, SRC_PLUGIN).Format("WriteMode set to (%d)") << mode;
    flag = mode;
  }
  int mode = 0;
  rc = raWriteMode(raeRead, &mode);
  if (rc == 0)
    flag = mode != 0;
  else {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem raWriteMode() failed -> %d") << rc;
    m_ScanFailed = true;
  }
  QT7_TRACE(4, SRC_PLUGIN).Format("WriteMode get (%d)") << flag;
  a.m_WriteMode = flag ? 40159 : 40158;

  if (newIds && read("MaintenanceLength")) {
    const int rate = int(std::strtol(value.c_str(), nullptr, 10));
    raSetRebuildRate(0, rate);
    QT7_TRACE(4, SRC_PLUGIN).Format("RebuildRate set (%d)") << rate;
  }
  int rate = -1;
  rc = raGetRebuildRate(0, &rate);
  if (rc != 0 || rate == -1) {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem raGetRebuildRate() failed -> %d") << rc;
    a.m_RebuildRate = -1;
    // A controller without the disk the rate is asked of has no rate to
    // show; only a request that went unanswered leaves the value unknown.
    if (rc != 0 && rc != reSNoDisk) m_ScanFailed = true;
  } else {
    a.m_RebuildRate = rate;
  }
  QT7_TRACE(4, SRC_PLUGIN).Format("RebuildRate get (%d)") << a.m_RebuildRate;
  if (newIds && read("CheckPrio")) {
    const int prio = int(std::strtol(value.c_str(), nullptr, 10));
    raSetSynchronizationRate(0, prio);
    QT7_TRACE(4, SRC_PLUGIN).Format("SynchronizationRate (%d)") << prio;
  }

  if (m_SettingsUnread) {
    // The settings of the last good scan stay; at the start there are none.
    const CYQT7Adapter* known = nullptr;
    for (const CYQT7Adapter& k : m_Adapters)
      if (!newIds && k.m_Number == n) known = &k;
    if (known == nullptr) {
      m_ScanFailed = true;
    } else {
      a.m_GigaBoundary = known->m_GigaBoundary;
      a.m_AutoCheck = known->m_AutoCheck;
      a.m_CheckInterval = known->m_CheckInterval;
      a.m_Beeper = known->m_Beeper;
      a.m_WriteCacheDisk = known->m_WriteCacheDisk;
    }
  }

  int bus = 0, device = 0, function = 0;
  // The inventory leaves out a device it could not read, as if it were not
  // there (a controller without an entry is no error): a first scan looks
  // once more in a fresh listing, a rescan keeps the location it had.
  if (!TLXX::CConfigManager::GetLocation(snapshot, "105A", "3319", n + 1, bus, device, function) &&
      !(newIds && TLXX::CConfigManager::GetLocation(TLXX::CConfigManager::Enumerate(), "105A", "3319", n + 1, bus,
                                                    device, function))) {
    for (const CYQT7Adapter& known : m_Adapters)
      if (!newIds && known.m_Number == n) {
        bus = known.m_PciBus;
        device = known.m_PciDevice;
        function = known.m_PciFunction;
        break;
      }
  }
  a.m_PciBus = bus;
  a.m_PciDevice = device;
  a.m_PciFunction = function;
  a.m_Location = Qt7Printf("PCI:Bus=%d&Device=%d&Function=%d", bus, device, function);
  a.m_DisplayName = Qt7Printf("Kestrun %s (%d)", a.m_ModelName.c_str(), HostAdapterNumber(a));

  QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before adapters.push_back");
  adapters.push_back(a);
  QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() after adapters.push_back");
  CYQT7Adapter& adapter = adapters.back();

  // Ports.
  for (uint64_t p = 0; p < adapter.m_NumberChannels; ++p) {
    CYQT7Port port;
    port.SetType(KIND_PORT);
    if (newIds) port.SetID(NewID());
    port.m_AdapterNumber = n;
    port.m_PortNumber = int(p);
    port.m_MaxPhysicalDrives = 1;
    port.m_Name = Qt7Printf("%s (%d)", "SATA Port", int(p));
    port.m_Location = Qt7Printf("PCI:Bus=%d&Device=%d&Function=%d&Port=%d", bus, device, function, int(p));
    if (newIds) Qt7Link(adapter, port);
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before ports.push_back");
    ports.push_back(port);
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() after ports.push_back");
  }

  // Disks of this adapter, from the list of every disk.
  QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before EnumerateAllDisks");
  int count = 0;
  int ids[64];
  rc = raEnumerateAllDisks(&count, ids);
  if (rc != 0) {
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem raEnumerateAllDisks() failed -> %d") << rc;
    m_ScanFailed = true;
    return;
  }
  if (count < 0) count = 0;
  if (count > 64) count = 64;
  // In a rescan, a disk or array whose own read was not answered keeps the
  // record of the last scan, or is left out when it has none (it arrives
  // with the scan that reads it), and the scan is asked again: it costs no
  // other object. The first scan has no record to keep and fails instead
  // (the start asks again), never showing a blank or a zero it did not read.
  auto lastDrive = [&](int d) -> const CYQT7PhysicalDrive* {
    if (newIds) return nullptr;
    for (const CYQT7PhysicalDrive& k : m_PhysicalDrives)
      if (k.m_AdapterNumber == n && k.m_DiskID == d) return &k;
    return nullptr;
  };
  auto lastArray = [&](int id) -> const CYQT7LogicalDrive* {
    if (newIds) return nullptr;
    for (const CYQT7LogicalDrive& k : m_LogicalDrives)
      if (k.m_AdapterNumber == n && k.m_ArrayID == id) return &k;
    return nullptr;
  };
  for (int k = 0; k < count; ++k) {
    const int d = ids[k];
    if (d < 0 || d / 8 != n) continue;
    const CYQT7PhysicalDrive* last = lastDrive(d);
    auto unread = [&](const char* call) {
      QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem %s() failed for disk %d") << call << d;
      m_ScanIncomplete = true;
      if (newIds) m_ScanFailed = true;
      if (last != nullptr) physicalDrives.push_back(*last);
    };
    CYQT7PhysicalDrive drive;
    drive.SetType(KIND_PHYSICAL_DRIVE);
    if (newIds) drive.SetID(NewID());
    drive.m_AdapterNumber = n;
    drive.m_PortNumber = (d % 8) / 2;
    drive.m_DiskID = d;
    drive.m_Location =
        Qt7Printf("PCI:Bus=%d&Device=%d&Function=%d&Port=%d&ID=%d", bus, device, function, drive.m_PortNumber, d);
    // The driver gives no model, size or serial for a disk it lists as
    // failed: such a disk keeps those of the last scan that read them.
    char name[64] = "";
    if (raGetDeviceName(d, name) == 0) {
      name[39] = '\0';
      TLX::Strings::CStringVar vendor, model;
      PI::SplitSATAModelName(TLX::Strings::CStringRef(name), vendor, model);
      drive.m_Vendor = vendor;
      drive.m_Model = model;
      drive.m_Name = Qt7Printf("%s %s (%d)", vendor.c_str(), model.c_str(), d);
    } else if (last != nullptr) {
      drive.m_Vendor = last->m_Vendor;
      drive.m_Model = last->m_Model;
      drive.m_Name = last->m_Name;
    }
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before GetDiskDescription");
    int sectors = 0, cylinders = 0, heads = 0, perTrack = 0;
    uint64_t size = 0;
    if (raGetDiskDescription(d, &sectors, &cylinders, &heads, &perTrack) == 0) {
      if (sectors != 0)
        size = uint64_t(uint32_t(sectors)) / 2048;
      else
        size = uint64_t(int64_t(cylinders) * int64_t(heads) * int64_t(perTrack)) / 2048;
    } else if (last != nullptr) {
      size = last->m_Size;
    }
    drive.m_Size = drive.m_RawSize = uint32_t(size);
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before GetDiskInfo");
    rasDiskInfo diskInfo;
    std::memset(&diskInfo, 0, sizeof diskInfo);
    if (raGetDiskInfo(d, &diskInfo) == 0) {
      diskInfo.Firmware[sizeof diskInfo.Firmware - 1] = '\0';
      diskInfo.Serial[sizeof diskInfo.Serial - 1] = '\0';
      drive.m_Firmware = diskInfo.Firmware;
      drive.m_SerialNumber = diskInfo.Serial;
    } else if (last != nullptr) {
      drive.m_Firmware = last->m_Firmware;
      drive.m_SerialNumber = last->m_SerialNumber;
    }
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before GetDiskStatus");
    int functional = -1, assignment = -1, maintenance = 0, smart = -1;
    // A disk that is there and whose SMART status was not given is unread, not healthy.
    if (raGetDiskStatus(d, &functional, &assignment, &maintenance, &smart) != 0 && functional != 1) {
      unread("raGetDiskStatus");
      if (m_ScanFailed) return;
      continue;
    }
    drive.m_SmartFailed = smart == 0 ? 1 : 0;
    const bool failed = drive.m_SmartFailed == 1;
    if (assignment == 1) {
      if (maintenance == 1)
        drive.m_State = failed ? 40177 : 40096;
      else if (functional == 0)
        drive.m_State = failed ? 40176 : 40093;
      else
        drive.m_State = failed ? 40181 : 40095;
    } else if (assignment == 2) {
      drive.m_State = failed ? 40178 : 40097;
    } else {
      drive.m_State = failed ? 40180 : 40099;
    }
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before GetDiskTiming");
    int timing = -1;
    static const uint32_t kRates[] = {66, 45, 33, 24, 16, 16, 11, 5, 100, 133};
    drive.m_TransferRate = raGetDiskTiming(d, &timing) == 0 && timing >= 0 && timing <= 9 ? kRates[timing] : 150;
    if (maintenance == 1)
      drive.m_Activity = 40096;
    else if (maintenance == 0)
      drive.m_Activity = 40102;
    else if (maintenance == 2)
      drive.m_Activity = adapter.m_ModeSetting == 40092 ? 40164 : 40104;
    if (newIds)
      for (CYQT7Port& port : ports)
        if (port.m_AdapterNumber == n && port.m_PortNumber == drive.m_PortNumber) {
          Qt7Link(port, drive);
          break;
        }
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before physicalDrives.push_back");
    physicalDrives.push_back(drive);
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() after physicalDrives.push_back");
  }

  // Arrays of this adapter.
  int arrays[16];
  count = 0;
  if (raEnumerateAllArrays(&count, arrays) != 0) {
    m_ScanFailed = true;
    return;
  }
  if (count < 0) count = 0;
  if (count > 16) count = 16;
  for (int k = 0; k < count; ++k) {
    const int id = arrays[k];
    if (id < 0 || id / 4 != n) continue;
    const CYQT7LogicalDrive* last = lastArray(id);
    auto unread = [&](const char* call) {
      QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem %s() failed for array %d") << call << id;
      m_ScanIncomplete = true;
      if (newIds) m_ScanFailed = true;
      if (last != nullptr) logicalDrives.push_back(*last);
    };
    CYQT7LogicalDrive l;
    l.SetType(KIND_LOGICAL_DRIVE);
    if (newIds) l.SetID(NewID());
    l.m_AdapterNumber = n;
    l.m_ArrayID = id;
    l.m_Location = Qt7Printf("PCI:Bus=%d&Device=%d&Function=%d&ID=%d", bus, device, function, id);
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before GetArrayInfo");
    tagARRAYINFO arrayInfo;
    std::memset(&arrayInfo, 0, sizeof arrayInfo);
    arrayInfo.Mode = -1;
    if (raGetArrayInfo(id, &arrayInfo) != 0) {
      unread("raGetArrayInfo");
      if (m_ScanFailed) return;
      continue;
    }
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before GetArrayDescription");
    int arrayMode = -1, arraySectors = 0, stripe = 0;
    if (raGetArrayDescription(id, &arrayMode, &arraySectors, &stripe) != 0) {
      unread("raGetArrayDescription");
      if (m_ScanFailed) return;
      continue;
    }
    arrayInfo.Name[sizeof arrayInfo.Name - 1] = '\0';
    l.m_Name = arrayInfo.Name;
    l.m_Size = uint64_t(uint32_t(arraySectors)) / 2048;
    switch (arrayInfo.Mode) {
      case 0:
        l.m_RaidLevel = 40007;
        l.m_RawSize = l.m_Size;
        break;
      case 1:
        l.m_RaidLevel = 40009;
        l.m_RawSize = 2 * l.m_Size;
        break;
      case 2:
        l.m_RaidLevel = 40018;
        l.m_RawSize = 2 * l.m_Size;
        break;
      case 3: {
        QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before raEnumerateDisksInArray");
        int members = 0;
        int memberIds[16];
        l.m_RaidLevel = raEnumerateDisksInArray(id, &members, memberIds) == 0 && members <= 1 ? 40022 : 40021;
        l.m_RawSize = l.m_Size;
        break;
      }
      default: break;
    }
    l.m_StripeSize = stripe == 32 ? 40051 : stripe == 64 ? 40052 : stripe == 256 ? 40054 : 40053;

    int functional = -1, activity = -1, done = 0;
    bool statusRead = true;
    for (int attempt = 1; attempt <= kQt7StatusTries; ++attempt) {
      QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before GetArrayStatus");
      if (raGetArrayStatus(id, &functional, &activity, &done) != 0) {
        statusRead = false;
        break;
      }
      if (activity != -1) break;
      QT7_TRACE(16, SRC_PLUGIN).Format("raGetArrayStatus() %d; Status is %d") << attempt << activity;
      if (attempt < kQt7StatusTries) PI::Sleep(kQt7StatusRetryMs);
    }
    if (!statusRead) {
      unread("raGetArrayStatus");
      if (m_ScanFailed) return;
      continue;
    }
    switch (functional) {
      case 0:
        l.m_State = 40093;
        if (m_OfflineAdapter == n) m_OfflineAdapter = -1;
        break;
      case 1:
        l.m_State = 40094;
        if (m_OfflineAdapter == n) m_OfflineAdapter = -1;
        break;
      case 2:
        l.m_State = 40095;
        if (m_OfflineAdapter == -1) m_OfflineAdapter = n;
        break;
      default: break;
    }
    const bool secondMode = adapter.m_ModeSetting == 40092;
    switch (activity) {
      case -1: l.m_Activity = 40025; break;
      case 1:
      case 2: l.m_Activity = 40096; break;
      case 3:
        l.m_Activity = secondMode ? 40164 : 40104;
        if (m_SyncArray == -1) m_SyncArray = id;
        break;
      case 4: l.m_Activity = 40105; break;
      case 5: l.m_Activity = 40154; break;
      case 6: l.m_Activity = 40155; break;
      case 7:
        l.m_Activity = secondMode ? 40260 : 40153;
        if (m_SyncArray == id) m_SyncArray = -1;
        break;
      default:  // idle, and anything the controller should not say
        l.m_Activity = 40102;
        if (m_SyncArray == id) m_SyncArray = -1;
        break;
    }
    m_SettingsUnread = false;
    if (ReadSetting("LastCheck", value, n, id)) {
      l.m_LastCheck = std::strtoull(value.c_str(), nullptr, 10);
    } else if (m_SettingsUnread) {
      // The time of the last check stays; an array new to the tree has had
      // none that this plug-in saw.
      for (const CYQT7LogicalDrive& k : m_LogicalDrives)
        if (!newIds && k.m_AdapterNumber == n && k.m_ArrayID == id) l.m_LastCheck = k.m_LastCheck;
      if (newIds) m_ScanFailed = true;
    }
    if (newIds) Qt7Link(adapter, l);
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() before logicalDrives.push_back");
    logicalDrives.push_back(l);
    QT7_TRACE(16, SRC_PLUGIN).Format("ScanSystem() after logicalDrives.push_back");
  }
}

// The host numbers the adapters it was given at the start, so one that
// arrives later has no number of the host's: it takes its own index when no
// other adapter has that number, else the lowest free one, and keeps it.
void IPLUGINAPI_IMPL::NumberArrivedAdapter(CYQT7Adapter& adapter) {
  if (m_AdapterIDs.empty()) return;  // the host has numbered none yet
  for (const PI::CAdapterID& id : m_AdapterIDs)
    if (id.m_Bus == adapter.m_PciBus && id.m_Device == adapter.m_PciDevice && id.m_Function == adapter.m_PciFunction)
      return;
  auto taken = [&](int number) {
    for (const PI::CAdapterID& id : m_AdapterIDs)
      if (id.m_HostNumber == number) return true;
    return false;
  };
  int number = adapter.m_Number;
  if (taken(number))
    for (number = 0; taken(number);) ++number;
  m_AdapterIDs.push_back(
      PI::CAdapterID(adapter.m_PciBus, adapter.m_PciDevice, adapter.m_PciFunction, adapter.m_Number, number));
  adapter.m_DisplayName = Qt7Printf("Kestrun %s (%d)", adapter.m_ModelName.c_str(), number);
}

bool IPLUGINAPI_IMPL::ReadSetting(const char* key, std::string& value, int first, int second) {
  if (m_ConfigFile.ReadValue(key, value, first, second) == 0) return true;
  // A key not found, or the file not read: only a file that is there and
  // cannot be read leaves the setting unknown. A read that failed once is
  // asked again.
  std::string text;
  bool read = hwio::read_text_file(m_ConfigFile.GetPath(), text);
  int err = read ? 0 : errno;
  // At the start a file that did not read is read again a few times, with a
  // short pause, unless it was already found unreadable.
  for (int tries = 1; !read && err != ENOENT && m_Starting && !m_SettingsUnread && tries < kQt7StartReadTries;
       ++tries) {
    hwio::sleep_ms(kQt7StartRetryPauseMs);
    read = hwio::read_text_file(m_ConfigFile.GetPath(), text);
    err = read ? 0 : errno;
  }
  if (!read) {
    if (err != ENOENT) m_SettingsUnread = true;
    return false;
  }
  return text.find(key) != std::string::npos && m_ConfigFile.ReadValue(key, value, first, second) == 0;
}

void IPLUGINAPI_IMPL::ArrayDeleted(int adapterNumber, int array) { m_DeletedArrays.emplace_back(adapterNumber, array); }

bool IPLUGINAPI_IMPL::AfterScan(int scanResult) {
  bool dropped = false;
  if (scanResult != 0) {
    for (const auto& gone : m_DeletedArrays)
      for (auto it = m_LogicalDrives.begin(); it != m_LogicalDrives.end(); ++it) {
        if (it->m_AdapterNumber != gone.first || it->m_ArrayID != gone.second) continue;
        for (CYQT7Adapter& a : m_Adapters) {
          if (a.m_Number != gone.first) continue;
          auto& children = a.m_Children;
          children.erase(std::remove(children.begin(), children.end(), it->GetID()), children.end());
          a.IncrementChangeCounter();
        }
        m_LogicalDrives.erase(it);
        dropped = true;
        break;
      }
  }
  // A good scan has merged the controller's arrays as they now are; a failed
  // one has just taken the deleted ones out.
  m_DeletedArrays.clear();
  return dropped;
}

// ---- Merge ------------------------------------------------------------------------

int IPLUGINAPI_IMPL::UpdateSystem(const std::vector<CYQT7Adapter>& adapters, const std::vector<CYQT7Port>& ports,
                                  const std::vector<CYQT7PhysicalDrive>& physicalDrives,
                                  const std::vector<CYQT7LogicalDrive>& logicalDrives) {
  return Qt7MergeSystem(m_Plugin, m_Adapters, m_Ports, m_PhysicalDrives, m_LogicalDrives, adapters, ports,
                        physicalDrives, logicalDrives, [this] { return NewID(); });
}

}  // namespace NAMESPACE_piYQT7
