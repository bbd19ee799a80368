// Cost of one password check (crypto_pwhash_str_verify, Argon2id) for a
// range of pass counts and memory sizes, to pick the stored hash's cost:
// a login should spend about 20-50 ms on it.
//
//   build/bench/password_hash_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <string>

#include "server/store/password_hash.h"

namespace vorn {
namespace {

void BM_CheckPassword(benchmark::State& state) {
  PasswordHashCost cost{static_cast<uint64_t>(state.range(0)), static_cast<size_t>(state.range(1))
                                                                   << 20};
  SetPasswordHashCost(cost);
  std::string field = MakePasswordField("correct horse battery staple");
  if (field.empty()) {
    state.SkipWithError("hashing failed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(CheckPasswordField(field, "correct horse battery staple"));
  state.SetLabel(std::to_string(state.range(0)) + " passes, " + std::to_string(state.range(1)) +
                 " MiB");
}
BENCHMARK(BM_CheckPassword)
    ->ArgsProduct({{1, 2, 3, 4}, {16, 32, 64}})
    ->Unit(benchmark::kMillisecond);

void BM_LegacyDigestCheck(benchmark::State& state) {
  std::string field = DigestField(LegacyPasswordDigest("pw"));
  for (auto _ : state) benchmark::DoNotOptimize(CheckPasswordField(field, "pw"));
}
BENCHMARK(BM_LegacyDigestCheck);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
