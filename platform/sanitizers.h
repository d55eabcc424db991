// KORV_ASAN: 1 in a build instrumented with AddressSanitizer. gcc says so with
// __SANITIZE_ADDRESS__; clang before version 16 only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KORV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORV_ASAN 1
#endif
#endif
#ifndef KORV_ASAN
#define KORV_ASAN 0
#endif
