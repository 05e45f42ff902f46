// Export marker of libvzTLX; everything not marked stays inside the library.
#pragma once

#define TLX_API __attribute__((visibility("default")))
