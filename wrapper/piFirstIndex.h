// Index from a key to the first value added under it, for the rescan merge.
// Open addressing in one array: a node map allocates and frees an entry per
// object on every rescan, which on a large system costs more than the merge.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

namespace NAMESPACE_piDWYVormLib {

template <typename Key, typename Hash>
class CFirstIndex {
 public:
  explicit CFirstIndex(size_t expected = 0) { Resize(Capacity(expected)); }

  // Adds `key` -> `value` unless the key is there already (the first value
  // stays); true when added.
  bool Insert(const Key& key, size_t value) {
    if (2 * (m_Count + 1) > m_Slots.size()) Resize(2 * m_Slots.size());
    Slot& s = m_Slots[SlotOf(key)];
    if (s.m_Used) return false;
    s = Slot{key, value, true};
    ++m_Count;
    return true;
  }

  // The value of `key`, or null.
  const size_t* Find(const Key& key) const {
    const Slot& s = m_Slots[SlotOf(key)];
    return s.m_Used ? &s.m_Value : nullptr;
  }

  size_t Size() const { return m_Count; }

 private:
  struct Slot {
    Key m_Key;
    size_t m_Value;
    bool m_Used;
  };

  static size_t Capacity(size_t expected) {
    size_t n = 16;
    while (n < 2 * expected) n <<= 1;
    return n;
  }

  // The slot holding `key`, or the empty one where it would go. Keys hash
  // to small, close numbers, so the hash is mixed before it is masked.
  size_t SlotOf(const Key& key) const {
    uint64_t h = uint64_t(Hash()(key));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    const size_t mask = m_Slots.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
      const Slot& s = m_Slots[i];
      if (!s.m_Used || s.m_Key == key) return i;
    }
  }

  void Resize(size_t slots) {
    std::vector<Slot> old(slots, Slot{Key(), 0, false});
    old.swap(m_Slots);
    for (const Slot& s : old)
      if (s.m_Used) m_Slots[SlotOf(s.m_Key)] = s;
  }

  std::vector<Slot> m_Slots;
  size_t m_Count = 0;
};

}  // namespace NAMESPACE_piDWYVormLib
