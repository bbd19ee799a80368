// Merging project documents of 20,000 units: a realistic file with three
// translators' copies, and a hostile one built to make a naive search loop,
// recurse or search for ever (units out of order, empty sources, units at
// offsets no chain reaches, exponentially many chains of overlapping units,
// finished and unfinished units alternating).
//
//   cmake --build build --target document_merge_bench
//   build/bench/document_merge_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/module/tmworker/project/document_merge.h"
#include "server/module/tmworker/project/project_document.h"

namespace vorn {
namespace {

constexpr uint32_t kUnits = 20000;

DocSegment Segment(const std::u16string& source, const std::u16string& target, uint32_t flags) {
  DocSegment s;
  s.Source = source;
  s.Target = target;
  s.Flags = flags;
  return s;
}

void AddUnit(ProjectDocument* doc, std::vector<uint32_t> segments) {
  DocUnit unit;
  for (uint32_t s : segments) unit.Parts.push_back({0, s});
  doc->Units.push_back(unit);
}

// A document of `units` units of `width` characters each, a unit finished
// when `done(i)` holds.
template <typename Done>
ProjectDocument Plain(uint32_t units, size_t width, uint32_t owner, uint32_t sync_time, Done done) {
  ProjectDocument doc;
  doc.OwnerId = owner;
  doc.SyncTime = sync_time;
  const std::u16string text(width, u'x');
  for (uint32_t i = 0; i < units; ++i) {
    const bool finished = done(i);
    doc.Segments.push_back(Segment(text, finished ? u"T" : u"", finished ? kSegmentTranslated : 0));
    AddUnit(&doc, {i});
  }
  return doc;
}

struct Fixture {
  ProjectDocument base;
  std::vector<ProjectDocument> others;
};

Fixture Realistic() {
  Fixture f;
  f.base = Plain(kUnits, 40, 0, 0, [](uint32_t i) { return i % 10 == 0; });
  f.others.push_back(Plain(kUnits, 40, 5, 3, [](uint32_t i) { return i % 2 == 0; }));
  f.others.push_back(Plain(kUnits, 40, 6, 2, [](uint32_t i) { return i % 3 == 0; }));
  // A translator who split every unit in two halves and did the first.
  ProjectDocument split;
  split.OwnerId = 7;
  split.SyncTime = 1;
  for (uint32_t i = 0; i < kUnits; ++i) {
    split.Segments.push_back(Segment(std::u16string(20, u'x'), u"T", kSegmentTranslated));
    AddUnit(&split, {2 * i});
    split.Segments.push_back(Segment(std::u16string(20, u'x'), u"", 0));
    AddUnit(&split, {2 * i + 1});
  }
  f.others.push_back(std::move(split));
  return f;
}

Fixture Hostile() {
  Fixture f;
  // The base: units of two characters.
  f.base = Plain(kUnits, 2, 0, 0, [](uint32_t) { return false; });

  // Latest copy: one-character segments with empty ones in between; its
  // finished units all start at odd offsets (nothing from an even offset
  // reaches them), are listed back to front, and empty-source units sit
  // between them.
  ProjectDocument odd;
  odd.OwnerId = 5;
  odd.SyncTime = 4;
  for (uint32_t i = 0; i < 2 * kUnits; ++i) {
    odd.Segments.push_back(Segment(u"x", u"T", kSegmentTranslated));
    odd.Segments.push_back(Segment(u"", u"E", kSegmentTranslated));
  }
  for (uint32_t i = 0; i + 1 < kUnits; ++i) {
    AddUnit(&odd, {4 * i + 2, 4 * i + 4});  // offsets 2i+1 .. 2i+3
    AddUnit(&odd, {4 * i + 3});             // empty source
  }
  std::reverse(odd.Units.begin(), odd.Units.end());
  f.others.push_back(std::move(odd));

  // Next: overlapping units of two and four characters at every even
  // offset, none finished: exponentially many chains between any two
  // offsets.
  ProjectDocument steps;
  steps.OwnerId = 6;
  steps.SyncTime = 3;
  for (uint32_t i = 0; i < kUnits; ++i) {
    steps.Segments.push_back(Segment(u"xx", u"", 0));
  }
  for (uint32_t i = 0; i < kUnits; ++i) {
    AddUnit(&steps, {i});
    if (i + 1 < kUnits) AddUnit(&steps, {i, i + 1});
  }
  f.others.push_back(std::move(steps));

  // Last: finished and unfinished units alternating, so the cover is made
  // of 10,000 separate contributions with gaps between them.
  f.others.push_back(Plain(kUnits, 2, 7, 2, [](uint32_t i) { return i % 2 == 1; }));
  return f;
}

void RunCompose(benchmark::State& state, Fixture (*make)()) {
  Fixture f = make();
  std::vector<ProjectDocument*> others;
  for (ProjectDocument& d : f.others) others.push_back(&d);
  size_t out_units = 0;
  for (auto _ : state) {
    ProjectDocument target;
    if (!ComposeDocument(&f.base, &target, others, kSegmentReviewed)) {
      state.SkipWithError("compose failed");
      return;
    }
    out_units = target.Units.size();
    benchmark::DoNotOptimize(target);
  }
  // Whether the search stayed within its budget (1) or gave up (0).
  MergeIndex index;
  index.AddDocument(&f.base);
  for (ProjectDocument* d : others) index.AddDocument(d);
  index.BuildOffsetMap();
  ProjectDocument target;
  index.MergeRun(0, f.base.Units.size() - 1, &target);
  state.counters["units_out"] = static_cast<double>(out_units);
  state.counters["within_budget"] = index.budget_exhausted() ? 0 : 1;
}

void BM_ComposeRealistic(benchmark::State& state) { RunCompose(state, Realistic); }
void BM_ComposeHostile(benchmark::State& state) { RunCompose(state, Hostile); }

BENCHMARK(BM_ComposeRealistic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeHostile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
