// BEADTOOLS_ASAN is defined to 1 in a build with AddressSanitizer (GCC or clang).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BEADTOOLS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BEADTOOLS_ASAN 1
#endif
#endif
