// Export marker and forward declarations shared by the libvzPI headers.
#pragma once

#define PI_API __attribute__((visibility("default")))

namespace TLX {
namespace Strings {
class CStringRef;
class CStringVar;
}  // namespace Strings
}  // namespace TLX

namespace TLXX {
class CBuffer;
}  // namespace TLXX
