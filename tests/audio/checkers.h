// What the sanitizers of a checked build take from a test: the undefined-behaviour
// checker, built beside the address checker here, opens a pipe for its checks, so
// with no descriptor left it reports faults that are none.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChecksNeedDescriptors = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kChecksNeedDescriptors = true;
#else
constexpr bool kChecksNeedDescriptors = false;
#endif
#else
constexpr bool kChecksNeedDescriptors = false;
#endif
