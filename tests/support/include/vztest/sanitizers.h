// Which sanitizer the test was built under: walks that make one session per
// failed call take fewer samples there, where every call is many times dearer.
#pragma once

// GCC names a sanitizer by a macro, clang by a feature.
#if defined(__has_feature)
#define VZTEST_HAS_FEATURE(f) __has_feature(f)
#else
#define VZTEST_HAS_FEATURE(f) 0
#endif

namespace vztest {

#if defined(__SANITIZE_ADDRESS__) || VZTEST_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || VZTEST_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

constexpr bool kSanitized = kAddressSanitized || kThreadSanitized;

}  // namespace vztest

#undef VZTEST_HAS_FEATURE
