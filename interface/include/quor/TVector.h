// The growable array of the legacy interface. Both sides of the interface
// compile this one declaration, so it must keep the standard vector's layout:
// it adds no member, and code on either side uses the vector's operations.
// The caller of a slot owns the list; the callee empties it and appends
// copies, so both sides must share the standard library and its allocator.
#pragma once

#include <vector>

namespace VCWrap {

template <class T>
class TVector : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  TVector() = default;
};

}  // namespace VCWrap
