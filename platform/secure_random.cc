/*
 * Fills a buffer from getrandom, looping because a call can be interrupted or return fewer bytes
 * than asked.
 */
#include "platform/secure_random.h"

#include <errno.h>
#include <sys/random.h>

namespace vorn {

bool GetSecureRandom(void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes before p are already filled.
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool GetSecureRandom64(uint64_t* value) { return GetSecureRandom(value, sizeof(*value)); }

}  // namespace vorn
