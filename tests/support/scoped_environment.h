// CScopedEnvironment: environment variables set for the processes a test
// starts meanwhile (the real tmworker, the real vornserver and, through
// it, its workers), and put back as they were when it ends.
//
// WithPreload adds a library to LD_PRELOAD, such as the failing disk of
// tests/server/module/tmworker/fail_flush/: the sanitizers' check that
// their runtime loads first is turned off then, since the preloaded
// library comes before it.
//
// Threads: the test's thread; no process may be started by another
// thread while one is alive.

#ifndef VORN_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_
#define VORN_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_

#include <map>
#include <string>
#include <utility>

namespace vorn::test {

class CScopedEnvironment {
 public:
  CScopedEnvironment() = default;
  ~CScopedEnvironment();
  CScopedEnvironment(const CScopedEnvironment&) = delete;
  CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void WithPreload(const std::string& library);

 private:
  // name -> (value before, whether it was set)
  std::map<std::string, std::pair<std::string, bool>> kept_;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_
