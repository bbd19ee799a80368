// Random bytes that an attacker cannot predict (the kernel's generator),
// for session ids and other secrets.

#ifndef VORN_PLATFORM_SECURE_RANDOM_H_
#define VORN_PLATFORM_SECURE_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace vorn {

// Fills `size` bytes. Waits only until the kernel's generator has been
// seeded once after boot. False when the kernel refuses (never expected).
// Thread-safe.
bool GetSecureRandom(void* data, size_t size);

// One 64-bit value from GetSecureRandom; false as above.
bool GetSecureRandom64(uint64_t* value);

}  // namespace vorn

#endif  // VORN_PLATFORM_SECURE_RANDOM_H_
