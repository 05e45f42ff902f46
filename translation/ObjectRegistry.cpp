#include "ObjectRegistry.h"

namespace API_TRANSLATION_LAYER {

namespace {

// Ids and location words are small, close numbers: mixed before they are
// masked, or neighbours would crowd into neighbouring slots.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

// ---- Index ------------------------------------------------------------

template <typename Same>
size_t CObjectRegistry::CIndex::Find(uint32_t hash, Same same) const {
  if (m_Slots.empty()) return 0;
  for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
    const Slot& s = m_Slots[i];
    if (s.m_Row == kEmpty) return m_Slots.size();
    if (s.m_Hash == hash && same(s.m_Row)) return i;
  }
}

void CObjectRegistry::CIndex::Insert(uint32_t hash, uint32_t row) {
  if (2 * (m_Count + 1) > m_Slots.size()) {
    std::vector<Slot> old;
    old.swap(m_Slots);
    m_Slots.assign(old.empty() ? 64 : 2 * old.size(), Slot());
    m_Count = 0;
    for (const Slot& s : old)
      if (s.m_Row != kEmpty) Insert(s.m_Hash, s.m_Row);
  }
  size_t i = hash & Mask();
  while (m_Slots[i].m_Row != kEmpty) i = (i + 1) & Mask();
  m_Slots[i].m_Row = row;
  m_Slots[i].m_Hash = hash;
  ++m_Count;
}

// Backward shift: each entry of the run behind the hole that may sit in it
// (its home is not between the hole and itself) moves up, so no probe ever
// meets a hole before the key it is looking for.
void CObjectRegistry::CIndex::Erase(size_t position) {
  size_t hole = position;
  for (size_t j = (hole + 1) & Mask(); m_Slots[j].m_Row != kEmpty; j = (j + 1) & Mask()) {
    const size_t home = m_Slots[j].m_Hash & Mask();
    if (((j - home) & Mask()) >= ((j - hole) & Mask())) {
      m_Slots[hole] = m_Slots[j];
      hole = j;
    }
  }
  m_Slots[hole] = Slot();
  --m_Count;
}

void CObjectRegistry::CIndex::Reset(size_t expected) {
  size_t n = 64;
  while (n < 2 * expected) n <<= 1;
  m_Slots.assign(n, Slot());
  m_Count = 0;
}

// ---- Registry ---------------------------------------------------------

uint32_t CObjectRegistry::HashOf(unsigned long long id) { return uint32_t(Mix(id)); }

uint32_t CObjectRegistry::HashOf(const CIdentification& l) {
  // Every word SameLocation compares, and nothing else.
  const uint64_t words[] = {uint32_t(l.OperationID),   uint32_t(l.PropertyID),    uint32_t(l.AdapterID),
                            uint32_t(l.PortID),        l.TargetID,                uint32_t(l.LogicalDriveID),
                            uint32_t(l.FanID),         uint32_t(l.TempSensorID),  uint32_t(l.PowerSupplyID),
                            uint32_t(l.BatteryID),     uint32_t(l.EnclosureID)};
  uint64_t h = 1469598103934665603ull;
  for (uint64_t w : words) h = (h ^ w) * 1099511628211ull;
  return uint32_t(Mix(h));
}

size_t CObjectRegistry::SlotOfId(unsigned long long id) const {
  return m_ById.Find(HashOf(id), [&](uint32_t row) { return m_Rows[row].m_ObjectID == id; });
}

size_t CObjectRegistry::SlotOfLocation(const CIdentification& location) const {
  return m_ByLocation.Find(HashOf(location), [&](uint32_t row) { return m_Rows[row].m_Ident.SameLocation(location); });
}

const piIDquorIdentInfo* CObjectRegistry::FindId(unsigned long long id) const {
  const size_t at = SlotOfId(id);
  return at < m_ById.Capacity() ? &m_Rows[m_ById.At(at).m_Row] : nullptr;
}

const piIDquorIdentInfo* CObjectRegistry::FindLocation(const CIdentification& location) const {
  // Locations are unique among the live rows: a live row that holds this
  // one is the row the index would find.
  const size_t next = m_NextRow.load(std::memory_order_relaxed);
  if (next < m_Rows.size() && !m_Gone[next] && m_Rows[next].m_Ident.SameLocation(location)) {
    m_NextRow.store(next + 1, std::memory_order_relaxed);
    // The rows lie in blocks apart from each other; the scan does enough
    // between two look-ups to fetch the next row meanwhile.
    if (next + 1 < m_Rows.size()) {
      const char* row = reinterpret_cast<const char*>(&m_Rows[next + 1]);
      __builtin_prefetch(row);
      __builtin_prefetch(row + sizeof(piIDquorIdentInfo) - 1);
    }
    return &m_Rows[next];
  }
  const size_t at = SlotOfLocation(location);
  if (at >= m_ByLocation.Capacity()) return nullptr;
  const uint32_t row = m_ByLocation.At(at).m_Row;
  m_NextRow.store(size_t(row) + 1, std::memory_order_relaxed);
  return &m_Rows[row];
}

bool CObjectRegistry::Add(unsigned long long id, const CIdentification& location) {
  if (FindId(id) != nullptr || FindLocation(location) != nullptr) return false;
  return Append(id, location);
}

bool CObjectRegistry::Register(unsigned long long id, const CIdentification& location) {
  if (FindLocation(location) != nullptr) return true;
  if (FindId(id) != nullptr) return false;
  return Append(id, location);
}

bool CObjectRegistry::Append(unsigned long long id, const CIdentification& location) {
  if (m_Rows.size() >= kEmpty) return false;  // row numbers are 32-bit
  const uint32_t row = uint32_t(m_Rows.size());
  piIDquorIdentInfo r;
  r.m_ObjectID = id;
  r.m_Ident = location;
  for (int32_t& w : r.m_Ident.Reserved) w = 0;
  m_Rows.push_back(r);
  m_Gone.push_back(false);
  m_ById.Insert(HashOf(id), row);
  m_ByLocation.Insert(HashOf(location), row);
  return true;
}

bool CObjectRegistry::RemoveId(unsigned long long id) {
  const size_t at = SlotOfId(id);
  if (at >= m_ById.Capacity()) return false;
  RemoveRow(m_ById.At(at).m_Row);
  return true;
}

bool CObjectRegistry::RemoveLocation(const CIdentification& location) {
  const size_t at = SlotOfLocation(location);
  if (at >= m_ByLocation.Capacity()) return false;
  RemoveRow(m_ByLocation.At(at).m_Row);
  return true;
}

void CObjectRegistry::RemoveRow(uint32_t row) {
  const piIDquorIdentInfo& r = m_Rows[row];
  auto isRow = [row](uint32_t other) { return other == row; };
  m_ById.Erase(m_ById.Find(HashOf(r.m_ObjectID), isRow));
  m_ByLocation.Erase(m_ByLocation.Find(HashOf(r.m_Ident), isRow));
  m_Gone[row] = true;
  ++m_GoneCount;
  if (m_GoneCount >= 64 && 2 * m_GoneCount > m_Rows.size()) CloseUp();
}

// Drops the gone rows, keeping the order of the others, and renumbers the
// indexes: linear, and needed only after as many removals as rows remain.
void CObjectRegistry::CloseUp() {
  size_t kept = 0;
  for (size_t i = 0; i < m_Rows.size(); ++i)
    if (!m_Gone[i]) m_Rows[kept++] = m_Rows[i];
  m_Rows.resize(kept);
  m_Gone.assign(kept, false);
  m_GoneCount = 0;
  m_ById.Reset(kept);
  m_ByLocation.Reset(kept);
  for (uint32_t row = 0; row < uint32_t(kept); ++row) {
    m_ById.Insert(HashOf(m_Rows[row].m_ObjectID), row);
    m_ByLocation.Insert(HashOf(m_Rows[row].m_Ident), row);
  }
}

void CObjectRegistry::Clear() {
  m_Rows.clear();
  m_Gone.clear();
  m_GoneCount = 0;
  m_ById.Reset(0);
  m_ByLocation.Reset(0);
}

}  // namespace API_TRANSLATION_LAYER
