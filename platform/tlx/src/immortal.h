// A static object that is never destroyed: plug-ins may still reach it while
// the process exits, after this library's ordinary statics are gone. It lives
// in this library's own storage, not on the heap, so unloading the library
// leaves nothing behind.
#pragma once

#include <new>

namespace TLX {
namespace Internals {
// Internal linkage: a template static with external linkage would be a unique
// symbol, and the dynamic loader never unloads a library that has one.
namespace {

template <typename T>
T& Immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T;
  return *object;
}

}  // namespace
}  // namespace Internals
}  // namespace TLX
