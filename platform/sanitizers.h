// Which sanitizer this build runs under, for the few places that must
// know: memory that a sanitizer's own allocator does not serve, or
// allocator settings it ignores. GCC and Clang say so differently.
#ifndef VORN_PLATFORM_SANITIZERS_H_
#define VORN_PLATFORM_SANITIZERS_H_

#if defined(__has_feature)
#define VORN_SANITIZER_FEATURE(name) __has_feature(name)
#else
#define VORN_SANITIZER_FEATURE(name) 0
#endif

namespace vorn {

#if defined(__SANITIZE_ADDRESS__) || VORN_SANITIZER_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || VORN_SANITIZER_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace vorn

#undef VORN_SANITIZER_FEATURE

#endif  // VORN_PLATFORM_SANITIZERS_H_
