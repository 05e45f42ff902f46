// Records of a list by a pair of ids, as positions in the list, so that
// matching two snapshots stays near-linear. Positions, not pointers: no
// library template is instantiated over the front's types.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace RIVFRONT_NAMESPACE {

using Key = std::pair<uint32_t, uint32_t>;

class KeyIndex {
 public:
  using Entry = std::pair<Key, size_t>;
  using const_iterator = std::vector<Entry>::const_iterator;

  template <typename List, typename KeyOf>
  KeyIndex(const List& list, const KeyOf& keyOf) {
    m_Entries.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) m_Entries.emplace_back(keyOf(list[i]), i);
    // Stable: equal keys keep their list order, so the first in the list
    // comes first.
    std::stable_sort(m_Entries.begin(), m_Entries.end(), byKey);
  }

  // The first record in list order with the key, or end().
  const_iterator find(const Key& key) const {
    auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), Entry(key, 0), byKey);
    return at != m_Entries.end() && at->first == key ? at : m_Entries.end();
  }
  size_t count(const Key& key) const { return find(key) != end() ? 1 : 0; }
  // Every record with the key, in list order.
  std::pair<const_iterator, const_iterator> equal_range(const Key& key) const {
    return std::equal_range(m_Entries.begin(), m_Entries.end(), Entry(key, 0), byKey);
  }
  const_iterator end() const { return m_Entries.end(); }

 private:
  static bool byKey(const Entry& x, const Entry& y) { return x.first < y.first; }
  std::vector<Entry> m_Entries;
};

}  // namespace RIVFRONT_NAMESPACE
