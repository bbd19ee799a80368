// Tokenising speed: TokenizeText and TextToWordIds over texts from 64 Ki to
// 1 Mi code units, for ordinary Latin and CJK text and for hostile texts
// built to make a tokenizer that removes tokens one at a time quadratic
// (one long grouped number, thousands of e-mail addresses, version numbers
// and URLs). Linear growth shows as doubling time per doubling of size, and
// as a flat time per unit (the "units/s" column); the complexity fit at the
// end of each family should read O(N).
//
//   build-text/bench/tokenize_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/module/tmworker/engine/text_tokenizer.h"
#include "server/module/tmworker/engine/word_dictionary.h"
#include "shared/char_tables.h"

namespace vorn {
namespace {

// `pattern` repeated up to `units` code units.
std::u16string Repeat(std::u16string_view pattern, size_t units) {
  std::u16string text;
  text.reserve(units + pattern.size());
  while (text.size() < units) text += pattern;
  text.resize(units);
  return text;
}

std::u16string LatinText(size_t units) {
  return Repeat(
      u"The quick brown fox, 3.14 times faster than MP3 players, jumps over "
      u"the lazy dog at http://www.example.com/index.html (see caf\x00E9 "
      u"notes; 1,000,000 visitors).\r\n",
      units);
}

std::u16string CjkText(size_t units) {
  return Repeat(
      u"\x7FFB\x8BD1\x8BB0\x5FC6\x5E93\x4FDD\x5B58\x53E5\x5B50\x5BF9\xFF0C"
      u"\x6BCF\x4E2A\x9879\x76EE\x6709\x81EA\x5DF1\x7684\x672F\x8BED\x5E93"
      u"\x3002\x3053\x308C\x306F\x30C6\x30B9\x30C8\x3067\x3059\xD840\xDC0B"
      u"\x3001",
      units);
}

std::u16string GroupedNumber(size_t units) { return u"1" + Repeat(u",000", units - 1); }
std::u16string Mails(size_t units) { return Repeat(u"a@b.c ", units); }
std::u16string Versions(size_t units) { return Repeat(u"1.2.", units); }
std::u16string Urls(size_t units) { return Repeat(u"http://a.b.c.d/e.f?g=h ", units); }
std::u16string Dots(size_t units) { return Repeat(u"a.", units); }

using TextMaker = std::u16string (*)(size_t);

void BM_Tokenize(benchmark::State& state, TextMaker make) {
  InitAllCharTables();
  const std::u16string text = make(static_cast<size_t>(state.range(0)));
  std::vector<TextToken> tokens;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TokenizeText(text, &tokens));
  }
  state.SetComplexityN(state.range(0));
  state.counters["units/s"] = benchmark::Counter(static_cast<double>(text.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tokens"] = static_cast<double>(tokens.size());
}

void BM_TextToWordIds(benchmark::State& state, TextMaker make) {
  InitAllCharTables();
  const std::u16string text = make(static_cast<size_t>(state.range(0)));
  std::vector<TokenId> ids;
  for (auto _ : state) {
    // A fresh dictionary each time, as a search does.
    CWordDictionary dict;
    benchmark::DoNotOptimize(TextToWordIds(text, &dict, &ids));
  }
  state.SetComplexityN(state.range(0));
  state.counters["units/s"] = benchmark::Counter(static_cast<double>(text.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int64_t kMinUnits = 64 << 10;
constexpr int64_t kMaxUnits = 1 << 20;

#define VORN_TOKENIZE_BENCH(name, maker)      \
  BENCHMARK_CAPTURE(BM_Tokenize, name, maker) \
      ->RangeMultiplier(2)                    \
      ->Range(kMinUnits, kMaxUnits)           \
      ->Unit(benchmark::kMillisecond)         \
      ->Complexity(benchmark::oN)

VORN_TOKENIZE_BENCH(latin, LatinText);
VORN_TOKENIZE_BENCH(cjk, CjkText);
VORN_TOKENIZE_BENCH(grouped_number, GroupedNumber);
VORN_TOKENIZE_BENCH(mails, Mails);
VORN_TOKENIZE_BENCH(versions, Versions);
VORN_TOKENIZE_BENCH(urls, Urls);
VORN_TOKENIZE_BENCH(dots, Dots);

#define VORN_WORD_IDS_BENCH(name, maker)           \
  BENCHMARK_CAPTURE(BM_TextToWordIds, name, maker) \
      ->RangeMultiplier(2)                         \
      ->Range(kMinUnits, kMaxUnits)                \
      ->Unit(benchmark::kMillisecond)              \
      ->Complexity(benchmark::oN)

VORN_WORD_IDS_BENCH(latin, LatinText);
VORN_WORD_IDS_BENCH(cjk, CjkText);
VORN_WORD_IDS_BENCH(grouped_number, GroupedNumber);
VORN_WORD_IDS_BENCH(mails, Mails);
VORN_WORD_IDS_BENCH(versions, Versions);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
