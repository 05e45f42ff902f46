// The object-id registry's rows with two flat indexes beside them, one by
// id and one by location. A scan and a rescan ask it once or twice per
// object; node-based maps cost a cache miss per node on a large system,
// these tables one probe into a compact array.
//
// Rows stay in registration order. A removed row is only marked gone, so
// that no index entry has to move; once most rows are gone they are closed
// up and both indexes rebuilt. Ids and locations are each unique among the
// live rows (Add refuses either twice), so a lookup finds exactly the row the
// in-order scan would.
//
// A scan asks for locations in the order it registered them, so a location
// lookup first tries the row after the last one it found: a walk along the
// rows, where hashing would jump about a table too large for the cache.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <vector>

#include "DataStructure.h"

namespace API_TRANSLATION_LAYER {

class CObjectRegistry {
 public:
  // The live row with this id, or with an equal location (SameLocation), or
  // null. Valid until the next Add or Remove.
  const piIDquorIdentInfo* FindId(unsigned long long id) const;
  const piIDquorIdentInfo* FindLocation(const CIdentification& location) const;

  // Appends a row (reserved words zero) unless the id or an equal location
  // is registered; true when added.
  bool Add(unsigned long long id, const CIdentification& location);
  // RegisterID's rule with one look-up of each kind: a registered location
  // keeps its id and nothing changes (true); else the row is added (true)
  // unless the id is registered at another location (false).
  bool Register(unsigned long long id, const CIdentification& location);
  // Removes the row; false when there is none.
  bool RemoveId(unsigned long long id);
  bool RemoveLocation(const CIdentification& location);

  void Clear();
  size_t Size() const { return m_Rows.size() - m_GoneCount; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  // Open addressing with linear probing; a slot keeps the row's hash so that
  // a probe past other keys, a resize and a removal never touch the rows.
  class CIndex {
   public:
    struct Slot {
      uint32_t m_Row = kEmpty;
      uint32_t m_Hash = 0;
    };
    // Slot position of the entry with this hash whose row `same` accepts, or
    // the table's size when there is none.
    template <typename Same>
    size_t Find(uint32_t hash, Same same) const;
    void Insert(uint32_t hash, uint32_t row);
    void Erase(size_t position);
    void Reset(size_t expected);
    const Slot& At(size_t position) const { return m_Slots[position]; }
    size_t Capacity() const { return m_Slots.size(); }

   private:
    size_t Mask() const { return m_Slots.size() - 1; }
    std::vector<Slot> m_Slots;
    size_t m_Count = 0;
  };

  static uint32_t HashOf(unsigned long long id);
  static uint32_t HashOf(const CIdentification& location);
  size_t SlotOfId(unsigned long long id) const;
  size_t SlotOfLocation(const CIdentification& location) const;
  bool Append(unsigned long long id, const CIdentification& location);
  void RemoveRow(uint32_t row);
  void CloseUp();

  // Registration order, gone rows included. In blocks, not one array: a
  // registry growing to thousands of rows then never moves a row, and never
  // asks for a block so large that the allocator maps fresh pages for it.
  std::deque<piIDquorIdentInfo> m_Rows;
  std::vector<bool> m_Gone;
  size_t m_GoneCount = 0;
  // Only a hint, checked before use: readers that share the registry may
  // move it under each other.
  mutable std::atomic<size_t> m_NextRow{0};
  CIndex m_ById;
  CIndex m_ByLocation;
};

}  // namespace API_TRANSLATION_LAYER
