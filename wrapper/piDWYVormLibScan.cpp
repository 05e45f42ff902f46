// The system scan, which builds the object lists from the legacy plug-in's
// adapters through the translation layer, and the rescan merge, which folds
// a fresh scan into the current lists so that every object that is still
// there keeps its record, id, links, busy mark and change counter.
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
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

unsigned long long IPLUGINAPI_IMPL::ObjectID(bool firstScan, int adapter, int port, int target, int logicalDrive,
                                             int fan, int sensor, int powerSupply, int battery, int enclosure) {
  unsigned long long id = 0;
  if (!firstScan)
    m_API.GetRegisteredObjectID(id, -1, -1, adapter, port, target, logicalDrive, fan, sensor, powerSupply, battery,
                                enclosure);
  if (id == 0) {
    id = NewID();
    m_API.RegisterID(id, -1, -1, adapter, port, target, logicalDrive, fan, sensor, powerSupply, battery, enclosure);
  }
  return id;
}

int IPLUGINAPI_IMPL::ScanSystem(CObjectLists& lists, bool firstScan) {
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER ScanSystem ()");
  CScanLists scan(lists);
  // Room is made up front for what the last scan found, and after the first
  // adapter for as many again per adapter, so that the lists seldom regrow.
  if (&lists != &m_Lists) scan.Reserve(m_Lists, 1);
  int result = 0;
  for (int a = 0; a < m_AdapterCount; ++a) {
    ScanAdapter(scan, a, firstScan, result);
    if (result != 0) return result;
    if (a == 0) scan.Reserve(scan, size_t(m_AdapterCount));
  }
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE ScanSystem () -> %d") << 0;
  return 0;
}

void IPLUGINAPI_IMPL::ScanAdapter(CScanLists& lists, int a, bool firstScan, int& result) {
  std::vector<PI::CProperty> list;
  // A read that failed and so left an object or a value out makes the scan
  // fail with its code once the adapter is done: the tree it would give is
  // not the system's, so command 1 reports the failure and the worker keeps
  // the last good tree instead of merging this one. An object the plug-in
  // names unknown (20008) is gone, and is left out as before.
  int failed = 0;
  auto lost = [&failed](int code, bool leftOut = true) {
    if (code != 0 && code != PI::ERR_INVALID_OBJECT_ID && leftOut && failed == 0) failed = code;
    return code;
  };
  CDWYVORMLIBAdapter adapter;
  adapter.SetID(ObjectID(firstScan, a, -1, -1, -1, -1, -1, -1, -1, -1));
  adapter.SetType(KIND_ADAPTER_SATA);
  adapter.m_PortCount = m_API.GetAdapterPortCount(a);
  // At command 1 an adapter the legacy plug-in cannot answer for is no
  // adapter without properties: the scan fails rather than publish it so.
  const int bus30037 = m_API.GetAdapterProperties(a, list, PI::_PROPERTY_ID(30037));
  if (bus30037 == PI::ERR_REBOOT_REQUIRED || (bus30037 != 0 && firstScan)) {
    result = bus30037;
    return;
  }
  lost(bus30037, list.empty());  // the PCI numbers come with the list
  ReadPci(list, adapter.m_PciBus);
  const int device30038 = m_API.GetAdapterProperties(a, list, PI::_PROPERTY_ID(30038));
  lost(device30038, list.empty());
  ReadPci(list, adapter.m_PciDevice);
  const int function30039 = m_API.GetAdapterProperties(a, list, PI::_PROPERTY_ID(30039));
  lost(function30039, list.empty());
  ReadPci(list, adapter.m_PciFunction);
  adapter.m_Adapter = a;
  const int bus = adapter.m_PciBus, dev = adapter.m_PciDevice, fn = adapter.m_PciFunction;
  Format(adapter.m_Location, "PCI:Bus=%d&Device=%d&Function=%d", bus, dev, fn);
  const size_t ai = lists.m_Adapters.Size();
  lists.m_Adapters.Next() = std::move(adapter);
  auto theAdapter = [&]() -> CDWYVORMLIBAdapter& { return lists.m_Adapters[ai]; };

  if (lost(m_API.GetBatteryProperties(a, list)) == 0 && !list.empty()) {
    CDWYVORMLIBBattery& battery = lists.m_Batteries.Next();
    battery.SetID(ObjectID(firstScan, a, -1, -1, -1, -1, -1, -1, 0, -1));
    battery.SetType(KIND_BATTERY);
    battery.m_Adapter = a;
    Format(battery.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&Battery", bus, dev, fn);
    Link(theAdapter(), battery);
  }

  const int portCount = theAdapter().m_PortCount;
  for (int p = 0; p < portCount; ++p) {
    if (lost(m_API.GetPortProperties(a, p, list)) != 0) continue;
    // Its devices are listed before it, in lists of their own.
    CDWYVORMLIBPort& port = lists.m_Ports.Next();
    port.SetID(ObjectID(firstScan, a, p, -1, -1, -1, -1, -1, -1, -1));
    port.SetType(KIND_SATA_PORT);
    port.m_Adapter = a;
    port.m_Port = p;
    Format(port.m_Location, "PCI:Bus=%d&Device=%d&Function=%d&Port=%d", bus, dev, fn, p);
    PI::CProperty type;
    int value = 0;
    const int typeRead = m_API.GetPortProperty(a, p, type, PI::_PROPERTY_ID(30056));
    lost(typeRead, typeRead != PI::ERR_INVALID_PROPERTY);  // that code: the port has no 30056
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

    if (lost(m_API.GetSASZendrixEnclosureProperties(a, p, list)) == 0 && !list.empty()) {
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
  if (failed != 0) result = failed;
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
template <typename Record, typename Parent>
void MergeKind(std::vector<Record>& current, const std::vector<Record>& fresh, std::vector<Parent>* parents,
               API_TRANSLATION_LAYER::APIFunction& api, int& result) {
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

}  // namespace

int IPLUGINAPI_IMPL::UpdateSystem(CObjectLists& fresh) {
  int result = PI::ERR_GENERAL_ERROR;
  std::vector<CDWYVORMLIBAdapter>* none = nullptr;
  MergeKind(m_Adapters, fresh.m_Adapters, none, m_API, result);
  MergeKind(m_Batteries, fresh.m_Batteries, &m_Adapters, m_API, result);
  MergeKind(m_Ports, fresh.m_Ports, &m_Adapters, m_API, result);
  MergeKind(m_Enclosures, fresh.m_Enclosures, &m_Ports, m_API, result);
  MergeKind(m_PhysicalDrives, fresh.m_PhysicalDrives, &m_Ports, m_API, result);
  MergeKind(m_LogicalDrives, fresh.m_LogicalDrives, &m_Adapters, m_API, result);
  MergeKind(m_Fans, fresh.m_Fans, &m_PhysicalDrives, m_API, result);
  MergeKind(m_Sensors, fresh.m_Sensors, &m_PhysicalDrives, m_API, result);
  MergeKind(m_PowerSupplies, fresh.m_PowerSupplies, &m_PhysicalDrives, m_API, result);
  return result;
}

}  // namespace NAMESPACE_piDWYVormLib
