// The system scan, which builds the object lists from the legacy plug-in's
// adapters through the translation layer, and the rescan merge, which folds
// a fresh scan into the current lists so that every object that is still
// there keeps its record, id, links, busy mark and change counter.
#include <hwio/hwio.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "piDWYVormLib.h"
#include "piFirstIndex.h"

namespace NAMESPACE_piDWYVormLib {

namespace {

// Formats into `out`, reusing its room: a rescan writes the same texts into
// the records of the last scan.
void Format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Format(std::string& out, const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) {
    out.clear();
  } else if (size_t(n) < sizeof text) {
    out.assign(text, size_t(n));
  } else {
    out.resize(size_t(n));
    va_start(args, format);
    vsnprintf(&out[0], size_t(n) + 1, format, args);
    va_end(args);
  }
}

void SetName(std::string& out, const char* word, int index) { Format(out, "%s (%d)", word, index); }

// Low 32 bits of the first property's number, when there is one.
void ReadPci(const std::vector<PI::CProperty>& list, int& out) {
  unsigned long long value = 0;
  if (!list.empty() && list.front().GetValue(value) == 0) out = int(static_cast<unsigned int>(value));
}

void Link(PI::CObject& parent, PI::CObject& child) {
  parent.AddChild(child.GetID());
  child.AddParent(parent.GetID());
}

// The longest wait before a missing part is asked again: on hardware every
// try can cost a dead controller's time-outs under a lock its peers share.
constexpr long long kRetryCapMs = 60000;

}  // namespace

// Builds one list over the records that the last scan into it left there.
// A record is reset to a new one's values before it is used again and keeps
// only the room of its texts and id lists, so a rescan of an unchanged
// system asks the allocator for nothing. The records past the last one used
// go when the build ends, however the scan ends.
template <typename Record>
class CListBuild {
 public:
  explicit CListBuild(std::vector<Record>& list) : m_List(list) {}
  ~CListBuild() { m_List.erase(m_List.begin() + std::ptrdiff_t(m_Used), m_List.end()); }
  CListBuild(const CListBuild&) = delete;
  CListBuild& operator=(const CListBuild&) = delete;

  // The next record, as a new one. A reference into the list: valid until
  // the next record of this list is taken.
  Record& Next() {
    if (m_Used == m_List.size()) {
      // Built aside and moved in: a record made in place by emplace_back()
      // is zero-filled whole before it is constructed.
      Record fresh;
      m_List.push_back(std::move(fresh));
    } else {
      Reset(m_List[m_Used]);
    }
    return m_List[m_Used++];
  }
  Record& operator[](size_t i) { return m_List[i]; }
  size_t Size() const { return m_Used; }
  // Gives back the records taken since the list held `used`; their room is
  // taken again by the next records.
  void Truncate(size_t used) { m_Used = used; }
  void Reserve(size_t count) {
    if (m_List.capacity() < count) m_List.reserve(count);
  }

 private:
  static void Reset(Record& r) {
    std::string location = std::move(r.m_Location), name = std::move(r.m_Name);
    std::vector<unsigned long long> parents = std::move(r.m_Parents), children = std::move(r.m_Children);
    r = Record();
    location.clear();
    name.clear();
    parents.clear();
    children.clear();
    r.m_Location = std::move(location);
    r.m_Name = std::move(name);
    r.m_Parents = std::move(parents);
    r.m_Children = std::move(children);
  }

  std::vector<Record>& m_List;
  size_t m_Used = 0;
};

// The nine lists of one scan while it runs.
struct CScanLists {
  explicit CScanLists(CObjectLists& l)
      : m_Adapters(l.m_Adapters),
        m_Batteries(l.m_Batteries),
        m_Ports(l.m_Ports),
        m_Enclosures(l.m_Enclosures),
        m_PhysicalDrives(l.m_PhysicalDrives),
        m_LogicalDrives(l.m_LogicalDrives),
        m_Fans(l.m_Fans),
        m_Sensors(l.m_Sensors),
        m_PowerSupplies(l.m_PowerSupplies) {}

  // Room for `times` as many records of each kind as `like` holds.
  template <typename Like>
  void Reserve(const Like& like, size_t times) {
    m_Adapters.Reserve(Count(like.m_Adapters) * times);
    m_Batteries.Reserve(Count(like.m_Batteries) * times);
    m_Ports.Reserve(Count(like.m_Ports) * times);
    m_Enclosures.Reserve(Count(like.m_Enclosures) * times);
    m_PhysicalDrives.Reserve(Count(like.m_PhysicalDrives) * times);
    m_LogicalDrives.Reserve(Count(like.m_LogicalDrives) * times);
    m_Fans.Reserve(Count(like.m_Fans) * times);
    m_Sensors.Reserve(Count(like.m_Sensors) * times);
    m_PowerSupplies.Reserve(Count(like.m_PowerSupplies) * times);
  }

  // The lengths of the lists, to take back what one adapter added.
  struct CMark {
    size_t m_Counts[9];
  };
  CMark Mark() const {
    return {{m_Adapters.Size(), m_Batteries.Size(), m_Ports.Size(), m_Enclosures.Size(), m_PhysicalDrives.Size(),
             m_LogicalDrives.Size(), m_Fans.Size(), m_Sensors.Size(), m_PowerSupplies.Size()}};
  }
  void Rollback(const CMark& m) {
    m_Adapters.Truncate(m.m_Counts[0]);
    m_Batteries.Truncate(m.m_Counts[1]);
    m_Ports.Truncate(m.m_Counts[2]);
    m_Enclosures.Truncate(m.m_Counts[3]);
    m_PhysicalDrives.Truncate(m.m_Counts[4]);
    m_LogicalDrives.Truncate(m.m_Counts[5]);
    m_Fans.Truncate(m.m_Counts[6]);
    m_Sensors.Truncate(m.m_Counts[7]);
    m_PowerSupplies.Truncate(m.m_Counts[8]);
  }

