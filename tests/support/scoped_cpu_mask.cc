/*
 * Keeps the CPUs the calling thread may use as a list and builds each later mask from its front:
 * with CPUs 2, 5 and 7, Allow(2) permits 2 and 5.
 */
#include "tests/support/scoped_cpu_mask.h"

#include <sched.h>

namespace vorn::test {

CScopedCpuMask::CScopedCpuMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure began_ stays empty, so Allow and Restore return false.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) began_.push_back(cpu);
  }
}

CScopedCpuMask::~CScopedCpuMask() { Restore(); }

bool CScopedCpuMask::Allow(size_t count) {
  if (count == 0 || count > began_.size()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (size_t i = 0; i < count; ++i) CPU_SET(began_[i], &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace vorn::test
