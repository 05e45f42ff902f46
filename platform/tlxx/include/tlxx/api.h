// Export marker of libvzTLXX; everything not marked stays inside the library.
#pragma once

#ifndef TLXX_API
#define TLXX_API __attribute__((visibility("default")))
#endif