  CListBuild<CDWYVORMLIBAdapter> m_Adapters;
  CListBuild<CDWYVORMLIBBattery> m_Batteries;
  CListBuild<CDWYVORMLIBPort> m_Ports;
  CListBuild<CDWYVORMLIBEnclosure> m_Enclosures;
  CListBuild<CDWYVORMLIBPhysicalDrive> m_PhysicalDrives;
  CListBuild<CDWYVORMLIBLogicalDrive> m_LogicalDrives;
  CListBuild<CDWYVORMLIBFan> m_Fans;
  CListBuild<CDWYVORMLIBSensor> m_Sensors;
  CListBuild<CDWYVORMLIBPowerSupply> m_PowerSupplies;

 private:
  template <typename Record>
  static size_t Count(const std::vector<Record>& list) {
    return list.size();
  }
  template <typename Record>
  static size_t Count(const CListBuild<Record>& list) {
    return list.Size();
  }
};

// Only the worker (command 1 before it) registers ids, so its look-ups need
// no lock; a registration, which host readers must not see half made, waits
// for the merge when the worker reads without m_DataLock.
unsigned long long IPLUGINAPI_IMPL::ObjectID(bool firstScan, int adapter, int port, int target, int logicalDrive,
                                             int fan, int sensor, int powerSupply, int battery, int enclosure) {
  unsigned long long id = 0;
  if (!firstScan)
    m_API.GetRegisteredObjectID(id, -1, -1, adapter, port, target, logicalDrive, fan, sensor, powerSupply, battery,
                                enclosure);
  if (id != 0) return id;
  const std::array<int, 9> location{adapter, port, target, logicalDrive, fan, sensor, powerSupply, battery, enclosure};
  if (m_ReadingForRescan) {
    for (const CPendingID& p : m_PendingIDs)
      if (p.m_Location == location) return p.m_ID;
    id = NewID();
    m_PendingIDs.push_back({id, location});
    return id;
  }
  id = NewID();
  m_API.RegisterID(id, -1, -1, adapter, port, target, logicalDrive, fan, sensor, powerSupply, battery, enclosure);
  return id;
}

void IPLUGINAPI_IMPL::RegisterPendingIDs() {
  for (const CPendingID& p : m_PendingIDs) {
    const std::array<int, 9>& l = p.m_Location;
    m_API.RegisterID(p.m_ID, -1, -1, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8]);
  }
  m_PendingIDs.clear();
}

// A read that fails costs what it touches. An adapter that cannot be read
// at all is left out of the scan (never shown without its properties); an
// object whose read failed is left out of it; either has its adapter read
// again after a back-off (m_Retries), and a rescan's merge keeps the last
// known records of what the scan left out so (MergeRescan). Only a first
// scan that reads no adapter fails, with the first adapter's code, unless
// every adapter was busy (still being read): those arrive later.
int IPLUGINAPI_IMPL::ScanSystem(CObjectLists& lists, bool firstScan, const std::vector<char>* read) {
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER ScanSystem ()");
  CScanLists scan(lists);
  // Room is made up front for what the last scan found, and after the first
  // adapter for as many again per adapter, so that the lists seldom regrow.
  if (&lists != &m_Lists) scan.Reserve(m_Lists, 1);
  m_Unanswered.clear();
  m_Unknown.clear();
  const size_t adapters = size_t(std::max(m_AdapterCount, 0));
  m_Retries.resize(adapters);
  m_Reading.assign(adapters, 1);
  if (read != nullptr)
    for (size_t a = 0; a < adapters; ++a) m_Reading[a] = a < read->size() && (*read)[a];
  const long long now = hwio::steady_ms();
  const long long first = std::min(kRetryCapMs, (long long)m_PollInterval.load() * 1000);
  int firstFailure = 0;
  bool answered = false, allBusy = true;
  for (int a = 0; a < m_AdapterCount; ++a) {
    if (!m_Reading[size_t(a)]) continue;
    if (!BetweenReads(a)) return PI::ERR_GENERAL_ERROR;
    // An adapter read now waits twice as long for its next try as for this
    // one when its part is still missing after it, from one poll up to the cap.
    CRetry& retry = m_Retries[size_t(a)];
    retry.m_Delay = retry.m_Missing ? std::min(kRetryCapMs, std::max(first, 2 * retry.m_Delay)) : first;
    retry.m_Missing = false;
    retry.m_ReadAt = now;
    const CScanLists::CMark mark = scan.Mark();
    const int result = ScanAdapter(scan, a, firstScan);
    if (result == PI::ERR_REBOOT_REQUIRED || m_ReadStopped) return result != 0 ? result : PI::ERR_GENERAL_ERROR;
    if (result != 0) {
      scan.Rollback(mark);
      if (firstFailure == 0) firstFailure = result;
      if (result != PI::ERR_ADAPTER_BUSY) allBusy = false;
      // An adapter the plug-in names unknown is not there (a known one
      // keeps its record, as the provider still counts it, and loses what
      // the plug-in names unknown under it); any other failure is no answer.
      if (result != PI::ERR_INVALID_OBJECT_ID) {
        m_Unanswered.push_back(a);
        MarkMissing(a);
      } else {
        m_Unknown.push_back(a);
      }
      continue;
    }
    if (!answered) scan.Reserve(scan, size_t(m_AdapterCount));
    answered = true;
  }
  m_Incomplete = std::any_of(m_Retries.begin(), m_Retries.end(), [](const CRetry& r) { return r.m_Missing; });
  if (firstScan && !answered && !(allBusy && firstFailure != 0)) return firstFailure;
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE ScanSystem () -> %d") << 0;
  return 0;
}

