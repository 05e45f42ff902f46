// Generic machinery of the translation object: life, the keyed table
// indexes and the lookup rule, binding of the legacy plug-in and the
// object-id registry. The table rows and the table-specific lookup families
// live in DataStructureTables.cpp.
#include "DataStructure.h"

#include "ObjectRegistry.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

namespace API_TRANSLATION_LAYER {

namespace {
// Answers lookups between host and legacy values, binds the plug-in and keeps the object-id
// registry. The constructors fill the tables through DefaultInitialize; each table in m_Tables has
// its index at the same position in m_Indexes. GetID uses that index when IndexOf accepts it and
// otherwise scans the rows, with the same outcome. SetAdapterIDs reaches the plug-in only if one
// is bound at that moment, so binding comes first. The registry calls are thin wrappers that turn
// its answers into 0 or kFailure.
const int kNotFound = -1;
const int kFailure = 20000;  // host general error
}  // namespace

// Per direction, per key: what the in-order scan would find. The first
// empty-context row answers the empty context; the last one answers any
// context without an exact row; the first row of each non-empty context
// answers that context.
struct DataStructure::CTableIndex {
  // For one key with the rows ("", 10), ("A", 20), ("", 30) this holds first 10, last 30 and A
  // paired with 20. Find then gives 10 for the empty context, 20 for A and 30 for B.
  struct Entry {
    int m_FirstEmpty = kNotFound;
    int m_LastEmpty = kNotFound;
    // Kept apart from m_FirstEmpty because a row's value may itself be -1, which would look like
    // "no row yet".
    bool m_HasEmpty = false;
    std::vector<std::pair<std::string, int>> m_Exact;
  };
  std::unordered_map<int, Entry> m_ByKey[2];  // [0] host key, [1] legacy key
  // Kept with the size only to recognise the table again; the rows are not read through it.
  const PIQuorID* m_Data = nullptr;           // the rows it was built from
  size_t m_Size = 0;

  void Build(const PIQuorTable& table) {
    m_Data = table.data();
    m_Size = table.size();
    for (int dir = 0; dir < 2; ++dir) {
      m_ByKey[dir].clear();
      m_ByKey[dir].reserve(table.size());
    }
    for (const PIQuorID& row : table) {
      for (int dir = 0; dir < 2; ++dir) {
        const int key = dir ? row.m_QUORValue : row.m_PIValue;
        const int candidate = dir ? row.m_PIValue : row.m_QUORValue;
        // Decided per direction: a row pairing host -1 with legacy 7 is skipped under the host
        // key, yet legacy 7 still finds it and gives -1.
        if (key < 0) continue;  // never found
        Entry& e = m_ByKey[dir][key];
        if (row.m_Context.empty()) {
          if (!e.m_HasEmpty) e.m_FirstEmpty = candidate;
          e.m_HasEmpty = true;
          e.m_LastEmpty = candidate;
        } else {
          bool seen = false;
          for (const auto& x : e.m_Exact) {
            if (x.first == row.m_Context) {
              seen = true;
              break;
            }
          }
          // A later row with the same key and context is ignored, as a scan would have stopped at
          // the first.
          if (!seen) e.m_Exact.emplace_back(row.m_Context, candidate);
        }
      }
    }
  }

