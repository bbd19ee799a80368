// Which sanitizer this build runs under, for the few places that must
// know: memory that a sanitizer's own allocator does not serve, or
// allocator settings it ignores. GCC and Clang say so differently.
#ifndef VORN_PLATFORM_SANITIZERS_H_
#define VORN_PLATFORM_SANITIZERS_H_

namespace vorn {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace vorn

#endif  // VORN_PLATFORM_SANITIZERS_H_
