/*
 * Changes environment variables and undoes the changes on destruction, from the earlier states
 * that Set saves in kept_.
 */
#include "tests/support/scoped_environment.h"

#include <cstdlib>

namespace vorn::test {

CScopedEnvironment::~CScopedEnvironment() {
  for (const auto& [name, value] : kept_) {
    // A variable that was set but empty is put back as empty, not removed.
    if (value.second) {
      setenv(name.c_str(), value.first.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void CScopedEnvironment::Set(const std::string& name, const std::string& value) {
  // Only the first Set of a name saves, so a repeated Set cannot replace the original with the
  // test's own value.
  if (kept_.find(name) == kept_.end()) {
    const char* old = std::getenv(name.c_str());
    kept_[name] = {old != nullptr ? old : "", old != nullptr};
  }
  setenv(name.c_str(), value.c_str(), 1);
}

void CScopedEnvironment::WithPreload(const std::string& library) {
  Set("LD_PRELOAD", library);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already present stay in front: "a=1" becomes "a=1:verify_asan_link_order=0".
  Set("ASAN_OPTIONS",
      (asan != nullptr ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0");
}

}  // namespace vorn::test