void IPLUGINAPI_IMPL::MarkMissing(int adapter) {
  if (adapter >= 0 && size_t(adapter) < m_Retries.size()) m_Retries[size_t(adapter)].m_Missing = true;
  m_Incomplete = true;
}

int IPLUGINAPI_IMPL::ScanAdapter(CScanLists& lists, int a, bool firstScan) {
  std::vector<PI::CProperty> list;
  // A read that failed leaves its object out and has the worker ask again.
  // An object the plug-in names unknown (20008) is gone.
  auto lost = [this, a](int code, bool leftOut = true) {
    if (code != 0 && code != PI::ERR_INVALID_OBJECT_ID && leftOut) MarkMissing(a);
    return code;
  };
  // At the first scan an object of an adapter that is read, but left out so,
  // still takes its id, as it would when it answers: it arrives under that
  // id, and the objects after it get the ids they get when nothing fails.
  // An adapter left out whole takes no ids for what is under it: the objects
  // of the adapters after it take other ids than in a fault-free start (ids
  // are the session's).
  auto holdID = [&](int code, int port, int battery, int enclosure) {
    if (firstScan && code != 0 && code != PI::ERR_INVALID_OBJECT_ID)
      ObjectID(true, a, port, -1, -1, -1, -1, -1, battery, enclosure);
  };
  // The adapter's kind comes from its ports' types and stays with its record:
  // one that is not in the tree yet is left out whole when a type cannot be read.
  bool known = false;
  if (!firstScan)
    for (const CDWYVORMLIBAdapter& r : m_Adapters) known = known || r.m_Adapter == a;
  CDWYVORMLIBAdapter adapter;
  adapter.SetID(ObjectID(firstScan, a, -1, -1, -1, -1, -1, -1, -1, -1));
  adapter.SetType(KIND_ADAPTER_SATA);
  adapter.m_PortCount = m_API.GetAdapterPortCount(a);
  // The PCI numbers place every object under the adapter: an adapter whose
  // numbers cannot be read is not read at all. They come with the list, so
  // a failure that still filled it is no loss.
  const int bus30037 = m_API.GetAdapterProperties(a, list, PI::_PROPERTY_ID(30037));
  if (bus30037 == PI::ERR_REBOOT_REQUIRED || (bus30037 != 0 && list.empty())) return bus30037;
  ReadPci(list, adapter.m_PciBus);
  const int device30038 = m_API.GetAdapterProperties(a, list, PI::_PROPERTY_ID(30038));
  if (device30038 != 0 && list.empty()) return device30038;
  ReadPci(list, adapter.m_PciDevice);
  const int function30039 = m_API.GetAdapterProperties(a, list, PI::_PROPERTY_ID(30039));
  if (function30039 != 0 && list.empty()) return function30039;
  ReadPci(list, adapter.m_PciFunction);
  adapter.m_Adapter = a;
  const int bus = adapter.m_PciBus, dev = adapter.m_PciDevice, fn = adapter.m_PciFunction;
  Format(adapter.m_Location, "PCI:Bus=%d&Device=%d&Function=%d", bus, dev, fn);
  const size_t ai = lists.m_Adapters.Size();
  lists.m_Adapters.Next() = std::move(adapter);
  auto theAdapter = [&]() -> CDWYVORMLIBAdapter& { return lists.m_Adapters[ai]; };

  const int batteryRead = lost(m_API.GetBatteryProperties(a, list));
  holdID(batteryRead, -1, 0, -1);
  if (batteryRead == 0 && !list.empty()) {
    CDWYVORMLIBBattery& battery = lists.m_Batteries.Next();
    battery.SetID(ObjectID(firstScan, a, -1, -1, -1, -1, -1, -1, 0, -1));
    battery.SetType(KIND_BATTERY);
    battery.m_Adapter = a;
    Format(battery.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&Battery", bus, dev, fn);
    Link(theAdapter(), battery);
  }

  const int portCount = theAdapter().m_PortCount;
  for (int p = 0; p < portCount; ++p) {
    if (!BetweenReads(a)) return PI::ERR_GENERAL_ERROR;
    const int portRead = lost(m_API.GetPortProperties(a, p, list));
    holdID(portRead, p, -1, -1);
    // A port that is there names its adapter, also when its read failed.
    if (portRead != 0 && portRead != PI::ERR_INVALID_OBJECT_ID) SetName(theAdapter().m_Name, "Adapter", a);
    if (portRead != 0) continue;
    PI::CProperty type;
    int value = 0;
    const int typeRead = m_API.GetPortProperty(a, p, type, PI::_PROPERTY_ID(30056));
    if (typeRead != 0 && typeRead != PI::ERR_INVALID_PROPERTY) {  // that code: the port has no 30056
      if (!known && typeRead != PI::ERR_INVALID_OBJECT_ID) return typeRead;
      lost(typeRead);
      holdID(typeRead, p, -1, -1);
      SetName(theAdapter().m_Name, "Adapter", a);
      continue;
    }
    // Its devices are listed before it, in lists of their own.
    CDWYVORMLIBPort& port = lists.m_Ports.Next();
    port.SetID(ObjectID(firstScan, a, p, -1, -1, -1, -1, -1, -1, -1));
    port.SetType(KIND_SATA_PORT);
    port.m_Adapter = a;
    port.m_Port = p;
    Format(port.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&Port=%d", bus, dev, fn, p);
    if (typeRead == 0 && type.GetValue(value) == 0) {
      switch (value) {
        case 40002:
          theAdapter().SetType(KIND_ADAPTER_SATA);
          port.SetType(KIND_SATA_PORT);
          SetName(port.m_Name, "SATA Port", p);
          break;
        case 40109:
          theAdapter().SetType(KIND_ADAPTER_PATA);
          port.SetType(KIND_PATA_PORT);
          SetName(port.m_Name, "PATA Port", p);
          break;
        case 40110:
          theAdapter().SetType(KIND_ADAPTER_SCSI);
          port.SetType(KIND_SCSI_CHANNEL);
          SetName(port.m_Name, "SCSI Channel", p);
          break;
        case 40174:
          theAdapter().SetType(KIND_ADAPTER_SAS);
          port.SetType(KIND_SAS_PORT);
          SetName(port.m_Name, "SAS Port", p);
          break;
        default: break;
      }
    }
    SetName(theAdapter().m_Name, "Adapter", a);

    const int enclosureRead = lost(m_API.GetSASZendrixEnclosureProperties(a, p, list));
    holdID(enclosureRead, p, -1, 0);
    if (enclosureRead == 0 && !list.empty()) {
      CDWYVORMLIBEnclosure& enclosure = lists.m_Enclosures.Next();
      enclosure.SetID(ObjectID(firstScan, a, p, -1, -1, -1, -1, -1, -1, 0));
      enclosure.SetType(KIND_ENCLOSURE);
      enclosure.m_Adapter = a;
      enclosure.m_Port = p;
      enclosure.m_Target = -1;
      Format(enclosure.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&Port=%d&Enclosure", bus, dev, fn, p);
      enclosure.m_Name = "Enclosure";
      Link(port, enclosure);
    }

    const bool channel = port.GetType() == KIND_SCSI_CHANNEL;
    const int targets = m_API.GetPortMaxPhysicalDrivesPerChannel(a, p);
    for (int t = 0; t < targets; ++t) {
      const int deviceType = m_API.GetPhysicalDriveDeviceType(a, p, t);
      if (deviceType != 0 && deviceType != 1 && deviceType != 3) continue;
      CDWYVORMLIBPhysicalDrive& drive = lists.m_PhysicalDrives.Next();
      drive.SetID(ObjectID(firstScan, a, p, t, -1, -1, -1, -1, -1, -1));
      drive.m_Adapter = a;
      drive.m_Port = p;
      drive.m_Target = t;
      drive.m_PortKind = port.GetType();
      drive.m_Activity = ACTIVITY_IDLE;
      drive.m_Progress = -1;
      if (channel)
        Format(drive.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&Channel=%d&TargetID=%d", bus, dev, fn, p, t);
      else
        Format(drive.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&Port=%d&ID=%d", bus, dev, fn, p, t);
      static const char* const kWords[] = {"Physical Drive", "Tape", "", "Enclosure"};
      static const int kKinds[] = {KIND_PHYSICAL_DISK, KIND_TAPE, 0, KIND_ENCLOSURE};
      drive.SetType(kKinds[deviceType]);
      SetName(drive.m_Name, kWords[deviceType], t);
      if (deviceType == 3) {
        auto part = [&](auto& out, int kind, const char* word, const char* suffix, int fan, int sensor, int supply,
                        int n) {
          auto& record = out.Next();
          record.SetID(ObjectID(firstScan, a, p, t, -1, fan, sensor, supply, -1, -1));
          record.SetType(kind);
          record.m_Adapter = a;
          record.m_Port = p;
          record.m_Target = t;
          record.m_Index = n;
          Format(record.m_Location, "%s&%s=%d", drive.m_Location.c_str(), suffix, n);
          SetName(record.m_Name, word, n);
          Link(drive, record);
        };
        for (int n = 0; n < 10; ++n)
          if (lost(m_API.GetFanProperties(a, p, t, n, list)) == 0 && !list.empty())
            part(lists.m_Fans, KIND_FAN, "Fan", "Fan", n, -1, -1, n);
        for (int n = 0; n < 10; ++n)
          if (lost(m_API.GetTemperatureSensorProperties(a, p, t, n, list)) == 0 && !list.empty())
            part(lists.m_Sensors, KIND_SENSOR, "Temperaturesensor", "Sensor", -1, n, -1, n);
        for (int n = 0; n < 10; ++n)
          if (lost(m_API.GetPowerSupplyProperties(a, p, t, n, list)) == 0 && !list.empty())
            part(lists.m_PowerSupplies, KIND_POWER_SUPPLY, "Powersupply", "PowerSupply", -1, -1, n, n);
      }
      Link(port, drive);
    }
    Link(theAdapter(), port);
  }

  const int maxLogical = m_API.GetAdapterMaxLogicalDrive(a);
  for (int l = 0; l < maxLogical; ++l) {
    if (!BetweenReads(a)) return PI::ERR_GENERAL_ERROR;
    if (m_API.CheckLogicalDriveExist(a, l) != 0) continue;
    CDWYVORMLIBLogicalDrive& drive = lists.m_LogicalDrives.Next();
    drive.SetID(ObjectID(firstScan, a, -1, -1, l, -1, -1, -1, -1, -1));
    drive.SetType(KIND_LOGICAL_DRIVE);
    drive.m_Adapter = a;
    drive.m_LogicalDrive = l;
    drive.m_Activity = ACTIVITY_IDLE;
    drive.m_Progress = -1;
    Format(drive.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&ID=%d", bus, dev, fn, l);
    SetName(drive.m_Name, "Logical Drive", l);
    Link(theAdapter(), drive);
  }
  return 0;
}

// ---- Rescan merge ---------------------------------------------------------------------

namespace {

// Legacy indices that match a current and a fresh record of one kind.
struct CKey {
  int m_Words[4];
  bool operator==(const CKey& o) const { return std::equal(m_Words, m_Words + 4, o.m_Words); }
  bool operator<(const CKey& o) const {
    return std::lexicographical_compare(m_Words, m_Words + 4, o.m_Words, o.m_Words + 4);
  }
};
struct CKeyHash {
  size_t operator()(const CKey& k) const {
    size_t h = 1469598103934665603ull;
    for (int w : k.m_Words) h = (h ^ static_cast<unsigned>(w)) * 1099511628211ull;
    return h;
  }
};

CKey KeyOf(const CDWYVORMLIBAdapter& r) { return {{r.m_Adapter, 0, 0, 0}}; }
CKey KeyOf(const CDWYVORMLIBBattery& r) { return {{r.m_Adapter, 0, 0, 0}}; }
CKey KeyOf(const CDWYVORMLIBPort& r) { return {{r.m_Adapter, r.m_Port, 0, 0}}; }
CKey KeyOf(const CDWYVORMLIBEnclosure& r) { return {{r.m_Adapter, r.m_Port, 0, 0}}; }
CKey KeyOf(const CDWYVORMLIBPhysicalDrive& r) { return {{r.m_Adapter, r.m_Port, r.m_Target, 0}}; }
CKey KeyOf(const CDWYVORMLIBLogicalDrive& r) { return {{r.m_Adapter, r.m_LogicalDrive, 0, 0}}; }
CKey KeyOf(const CDWYVORMLIBEnclosurePart& r) { return {{r.m_Adapter, r.m_Port, r.m_Target, r.m_Index}}; }

// A text is written only when it changed: a rescan mostly finds the same
// texts, and on a large system the writes would cost memory traffic of their own.
void Take(std::string& to, const std::string& from) {
  if (to != from) to = from;
}

// The members a surviving record takes from its fresh copy.
void Refresh(CDWYVORMLIBAdapter& c, const CDWYVORMLIBAdapter& f) {
  c.m_Adapter = f.m_Adapter;
  Take(c.m_Location, f.m_Location);
  Take(c.m_Name, f.m_Name);
  c.m_PortCount = f.m_PortCount;
  c.m_PciBus = f.m_PciBus;
  c.m_PciDevice = f.m_PciDevice;
  c.m_PciFunction = f.m_PciFunction;
}
void Refresh(CDWYVORMLIBBattery& c, const CDWYVORMLIBBattery& f) {
  c.m_Adapter = f.m_Adapter;
  Take(c.m_Location, f.m_Location);
  Take(c.m_Name, f.m_Name);
}
void Refresh(CDWYVORMLIBPort& c, const CDWYVORMLIBPort& f) {
  c.m_Adapter = f.m_Adapter;
  c.m_Port = f.m_Port;
  Take(c.m_Location, f.m_Location);
  Take(c.m_Name, f.m_Name);
}
void Refresh(CDWYVORMLIBEnclosure& c, const CDWYVORMLIBEnclosure& f) {
  c.m_Adapter = f.m_Adapter;
  c.m_Port = f.m_Port;
  c.m_Target = f.m_Target;
  Take(c.m_Location, f.m_Location);
  Take(c.m_Name, f.m_Name);
}
void Refresh(CDWYVORMLIBPhysicalDrive& c, const CDWYVORMLIBPhysicalDrive& f) {
  c.m_Adapter = f.m_Adapter;
  c.m_Port = f.m_Port;
  c.m_Target = f.m_Target;
  Take(c.m_Location, f.m_Location);
  Take(c.m_Name, f.m_Name);
  c.m_PortKind = f.m_PortKind;
  c.m_Activity = f.m_Activity;
  c.m_Progress = f.m_Progress;
}
void Refresh(CDWYVORMLIBLogicalDrive& c, const CDWYVORMLIBLogicalDrive& f) {
  c.m_Adapter = f.m_Adapter;
  c.m_LogicalDrive = f.m_LogicalDrive;
  Take(c.m_Location, f.m_Location);
  Take(c.m_Name, f.m_Name);
  c.m_Activity = f.m_Activity;
  c.m_Progress = f.m_Progress;
}
void Refresh(CDWYVORMLIBEnclosurePart& c, const CDWYVORMLIBEnclosurePart& f) {
  c.m_Adapter = f.m_Adapter;
  c.m_Port = f.m_Port;
  c.m_Target = f.m_Target;
  c.m_Index = f.m_Index;
  Take(c.m_Location, f.m_Location);
  Take(c.m_Name, f.m_Name);
}

// Whether a refresh would change nothing of the record.
bool Same(const CDWYVORMLIBAdapter& c, const CDWYVORMLIBAdapter& f) {
  return std::tie(c.m_Adapter, c.m_Location, c.m_Name, c.m_PortCount, c.m_PciBus, c.m_PciDevice, c.m_PciFunction) ==
         std::tie(f.m_Adapter, f.m_Location, f.m_Name, f.m_PortCount, f.m_PciBus, f.m_PciDevice, f.m_PciFunction);
}
bool Same(const CDWYVORMLIBBattery& c, const CDWYVORMLIBBattery& f) {
  return std::tie(c.m_Adapter, c.m_Location, c.m_Name) == std::tie(f.m_Adapter, f.m_Location, f.m_Name);
}
bool Same(const CDWYVORMLIBPort& c, const CDWYVORMLIBPort& f) {
  return std::tie(c.m_Adapter, c.m_Port, c.m_Location, c.m_Name) ==
         std::tie(f.m_Adapter, f.m_Port, f.m_Location, f.m_Name);
}
bool Same(const CDWYVORMLIBEnclosure& c, const CDWYVORMLIBEnclosure& f) {
  return std::tie(c.m_Adapter, c.m_Port, c.m_Target, c.m_Location, c.m_Name) ==
         std::tie(f.m_Adapter, f.m_Port, f.m_Target, f.m_Location, f.m_Name);
}
bool Same(const CDWYVORMLIBPhysicalDrive& c, const CDWYVORMLIBPhysicalDrive& f) {
  return std::tie(c.m_Adapter, c.m_Port, c.m_Target, c.m_Location, c.m_Name, c.m_PortKind, c.m_Activity,
                  c.m_Progress) ==
         std::tie(f.m_Adapter, f.m_Port, f.m_Target, f.m_Location, f.m_Name, f.m_PortKind, f.m_Activity, f.m_Progress);
}
bool Same(const CDWYVORMLIBLogicalDrive& c, const CDWYVORMLIBLogicalDrive& f) {
  return std::tie(c.m_Adapter, c.m_LogicalDrive, c.m_Location, c.m_Name, c.m_Activity, c.m_Progress) ==
         std::tie(f.m_Adapter, f.m_LogicalDrive, f.m_Location, f.m_Name, f.m_Activity, f.m_Progress);
}
bool Same(const CDWYVORMLIBEnclosurePart& c, const CDWYVORMLIBEnclosurePart& f) {
  return std::tie(c.m_Adapter, c.m_Port, c.m_Target, c.m_Index, c.m_Location, c.m_Name) ==
         std::tie(f.m_Adapter, f.m_Port, f.m_Target, f.m_Index, f.m_Location, f.m_Name);
}

// The walk asks for the texts of the records a few places ahead of it: they
// lie apart from the lists, and on a large system the walk would otherwise
// wait for each in turn.
constexpr size_t kAhead = 8;
template <typename Record>
void PrefetchTexts(const Record& r) {
  __builtin_prefetch(r.m_Location.data());
  __builtin_prefetch(r.m_Name.data());
}

// Merges one kind. Matching goes through indexes of the keys so that the
// merge stays linear in the number of objects; the outcome is that of
// comparing each record with the other list in order (the first match wins).
// A record the fresh list lacks is gone unless `keep` holds it, with its
// parents still there, as a survivor that could not be read; `changed` is
// set when a record goes or comes. A quiet merge raises the change counter
// of a survivor only when its data changed.
template <typename Record, typename Parent, typename Keep>
void MergeKind(std::vector<Record>& current, const std::vector<Record>& fresh, std::vector<Parent>* parents,
               API_TRANSLATION_LAYER::APIFunction& api, int& result, Keep keep, bool& changed, bool quiet) {
  // The parents are indexed only once a record comes or goes: a rescan
  // that finds what it found before never links anything.
  CFirstIndex<unsigned long long, std::hash<unsigned long long>> parentIndex;
  bool parentsIndexed = false;
  auto childrenOf = [&](unsigned long long parent) -> std::vector<unsigned long long>* {
    if (!parentsIndexed) {
      parentIndex = CFirstIndex<unsigned long long, std::hash<unsigned long long>>(parents->size());
      for (size_t i = 0; i < parents->size(); ++i) parentIndex.Insert((*parents)[i].GetID(), i);
      parentsIndexed = true;
    }
    const size_t* at = parentIndex.Find(parent);
    return at == nullptr ? nullptr : &(*parents)[*at].m_Children;
  };

  // A scan lists each kind in ascending key order, and the current list stays
  // so until an object is added at its end. While both lists ascend, every
  // key is unique and the lists are matched by walking them side by side;
  // otherwise through an index of the fresh keys. Both orders are checked
  // during the walk, not in passes of their own: on a large system each
  // pass over the lists costs as much as the merge.
  CFirstIndex<CKey, CKeyHash> freshAt;
  bool freshIndexed = false;
  auto indexedMatch = [&](const CKey& key) -> const Record* {
    if (!freshIndexed) {
      freshAt = CFirstIndex<CKey, CKeyHash>(fresh.size());
      for (size_t i = 0; i < fresh.size(); ++i) freshAt.Insert(KeyOf(fresh[i]), i);
      freshIndexed = true;
    }
    const size_t* at = freshAt.Find(key);
    return at == nullptr ? nullptr : &fresh[*at];
  };
  bool freshAscends = true;  // fresh[0, checked) ascends; lastChecked is the key at its end
  size_t checked = 0;
  CKey lastChecked{};
  auto freshKey = [&](size_t i) {
    const CKey key = KeyOf(fresh[i]);
    if (i == checked) {
      if (i > 0 && !(lastChecked < key)) freshAscends = false;
      lastChecked = key;
      checked = i + 1;
    }
    return key;
  };
  // A match found by the walk is the first in the fresh list whatever follows
  // it: every fresh key passed over was below a current key at most this one.
  // Only "not found" needs the whole fresh list to ascend, so the records the
  // walk did not find are settled once the rest of it has been checked.
  bool walking = true;
  size_t cursor = 0, walked = 0;  // walked: the matches the walk made
  CKey previous{};
  auto match = [&](size_t i) -> const Record* {
    const CKey key = KeyOf(current[i]);
    if (walking && i > 0 && !(previous < key)) walking = false;
    previous = key;
    if (!walking) return indexedMatch(key);
    for (; cursor < fresh.size(); ++cursor) {
      const CKey at = freshKey(cursor);
      if (!(at < key)) {
        if (!(at == key)) return nullptr;
        ++walked;
        return &fresh[cursor];
      }
    }
    return nullptr;
  };
  auto refresh = [&](Record& c, const Record& f) {
    if (quiet && Same(c, f)) return;
    c.IncrementChangeCounter();
    Refresh(c, f);
    c.IncrementChangeCounter();
  };

  // Current pass: survivors are refreshed where they stand; the gone are
  // unlinked and dropped after it, in list order, and the survivors close up.
  std::vector<size_t> gone;
  for (size_t i = 0; i < current.size(); ++i) {
    result = 0;
    if (i + kAhead < current.size()) PrefetchTexts(current[i + kAhead]);
    if (cursor + kAhead < fresh.size()) PrefetchTexts(fresh[cursor + kAhead]);
    if (const Record* f = match(i))
      refresh(current[i], *f);
    else
      gone.push_back(i);
  }
  for (size_t i = checked; i < fresh.size() && freshAscends; ++i) freshKey(i);
  if (!freshAscends) {
    size_t still = 0;
    for (size_t i : gone) {
      if (const Record* f = indexedMatch(KeyOf(current[i])))
        refresh(current[i], *f);
      else
        gone[still++] = i;
    }
    gone.resize(still);
  }
  {
    size_t still = 0;
    for (size_t i : gone) {
      const Record& c = current[i];
      bool parented = true;
      if (parents != nullptr)
        for (int j = 0; j < c.GetParentCount() && parented; ++j) parented = childrenOf(c.GetParent(j)) != nullptr;
      if (!(parented && keep(c))) gone[still++] = i;
    }
    gone.resize(still);
  }
  if (!gone.empty()) changed = true;
  for (size_t i : gone) {
    const Record& c = current[i];
    if (parents != nullptr) {
      for (int j = 0; j < c.GetParentCount(); ++j) {
        std::vector<unsigned long long>* children = childrenOf(c.GetParent(j));
        if (children == nullptr) continue;
        children->erase(std::remove(children->begin(), children->end(), c.GetID()), children->end());
      }
    }
    api.UnregisterID(c.GetID());
  }
  if (!gone.empty()) {
    size_t kept = gone.front(), next = 0;
    for (size_t i = gone.front(); i < current.size(); ++i) {
      if (next < gone.size() && gone[next] == i) {
        ++next;
        continue;
      }
      current[kept++] = std::move(current[i]);
    }
    current.erase(current.begin() + std::ptrdiff_t(kept), current.end());
  }

  // While the current keys ascend, the walk matches each fresh record at most
  // once: when it matched them all, none is new. So a rescan that finds what
  // it found before reads each list once, not twice.
  if (walking && walked == fresh.size()) return;

  // Fresh pass: new objects are appended and linked once under their parents.
  // The survivors still ascend when the current list did.
  const bool ascending = walking && freshAscends;
  CFirstIndex<CKey, CKeyHash> present(ascending ? 0 : current.size() + fresh.size());
  if (!ascending)
    for (const Record& c : current) present.Insert(KeyOf(c), 0);
  const size_t survivors = current.size();  // the new are appended behind them
  cursor = 0;
  auto isNew = [&](const CKey& key) {
    if (!ascending) return present.Insert(key, 0);
    while (cursor < survivors && KeyOf(current[cursor]) < key) ++cursor;
    return !(cursor < survivors && KeyOf(current[cursor]) == key);
  };
  for (const Record& f : fresh) {
    result = 0;
    if (!isNew(KeyOf(f))) continue;
    changed = true;
    if (parents != nullptr) {
      for (int j = 0; j < f.GetParentCount(); ++j) {
        std::vector<unsigned long long>* children = childrenOf(f.GetParent(j));
        if (children == nullptr) continue;
        if (std::find(children->begin(), children->end(), f.GetID()) == children->end()) children->push_back(f.GetID());
      }
    }
    current.push_back(f);
  }
}

template <typename Keep>
int MergeAll(CObjectLists& current, CObjectLists& fresh, API_TRANSLATION_LAYER::APIFunction& api, Keep keep,
             bool& changed, bool quiet) {
  int result = PI::ERR_GENERAL_ERROR;
  std::vector<CDWYVORMLIBAdapter>* none = nullptr;
  changed = false;
  MergeKind(current.m_Adapters, fresh.m_Adapters, none, api, result, keep, changed, quiet);
  MergeKind(current.m_Batteries, fresh.m_Batteries, &current.m_Adapters, api, result, keep, changed, quiet);
  MergeKind(current.m_Ports, fresh.m_Ports, &current.m_Adapters, api, result, keep, changed, quiet);
  MergeKind(current.m_Enclosures, fresh.m_Enclosures, &current.m_Ports, api, result, keep, changed, quiet);
  MergeKind(current.m_PhysicalDrives, fresh.m_PhysicalDrives, &current.m_Ports, api, result, keep, changed, quiet);
  MergeKind(current.m_LogicalDrives, fresh.m_LogicalDrives, &current.m_Adapters, api, result, keep, changed, quiet);
  MergeKind(current.m_Fans, fresh.m_Fans, &current.m_PhysicalDrives, api, result, keep, changed, quiet);
  MergeKind(current.m_Sensors, fresh.m_Sensors, &current.m_PhysicalDrives, api, result, keep, changed, quiet);
  MergeKind(current.m_PowerSupplies, fresh.m_PowerSupplies, &current.m_PhysicalDrives, api, result, keep, changed,
            quiet);
  return result;
}

}  // namespace

int IPLUGINAPI_IMPL::UpdateSystem(CObjectLists& fresh) {
  bool changed = false;
  auto never = [](const auto&) { return false; };
  return MergeAll(m_Lists, fresh, m_API, never, changed, false);
}

bool IPLUGINAPI_IMPL::DeletedByHost(int adapter, int logicalDrive) const {
  for (const CDeletedDrive& d : m_DeletedDrives)
    if (d.m_Adapter == adapter && d.m_LogicalDrive == logicalDrive) return true;
  return false;
}

// An object the scan did not list is gone only when the plug-in says so:
// one under an adapter that did not answer, or whose own read fails now,
// keeps its last known record and is asked again with its adapter. Only the
// objects that vanished are asked, so a rescan that finds what it found
// before costs nothing more. A logical drive the host deleted through us is
// gone whatever its adapter answers.
int IPLUGINAPI_IMPL::MergeRescan(CObjectLists& fresh, bool& changed, bool quiet) {
  std::vector<PI::CProperty> list;
  auto unanswered = [this](int a) {
    return std::find(m_Unanswered.begin(), m_Unanswered.end(), a) != m_Unanswered.end();
  };
  // An adapter this rescan did not read keeps what it showed.
  auto unread = [this](int a) { return a < 0 || size_t(a) >= m_Reading.size() || !m_Reading[size_t(a)]; };
  // The code of a read of the object: 20008 (or an empty answer, where an
  // empty list means none) is the plug-in's word that it is not there.
  auto there = [&list](int code, bool emptyIsNone) {
    if (code == PI::ERR_INVALID_OBJECT_ID) return false;
    return code != 0 || !(emptyIsNone && list.empty());
  };
  auto keep = [&](const auto& r) -> bool {
    using T = typename std::decay<decltype(r)>::type;
    bool kept = false;
    if constexpr (std::is_same<T, CDWYVORMLIBLogicalDrive>::value) {
      if (DeletedByHost(r.m_Adapter, r.m_LogicalDrive)) return false;
    }
    if (unread(r.m_Adapter)) return true;
    if (unanswered(r.m_Adapter)) {
      kept = true;
    } else if constexpr (std::is_same<T, CDWYVORMLIBAdapter>::value) {
      return std::find(m_Unknown.begin(), m_Unknown.end(), r.m_Adapter) != m_Unknown.end();
    } else if constexpr (std::is_same<T, CDWYVORMLIBBattery>::value) {
      kept = there(m_API.GetBatteryProperties(r.m_Adapter, list), true);
    } else if constexpr (std::is_same<T, CDWYVORMLIBPort>::value) {
      kept = there(m_API.GetPortProperties(r.m_Adapter, r.m_Port, list), false);
    } else if constexpr (std::is_same<T, CDWYVORMLIBEnclosure>::value) {
      kept = there(m_API.GetSASZendrixEnclosureProperties(r.m_Adapter, r.m_Port, list), true);
    } else if constexpr (std::is_same<T, CDWYVORMLIBPhysicalDrive>::value) {
      const int code = m_API.GetPhysicalDriveProperties(r.m_Adapter, r.m_Port, r.m_Target, list);
      kept = there(code, false);
      if (kept && code == 0) {
        // It answers: gone only when its type says it is no object now.
        const int type = m_API.GetPhysicalDriveDeviceType(r.m_Adapter, r.m_Port, r.m_Target);
        kept = type == -1 || type == 0 || type == 1 || type == 3;
      }
    } else if constexpr (std::is_same<T, CDWYVORMLIBLogicalDrive>::value) {
      kept = there(m_API.GetLogicalDriveProperties(r.m_Adapter, r.m_LogicalDrive, list), false);
    } else if constexpr (std::is_same<T, CDWYVORMLIBFan>::value) {
      kept = there(m_API.GetFanProperties(r.m_Adapter, r.m_Port, r.m_Target, r.m_Index, list), true);
    } else if constexpr (std::is_same<T, CDWYVORMLIBSensor>::value) {
      kept = there(m_API.GetTemperatureSensorProperties(r.m_Adapter, r.m_Port, r.m_Target, r.m_Index, list), true);
    } else {
      kept = there(m_API.GetPowerSupplyProperties(r.m_Adapter, r.m_Port, r.m_Target, r.m_Index, list), true);
    }
    if (kept) MarkMissing(r.m_Adapter);
    return kept;
  };
  // A drive deleted while the scan read may still be in it.
  auto deletedSince = [this](int adapter, int logicalDrive) {
    for (const CDeletedDrive& d : m_DeletedDrives)
      if (d.m_Adapter == adapter && d.m_LogicalDrive == logicalDrive && d.m_Change > m_ReadFrom) return true;
    return false;
  };
  std::vector<CDWYVORMLIBLogicalDrive>& drives = fresh.m_LogicalDrives;
  drives.erase(
      std::remove_if(drives.begin(), drives.end(),
                     [&](const CDWYVORMLIBLogicalDrive& r) { return deletedSince(r.m_Adapter, r.m_LogicalDrive); }),
      drives.end());
  // The ids of drives the host deleted stay registered until a later merge
  // than the one that takes them from the tree: the deletion's own event
  // may be polled only after it, and still names the drive.
  auto used = [&](unsigned long long id) {
    for (const CDWYVORMLIBLogicalDrive& r : m_LogicalDrives)
      if (r.GetID() == id) return true;
    for (const CDWYVORMLIBLogicalDrive& r : drives)
      if (r.GetID() == id) return true;
    return false;
  };
  ++m_Merges;
  m_RetiredIDs.erase(std::remove_if(m_RetiredIDs.begin(), m_RetiredIDs.end(),
                                    [&](const CRetiredID& r) {
                                      if (r.m_Merge >= m_Merges || unread(r.m_Adapter) || unanswered(r.m_Adapter))
                                        return false;
                                      if (!used(r.m_ID)) m_API.UnregisterID(r.m_ID);
                                      return true;
                                    }),
                     m_RetiredIDs.end());
  std::vector<CRetiredID> leaving;
  for (const CDWYVORMLIBLogicalDrive& r : m_LogicalDrives)
    if (DeletedByHost(r.m_Adapter, r.m_LogicalDrive)) leaving.push_back({r.GetID(), r.m_Adapter, r.m_LogicalDrive, 0});
  const int result = MergeAll(m_Lists, fresh, m_API, keep, changed, quiet);
  for (CRetiredID& r : leaving) {
    if (used(r.m_ID)) continue;
    m_API.RegisterID(r.m_ID, -1, -1, r.m_Adapter, -1, -1, r.m_LogicalDrive, -1, -1, -1, -1, -1);
    r.m_Merge = m_Merges;
    m_RetiredIDs.push_back(r);
  }
  // A deletion is settled once the drive's adapter answered a scan read
  // after it: from then on what it lists is the system's.
  m_DeletedDrives.erase(std::remove_if(m_DeletedDrives.begin(), m_DeletedDrives.end(),
                                       [&](const CDeletedDrive& d) {
                                         return !unanswered(d.m_Adapter) && !unread(d.m_Adapter) &&
                                                d.m_Change <= m_ReadFrom;
                                       }),
                        m_DeletedDrives.end());
  return result;
}

}  // namespace NAMESPACE_piDWYVormLib
