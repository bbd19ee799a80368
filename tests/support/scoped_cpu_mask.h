// CScopedCpuMask: narrows this test process's CPU affinity, as taskset
// does for a program, and gives the mask it began with back at its end.
// For tests of what sizes itself by the CPUs a process may use. One per
// test, on the test's thread: the mask is the calling thread's.

#ifndef VORN_TESTS_SUPPORT_SCOPED_CPU_MASK_H_
#define VORN_TESTS_SUPPORT_SCOPED_CPU_MASK_H_

#include <cstddef>
#include <vector>

namespace vorn::test {

class CScopedCpuMask {
 public:
  CScopedCpuMask();  // reads the mask the test began with
  ~CScopedCpuMask();
  CScopedCpuMask(const CScopedCpuMask&) = delete;
  CScopedCpuMask& operator=(const CScopedCpuMask&) = delete;

  // How many CPUs the test began with.
  size_t began_count() const { return began_.size(); }
  // Allows the first `count` of those; false when there are fewer or the
  // kernel refused.
  bool Allow(size_t count);
  // Allows all of them again.
  bool Restore() { return Allow(began_.size()); }

 private:
  std::vector<int> began_;  // the CPUs' numbers
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_SCOPED_CPU_MASK_H_
