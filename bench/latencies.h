// Helpers the search benchmarks share: per-iteration latencies reported as
// p50 and p99 counters, and UTF-8 copies of generated query texts.

#ifndef VORN_BENCH_LATENCIES_H_
#define VORN_BENCH_LATENCIES_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/utf.h"

namespace vorn::bench {

inline std::vector<std::string> Utf8(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  for (const std::u16string& text : texts) out.push_back(Utf16ToUtf8(text));
  return out;
}

// Collects one latency per iteration (as the manual iteration time) and
// reports p50 and p99 in milliseconds.
class CLatencies {
 public:
  // Returns the time taken in milliseconds.
  template <typename Work>
  double Time(benchmark::State& state, Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples_.push_back(seconds * 1000);
    return seconds * 1000;
  }
  void Report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    state.counters["p50_ms"] = samples_[samples_.size() / 2];
    state.counters["p99_ms"] = samples_[std::min(samples_.size() - 1, samples_.size() * 99 / 100)];
  }

 private:
  std::vector<double> samples_;
};

}  // namespace vorn::bench

#endif  // VORN_BENCH_LATENCIES_H_
