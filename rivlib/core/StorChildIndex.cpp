#include <cstdint>

#include "StorObjectC.h"

size_t StorChildIndex::home(const StorObjectC* child) const {
  // Fibonacci hashing: the top bits of the product spread aligned addresses.
  const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(child)) * 0x9E3779B97F4A7C15ull;
  return size_t(h >> 32) & (slots.size() - 1);
}

size_t StorChildIndex::count(const StorObjectC* child) const {
  if (used == 0) return 0;
  for (size_t i = home(child);; i = (i + 1) & (slots.size() - 1)) {
    if (slots[i].key == child) return slots[i].count;
    if (slots[i].key == nullptr) return 0;
  }
}

void StorChildIndex::rehash(size_t capacity) {
  std::vector<Slot> old(capacity, Slot{nullptr, 0});
  old.swap(slots);
  for (const Slot& s : old) {
    if (s.key == nullptr) continue;
    size_t i = home(s.key);
    while (slots[i].key != nullptr) i = (i + 1) & (slots.size() - 1);
    slots[i] = s;
  }
}

void StorChildIndex::reserve(size_t children) {
  size_t capacity = slots.empty() ? 8 : slots.size();
  while (capacity < 2 * children) capacity *= 2;
  if (capacity != slots.size()) rehash(capacity);
}

void StorChildIndex::add(const StorObjectC* child) {
  if (child == nullptr) return;
  reserve(used + 1);
  size_t i = home(child);
  while (slots[i].key != nullptr && slots[i].key != child) i = (i + 1) & (slots.size() - 1);
  if (slots[i].key == nullptr) {
    slots[i].key = child;
    ++used;
  }
  ++slots[i].count;
}

void StorChildIndex::remove(const StorObjectC* child) {
  if (used == 0 || child == nullptr) return;
  const size_t mask = slots.size() - 1;
  size_t i = home(child);
  while (slots[i].key != child) {
    if (slots[i].key == nullptr) return;
    i = (i + 1) & mask;
  }
  if (--slots[i].count != 0) return;
  // Backward shift: every later entry of the probe run that may move into the
  // hole does, so no search stops early at it.
  --used;
  for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
    if (slots[j].key == nullptr) break;
    const size_t h = home(slots[j].key);
    // j's entry may fill the hole at i when its home is not cyclically within (i, j].
    if (((j - h) & mask) >= ((j - i) & mask)) {
      slots[i] = slots[j];
      i = j;
    }
  }
  slots[i] = Slot{nullptr, 0};
}

void StorChildIndex::clear() {
  slots.clear();
  used = 0;
  covered = 0;
}
