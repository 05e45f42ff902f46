// The rescan merge: folds the four lists of a rescan (records without ids or
// links) into the plug-in's own lists. A record that is still there keeps
// its host id, kind and links and takes the fresh values only when one
// differs (its change counter then rises by one); a record that vanished is
// removed and unlinked from its parent; a new one gets a fresh id and is
// linked to its parent, found by its key numbers. Kept records never move,
// new ones come last. The result is 0 when anything changed, else 20000.
#pragma once

#include <vector>

#include "CYQT7Records.h"

namespace NAMESPACE_piYQT7 {

template <typename Parent, typename Child>
void Qt7Link(Parent& parent, Child& child) {
  parent.AddChild(child.GetID());
  child.AddParent(parent.GetID());
  parent.IncrementChangeCounter();
}

// Takes every field after the host part; the host part stays and counts one change.
template <typename Record>
void Qt7Rewrite(Record& kept, const Record& fresh) {
  PI::CObject base = kept;
  kept = fresh;
  static_cast<PI::CObject&>(kept) = base;
  kept.IncrementChangeCounter();
}

// One kind: kept records first (removed when gone, rewritten when changed),
// then the fresh ones that are new (appended by `add`).
template <typename Record, typename SameKey, typename Unlink, typename Rewrite, typename Add>
void Qt7MergeKind(std::vector<Record>& kept, const std::vector<Record>& fresh, SameKey sameKey, Unlink unlink,
                  Rewrite rewrite, Add add, int& result) {
  for (size_t i = 0; i < kept.size();) {
    const Record* match = nullptr;
    for (const Record& n : fresh)
      if (sameKey(kept[i], n)) {
        match = &n;
        break;
      }
    if (match == nullptr) {
      unlink(kept[i]);
      kept.erase(kept.begin() + long(i));
      result = 0;
      continue;
    }
    if (!kept[i].SameContents(*match)) {
      rewrite(kept[i], *match);
      result = 0;
    }
    ++i;
  }
  for (const Record& n : fresh) {
    bool known = false;
    for (const Record& k : kept)
      if (sameKey(k, n)) {
        known = true;
        break;
      }
    if (known) continue;
    add(n);
    result = 0;
  }
}

template <typename NewId>
int Qt7MergeSystem(PI::CObject& plugin, std::vector<CYQT7Adapter>& keptAdapters, std::vector<CYQT7Port>& keptPorts,
                   std::vector<CYQT7PhysicalDrive>& keptDrives, std::vector<CYQT7LogicalDrive>& keptLogical,
                   const std::vector<CYQT7Adapter>& adapters, const std::vector<CYQT7Port>& ports,
                   const std::vector<CYQT7PhysicalDrive>& physicalDrives,
                   const std::vector<CYQT7LogicalDrive>& logicalDrives, NewId newId) {
  int result = 20000;

  auto unlinkFromAdapter = [&](int adapterNumber, unsigned long long id) {
    for (CYQT7Adapter& a : keptAdapters) {
      if (a.m_Number != adapterNumber) continue;
      for (auto it = a.m_Children.begin(); it != a.m_Children.end(); ++it)
        if (*it == id) {
          a.m_Children.erase(it);
          break;
        }
      a.IncrementChangeCounter();
    }
  };
  auto adapterOf = [&](int adapterNumber) -> CYQT7Adapter* {
    for (CYQT7Adapter& a : keptAdapters)
      if (a.m_Number == adapterNumber) return &a;
    return nullptr;
  };
  auto portOf = [&](int adapterNumber, int portNumber) -> CYQT7Port* {
    for (CYQT7Port& p : keptPorts)
      if (p.m_AdapterNumber == adapterNumber && p.m_PortNumber == portNumber) return &p;
    return nullptr;
  };

  Qt7MergeKind(
      keptAdapters, adapters, [](const CYQT7Adapter& k, const CYQT7Adapter& n) { return k.m_Number == n.m_Number; },
      [&](CYQT7Adapter&) { plugin.IncrementChangeCounter(); },
      [](CYQT7Adapter& k, const CYQT7Adapter& n) { k.Update(n); },
      [&](const CYQT7Adapter& n) {
        CYQT7Adapter a = n;
        a.SetID(newId());
        a.SetType(19007);
        plugin.IncrementChangeCounter();
        keptAdapters.push_back(a);
      },
      result);

  Qt7MergeKind(
      keptPorts, ports,
      [](const CYQT7Port& k, const CYQT7Port& n) {
        return k.m_AdapterNumber == n.m_AdapterNumber && k.m_PortNumber == n.m_PortNumber;
      },
      [&](CYQT7Port& k) { unlinkFromAdapter(k.m_AdapterNumber, k.GetID()); }, Qt7Rewrite<CYQT7Port>,
      [&](const CYQT7Port& n) {
        CYQT7Port p = n;
        p.SetID(newId());
        p.SetType(19008);
        if (CYQT7Adapter* a = adapterOf(p.m_AdapterNumber)) Qt7Link(*a, p);
        keptPorts.push_back(p);
      },
      result);

  Qt7MergeKind(
      keptDrives, physicalDrives,
      [](const CYQT7PhysicalDrive& k, const CYQT7PhysicalDrive& n) {
        return k.m_AdapterNumber == n.m_AdapterNumber && k.m_PortNumber == n.m_PortNumber && k.m_DiskID == n.m_DiskID;
      },
      [&](CYQT7PhysicalDrive& k) {
        for (CYQT7Port& p : keptPorts) {
          if (p.m_AdapterNumber != k.m_AdapterNumber || p.m_PortNumber != k.m_PortNumber) continue;
          for (auto it = p.m_Children.begin(); it != p.m_Children.end();)
            if (*it == k.GetID()) {
              it = p.m_Children.erase(it);
              p.IncrementChangeCounter();
            } else {
              ++it;
            }
        }
      },
      Qt7Rewrite<CYQT7PhysicalDrive>,
      [&](const CYQT7PhysicalDrive& n) {
        CYQT7PhysicalDrive d = n;
        d.SetID(newId());
        d.SetType(19015);
        if (CYQT7Port* p = portOf(d.m_AdapterNumber, d.m_PortNumber)) Qt7Link(*p, d);
        keptDrives.push_back(d);
      },
      result);

  Qt7MergeKind(
      keptLogical, logicalDrives,
      [](const CYQT7LogicalDrive& k, const CYQT7LogicalDrive& n) {
        return k.m_AdapterNumber == n.m_AdapterNumber && k.m_ArrayID == n.m_ArrayID;
      },
      [&](CYQT7LogicalDrive& k) { unlinkFromAdapter(k.m_AdapterNumber, k.GetID()); }, Qt7Rewrite<CYQT7LogicalDrive>,
      [&](const CYQT7LogicalDrive& n) {
        CYQT7LogicalDrive l = n;
        l.SetID(newId());
        l.SetType(19014);
        if (CYQT7Adapter* a = adapterOf(l.m_AdapterNumber)) Qt7Link(*a, l);
        keptLogical.push_back(l);
      },
      result);

  return result;
}

}  // namespace NAMESPACE_piYQT7