  int Find(int key, bool toPI, const std::string& context) const {
    const auto& map = m_ByKey[toPI ? 1 : 0];
    const auto it = map.find(key);
    if (it == map.end()) return kNotFound;
    const Entry& e = it->second;
    if (context.empty()) return e.m_FirstEmpty;
    for (const auto& x : e.m_Exact) {
      if (x.first == context) return x.second;
    }
    return e.m_LastEmpty;
  }
};

namespace {

// The rule itself, as a scan in table order.
int ScanTable(const PIQuorTable& table, int key, bool toPI, const std::string& context) {
  // Later empty-context rows overwrite this, which leaves the last one. For an empty context the
  // exact match below returns at the first such row instead.
  int result = kNotFound;
  for (const PIQuorID& row : table) {
    const int rowKey = toPI ? row.m_QUORValue : row.m_PIValue;
    if (rowKey != key) continue;
    const int candidate = toPI ? row.m_PIValue : row.m_QUORValue;
    if (row.m_Context == context) return candidate;
    if (row.m_Context.empty()) result = candidate;
  }
  return result;
}

}  // namespace

// ---- Life -------------------------------------------------------------

DataStructure::DataStructure() : m_Registry(new CObjectRegistry) { DefaultInitialize(); }

// Only stores the pointer. The provider record is not read here, so GetProviderResult stays 0
// until SetLegacyPlugin is called.
DataStructure::DataStructure(QUORPLUGIN::IQUORAPI* legacy)
    : m_Registry(new CObjectRegistry), m_pLegacyPlugin(legacy) {
  DefaultInitialize();
}

// Defined in this file because the index type is complete only here. The plug-in is not deleted;
// it belongs to the caller.
DataStructure::~DataStructure() {
  for (PIQuorTable& t : m_Tables) t.clear();
  m_Registry->Clear();
}

// ---- Tables -----------------------------------------------------------

void DataStructure::FillTable(PIQuorTable& table, const PIQuorID* rows, size_t count) {
  // The old rows go first, so the source rows must not lie inside this table. Null rows leave an
  // empty table that is still indexed.
  table.clear();
  if (rows != nullptr) table.assign(rows, rows + count);
  IndexTable(table);
}

void DataStructure::IndexTable(PIQuorTable& table) {
  const PIQuorTable* first = &m_Tables[0];
  const PIQuorTable* end = first + TABLE_COUNT;
  // std::less orders unrelated pointers reliably, which the plain operator does not promise. A
  // table outside m_Tables gets no index and is scanned on lookup.
  if (std::less<const PIQuorTable*>()(&table, first) || !std::less<const PIQuorTable*>()(&table, end)) return;
  const size_t i = static_cast<size_t>(&table - first);
  if (!m_Indexes[i]) m_Indexes[i].reset(new CTableIndex);
  m_Indexes[i]->Build(table);
}

const DataStructure::CTableIndex* DataStructure::IndexOf(const PIQuorTable& table) const {
  const PIQuorTable* first = &m_Tables[0];
  const PIQuorTable* end = first + TABLE_COUNT;
  if (std::less<const PIQuorTable*>()(&table, first) || !std::less<const PIQuorTable*>()(&table, end)) return nullptr;
  const CTableIndex* index = m_Indexes[&table - first].get();
  // An index built from other rows (the table was changed afterwards) is
  // not trusted; the caller scans instead.
  if (index == nullptr || index->m_Data != table.data() || index->m_Size != table.size()) return nullptr;
  return index;
}

int DataStructure::GetID(PIQuorTable& table, int key, bool toPI, std::string context) {
  // Needed for the scan, which would otherwise match rows whose key side is -1.
  if (key < 0) return kNotFound;
  if (const CTableIndex* index = IndexOf(table)) return index->Find(key, toPI, context);
  return ScanTable(table, key, toPI, context);
}

int DataStructure::GetID(PIQuorTable& table, int key, bool toPI) { return GetID(table, key, toPI, std::string()); }

int DataStructure::GetID(int count, PIQuorTable* tables, int key, bool toPI, std::string context) {
  if (count <= 0 || tables == nullptr) return kNotFound;
  int result = kNotFound;
  for (int i = 0; i < count; ++i) {
    result = GetID(tables[i], key, toPI, context);
    // Table order outranks context: an empty-context match in the first table beats an exact match
    // in the second. A row whose value is -1 counts as a miss here, and the search moves on.
    if (result >= 0) return result;
  }
  return result;
}

int DataStructure::GetID(int count, PIQuorTable* tables, int key, bool toPI) {
  return GetID(count, tables, key, toPI, std::string());
}

// ---- Binding ----------------------------------------------------------

void DataStructure::SetLegacyPlugin(QUORPLUGIN::IQUORAPI* legacy) {
  if (legacy == nullptr) return;
  m_pLegacyPlugin = legacy;
  m_ProviderResult = m_pLegacyPlugin->ProviderGetInfo(m_ProviderInfo);
}

void DataStructure::GetLegacyPlugin(QUORPLUGIN::IQUORAPI*) {}

void DataStructure::SetAdapterIDs(std::vector<PI::CAdapterID>& ids) {
  // The id list is replaced on each call, while the numbered list below only grows. An adapter
  // numbered once stays numbered even if a later call passes -1 for it.
  m_vecAdapterIDs = ids;
  for (const PI::CAdapterID& a : ids)
    if (a.m_HostNumber != -1 && !std::count(m_vecNumberedAdapters.begin(), m_vecNumberedAdapters.end(), a.m_Adapter))
      m_vecNumberedAdapters.push_back(a.m_Adapter);
  VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo> list;
  list.reserve(ids.size());
  for (const PI::CAdapterID& a : ids) {
    QUORPLUGIN::CAdapterIDInfo info;
    info.Bus = a.m_Bus;
    info.Device = a.m_Device;
    info.Function = a.m_Function;
    info.AdapterIndex = a.m_Adapter;
    info.AdapterNumber = a.m_HostNumber;
    list.push_back(info);
  }
  // The plug-in's result is dropped on purpose of the cast; the ids are kept whether or not it
  // accepts them.
  if (m_pLegacyPlugin != nullptr) (void)m_pLegacyPlugin->ProviderSetAdapterIDs(list);
}

bool DataStructure::AdapterUnnumbered(int adapter) const {
  // With adapters 0 and 1 numbered, 2 gives true and 0 gives false. While nothing is numbered the
  // answer is false for every adapter.
  return !m_vecNumberedAdapters.empty() &&
         !std::count(m_vecNumberedAdapters.begin(), m_vecNumberedAdapters.end(), adapter);
}

// ---- Object-id registry -----------------------------------------------

bool DataStructure::InVecpiIDquorIdentInfo(unsigned long long id) { return m_Registry->FindId(id) != nullptr; }

bool DataStructure::InVecpiIDquorIdentInfo(CIdentification& location) {
  return m_Registry->FindLocation(location) != nullptr;
}

bool DataStructure::InVecpiIDquorIdentInfo(unsigned long long id, CIdentification& location) {
  // Either match is enough; the two may come from different rows.
  return InVecpiIDquorIdentInfo(id) || InVecpiIDquorIdentInfo(location);
}

int DataStructure::AddObjectIDIdentInfo(unsigned long long& id, CIdentification& location) {
  return m_Registry->Add(id, location) ? 0 : kFailure;
}

int DataStructure::DeleteObjectIDIdentInfo(unsigned long long id) { return m_Registry->RemoveId(id) ? 0 : kFailure; }

int DataStructure::DeleteObjectIDIdentInfo(CIdentification& location) {
  return m_Registry->RemoveLocation(location) ? 0 : kFailure;
}

int DataStructure::GetObjectID(unsigned long long& id, CIdentification& location) {
  const piIDquorIdentInfo* row = m_Registry->FindLocation(location);
  // On failure the caller's id is left untouched.
  if (row == nullptr) return kFailure;
  id = row->m_ObjectID;
  return 0;
}

int DataStructure::GetIdentInfo(unsigned long long id, CIdentification& location) {
  const piIDquorIdentInfo* row = m_Registry->FindId(id);
  if (row == nullptr) return kFailure;
  // The assignment below replaces the whole record, so the caller's reserved words are saved first
  // and put back afterwards.
  int32_t reserved[9];
  for (int i = 0; i < 9; ++i) reserved[i] = location.Reserved[i];
  location = row->m_Ident;
  for (int i = 0; i < 9; ++i) location.Reserved[i] = reserved[i];
  return 0;
}

}  // namespace API_TRANSLATION_LAYER
