#include "server/module/tmworker/project/document_merge.h"

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

bool PartsValid(const ProjectDocument& doc, const DocUnit& unit) {
  if (unit.Parts.empty()) return false;
  for (const UnitPart& part : unit.Parts) {
    if (part.Segment >= doc.Segments.size()) return false;
  }
  return true;
}

}  // namespace

uint64_t ComputeSourceOffsets(ProjectDocument* doc) {
  uint64_t offset = 0;
  for (DocSegment& segment : doc->Segments) {
    segment.SourceOffset = offset;
    segment.SourceLength = segment.Source.size();
    offset += segment.SourceLength;
  }
  uint64_t previous_end = 0;
  for (DocUnit& unit : doc->Units) {
    if (!PartsValid(*doc, unit)) {
      unit.SourceOffset = previous_end;
      unit.SourceLength = 0;
      continue;
    }
    unit.SourceOffset = doc->Segments[unit.Parts[0].Segment].SourceOffset;
    unit.SourceLength = 0;
    for (const UnitPart& part : unit.Parts) {
      unit.SourceLength += doc->Segments[part.Segment].SourceLength;
    }
    previous_end = unit.SourceOffset + unit.SourceLength;
  }
  return offset;
}

bool CopyUnit(const ProjectDocument& source, const DocUnit& unit, ProjectDocument* target) {
  if (!PartsValid(source, unit)) return false;
  DocUnit copy;
  copy.Parts.reserve(unit.Parts.size());
  for (const UnitPart& part : unit.Parts) {
    DocSegment segment = source.Segments[part.Segment];
    segment.Flags &= ~kSegmentChanged;
    segment.Number = ++target->SegmentCounter;
    segment.EditorId = source.OwnerId;
    target->Segments.push_back(std::move(segment));
    copy.Parts.push_back({part.PartWord, static_cast<uint32_t>(target->Segments.size() - 1)});
  }
  copy.Text = unit.Text;
  target->Units.push_back(std::move(copy));
  return true;
}

bool CopyDocument(const ProjectDocument& source, ProjectDocument* target) {
  for (const DocUnit& unit : source.Units) {
    if (!CopyUnit(source, unit, target)) return false;
  }
  target->SyncTime = source.SyncTime;
  target->HeaderWord1 = source.HeaderWord1;
  target->HeaderWord2 = source.HeaderWord2;
  target->HeaderWord3 = source.HeaderWord3;
  return true;
}

bool DocumentsEqual(const ProjectDocument& a, const ProjectDocument& b) {
  if (a.Units.size() != b.Units.size() || a.Segments.size() != b.Segments.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Units.size(); ++i) {
    const DocUnit& ua = a.Units[i];
    const DocUnit& ub = b.Units[i];
    if (ua.Parts.size() != ub.Parts.size()) return false;
    if (!ua.Parts.empty()) {
      if (!PartsValid(a, ua) || !PartsValid(b, ub)) return false;
      const uint32_t fa = a.Segments[ua.Parts[0].Segment].Flags;
      const uint32_t fb = b.Segments[ub.Parts[0].Segment].Flags;
      if ((fa & kSegmentStatusBits) != (fb & kSegmentStatusBits)) return false;
      for (size_t p = 0; p < ua.Parts.size(); ++p) {
        const DocSegment& sa = a.Segments[ua.Parts[p].Segment];
        const DocSegment& sb = b.Segments[ub.Parts[p].Segment];
        if (sa.Target != sb.Target || sa.Source != sb.Source || sa.Extra != sb.Extra) {
          return false;
        }
      }
    }
    if (ua.Text != ub.Text) return false;
  }
  return true;
}

void WithholdForeignWork(ProjectDocument* doc, uint32_t user_id) {
  for (const DocUnit& unit : doc->Units) {
    if (!PartsValid(*doc, unit)) continue;
    const DocSegment& first = doc->Segments[unit.Parts[0].Segment];
    if ((first.Flags & kSegmentReviewed) || first.EditorId == user_id) {
      continue;
    }
    for (const UnitPart& part : unit.Parts) {
      DocSegment& segment = doc->Segments[part.Segment];
      segment.Flags &= ~kSegmentWithheldBits;
      segment.Target.clear();
      segment.TargetBlocks.clear();
      segment.EditorId = 0;
    }
  }
}

bool ComposeDocument(ProjectDocument* base, ProjectDocument* target,
                     const std::vector<ProjectDocument*>& others, uint32_t mask) {
  if (others.empty()) return CopyDocument(*base, target);

  MergeIndex index;
  index.AddDocument(base);
  // The latest work is searched first. Copies of equal time keep the order
  // they were given in (the order of the file's copies).
  std::vector<ProjectDocument*> by_time(others);
  std::stable_sort(
      by_time.begin(), by_time.end(),
      [](const ProjectDocument* x, const ProjectDocument* y) { return x->SyncTime > y->SyncTime; });
  for (ProjectDocument* doc : by_time) index.AddDocument(doc);
  index.BuildOffsetMap();

  // A unit with an empty source covers no stretch and so could never be
  // matched; it stays where the base has it, like a locked unit.
  bool run_open = false;
  size_t run_first = 0;
  for (size_t i = 0; i < base->Units.size(); ++i) {
    const DocUnit& unit = base->Units[i];
    if (!PartsValid(*base, unit)) return false;
    const DocSegment& first = base->Segments[unit.Parts[0].Segment];
    if ((first.Flags & mask) != 0 || unit.SourceLength == 0) {
      if (run_open && !index.MergeRun(run_first, i - 1, target)) return false;
      run_open = false;
      if (!CopyUnit(*base, unit, target)) return false;
    } else if (!run_open) {
      run_open = true;
      run_first = i;
    }
  }
  if (run_open && !index.MergeRun(run_first, base->Units.size() - 1, target)) {
    return false;
  }
  target->HeaderWord1 = base->HeaderWord1;
  target->HeaderWord2 = base->HeaderWord2;
  target->HeaderWord3 = base->HeaderWord3;
  return true;
}

// ---------------------------------------------------------------------------
// MergeIndex

// How one stretch is covered: either by the chain, or by a contribution of
// entries [first, last] of one document, preceded by a gap [from, gap_end)
// and followed by a rest [rest_start, to), each covered the same way.
struct MergeIndex::CoverDecision {
  bool use_chain = false;
  uint64_t gap_end = 0;
  const DocEntries* doc = nullptr;
  size_t first = 0;
  size_t last = 0;
  uint64_t rest_start = 0;
};

MergeIndex::MergeIndex(uint64_t step_budget) : budget_(step_budget) {}

void MergeIndex::AddDocument(ProjectDocument* doc) {
  ComputeSourceOffsets(doc);
  DocEntries d;
  d.doc = doc;
  for (const DocUnit& unit : doc->Units) {
    if (unit.SourceLength == 0 || !PartsValid(*doc, unit)) continue;
    const DocSegment& first = doc->Segments[unit.Parts[0].Segment];
    UnitEntry entry;
    entry.Document = doc;
    entry.Unit = &unit;
    entry.Start = unit.SourceOffset;
    entry.End = unit.SourceOffset + unit.SourceLength;
    entry.Done = (!first.Target.empty() || (first.Flags & kSegmentTranslated)) &&
                 (doc->OwnerId == 0 || !(first.Flags & kSegmentReviewed));
    d.entries.push_back(entry);
  }
  // A client may name its segments in any order, so the units' offsets need
  // not grow with the unit order; the binary searches need them sorted.
  std::stable_sort(d.entries.begin(), d.entries.end(),
                   [](const UnitEntry& x, const UnitEntry& y) { return x.Start < y.Start; });
  const size_t n = d.entries.size();
  d.next_done.assign(n + 1, static_cast<uint32_t>(n));
  for (size_t i = n; i-- > 0;) {
    d.next_done[i] = d.entries[i].Done ? static_cast<uint32_t>(i) : d.next_done[i + 1];
  }
  d.run_end.assign(n, 0);
  for (size_t i = n; i-- > 0;) {
    const bool joins =
        i + 1 < n && d.entries[i + 1].Done && d.entries[i + 1].Start == d.entries[i].End;
    d.run_end[i] = joins ? d.run_end[i + 1] : static_cast<uint32_t>(i);
  }
  if (n > 0) {
    d.max_end.emplace_back(n);
    for (size_t i = 0; i < n; ++i) d.max_end[0][i] = d.entries[i].End;
    for (size_t k = 1; (size_t{1} << k) <= n; ++k) {
      const size_t half = size_t{1} << (k - 1);
      std::vector<uint64_t> level(n - (size_t{1} << k) + 1);
      const std::vector<uint64_t>& below = d.max_end[k - 1];
      for (size_t i = 0; i < level.size(); ++i) {
        level[i] = std::max(below[i], below[i + half]);
      }
      d.max_end.push_back(std::move(level));
    }
  }
  docs_.push_back(std::move(d));
}

void MergeIndex::BuildOffsetMap() {
  offset_map_.clear();
  for (const DocEntries& d : docs_) {
    for (const UnitEntry& entry : d.entries) offset_map_.push_back(&entry);
  }
  std::stable_sort(offset_map_.begin(), offset_map_.end(),
                   [](const UnitEntry* x, const UnitEntry* y) { return x->Start < y->Start; });
  offsets_.clear();
  group_begin_.clear();
  for (size_t i = 0; i < offset_map_.size(); ++i) {
    if (i == 0 || offset_map_[i]->Start != offset_map_[i - 1]->Start) {
      offsets_.push_back(offset_map_[i]->Start);
      group_begin_.push_back(i);
    }
  }
  group_begin_.push_back(offset_map_.size());
  memo_by_target_.clear();

  // Where each unit leads, as an index into offsets_ (none: a dead end).
  std::vector<size_t> end_index(offset_map_.size());
  for (size_t i = 0; i < offset_map_.size(); ++i) {
    end_index[i] = OffsetIndex(offset_map_[i]->End);
  }
  // For every other document, the earliest of its finished units that a
  // chain reaches from each offset: one pass from the end backwards, as
  // units only lead forwards. This answers "the first finished unit that
  // can begin a contribution" without searching for each candidate.
  const size_t count = offsets_.size();
  for (size_t k = 1; k < docs_.size(); ++k) {
    DocEntries& d = docs_[k];
    d.first_done_from.assign(count, kNoOffset);
    for (size_t v = count; v-- > 0;) {
      uint64_t best = kNoOffset;
      for (size_t i = group_begin_[v]; i < group_begin_[v + 1]; ++i) {
        const UnitEntry* entry = offset_map_[i];
        if (entry->Document == d.doc && entry->Done) {
          best = offsets_[v];
          break;
        }
        if (end_index[i] < count) {
          best = std::min(best, d.first_done_from[end_index[i]]);
        }
      }
      d.first_done_from[v] = best;
    }
  }
}

size_t MergeIndex::OffsetIndex(uint64_t offset) const {
  auto it = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
  if (it == offsets_.end() || *it != offset) return offsets_.size();
  return static_cast<size_t>(it - offsets_.begin());
}

bool MergeIndex::Spend(uint64_t steps) {
  if (budget_exhausted_) return false;
  if (budget_ < steps) {
    budget_exhausted_ = true;
    return false;
  }
  budget_ -= steps;
  return true;
}

std::pair<size_t, size_t> MergeIndex::GroupAt(uint64_t offset) const {
  const size_t v = OffsetIndex(offset);
  if (v == offsets_.size()) return {0, 0};
  return {group_begin_[v], group_begin_[v + 1]};
}

// Depth-first search from `from` over the units that start at each offset,
// in map order, with an explicit stack. Every offset whose units all fail is
// remembered as dead for this target and every offset on a found path
// remembers the unit it took, so each offset is expanded at most once per
// target however the documents overlap.
bool MergeIndex::Reach(uint64_t from, uint64_t to) {
  if (from >= to) return from == to;
  std::unique_ptr<ReachMemo>& slot = memo_by_target_[to];
  if (!slot) slot = std::make_unique<ReachMemo>();
  ReachMemo& memo = *slot;
  auto known = memo.find(from);
  if (known != memo.end()) return known->second != kDead;

  struct Frame {
    uint64_t offset;
    size_t begin;
    size_t end;
    size_t next;
  };
  std::vector<Frame> stack;
  {
    auto [b, e] = GroupAt(from);
    stack.push_back({from, b, e, b});
  }
  while (!stack.empty()) {
    bool descended = false;
    while (stack.back().next < stack.back().end) {
      if (!Spend(1)) return false;
      Frame& top = stack.back();
      const UnitEntry* entry = offset_map_[top.next++];
      const uint64_t next = entry->End;
      if (next > to) continue;
      bool leads = next == to;
      if (!leads) {
        auto it = memo.find(next);
        if (it == memo.end()) {
          auto [b, e] = GroupAt(next);
          stack.push_back({next, b, e, b});
          descended = true;
          break;
        }
        if (it->second == kDead) continue;
        leads = true;
      }
      // Every frame on the stack leads to the target through the unit it
      // took last.
      for (const Frame& f : stack) {
        memo[f.offset] = static_cast<int32_t>(f.next - 1 - f.begin);
      }
      return true;
    }
    if (!descended) {
      memo[stack.back().offset] = kDead;
      stack.pop_back();
    }
  }
  return false;
}

bool MergeIndex::FindChain(uint64_t from, uint64_t to, std::vector<const UnitEntry*>* out) {
  if (from >= to || !Reach(from, to)) return false;
  const ReachMemo& memo = *memo_by_target_[to];
  uint64_t offset = from;
  while (offset != to) {
    auto it = memo.find(offset);
    if (it == memo.end() || it->second == kDead) return false;  // not reached
    const size_t begin = GroupAt(offset).first;
    const UnitEntry* entry = offset_map_[begin + it->second];
    out->push_back(entry);
    offset = entry->End;
  }
  return true;
}

size_t MergeIndex::RangeEnd(const DocEntries& d, size_t lo, uint64_t to) const {
  const size_t n = d.entries.size();
  size_t pos = lo;
  for (size_t k = d.max_end.size(); k-- > 0;) {
    const size_t step = size_t{1} << k;
    if (pos + step <= n && d.max_end[k][pos] <= to) pos += step;
  }
  return pos;
}

bool MergeIndex::Decide(uint64_t from, uint64_t to, CoverDecision* decision) {
  const size_t v = OffsetIndex(from);
  for (size_t k = 1; k < docs_.size() && v < offsets_.size(); ++k) {
    if (!Spend(1)) return false;
    const DocEntries& d = docs_[k];
    auto start_at = [&d](uint64_t offset) {
      return static_cast<size_t>(
          std::lower_bound(d.entries.begin(), d.entries.end(), offset,
                           [](const UnitEntry& e, uint64_t o) { return e.Start < o; }) -
          d.entries.begin());
    };
    // The document's units in the stretch: from the first that starts at
    // or after `from`, up to the first that ends beyond `to`.
    const size_t lo = start_at(from);
    const size_t hi = RangeEnd(d, lo, to);
    if (lo >= hi) continue;

    // The first finished unit that can begin the contribution: at `from`,
    // or after a gap that a chain covers.
    const uint64_t start = d.first_done_from[v];
    if (start == kNoOffset) continue;
    const size_t first = d.next_done[start_at(start)];
    if (first >= hi) continue;

    const size_t last = std::min<size_t>(d.run_end[first], hi - 1);
    const uint64_t end = d.entries[last].End;
    if (end == to || Reach(end, to)) {
      decision->use_chain = false;
      decision->gap_end = d.entries[first].Start;
      decision->doc = &d;
      decision->first = first;
      decision->last = last;
      decision->rest_start = end;
      return true;
    }
    if (budget_exhausted_) return false;
  }
  decision->use_chain = true;
  return true;
}

bool MergeIndex::FindCover(uint64_t from, uint64_t to, std::vector<const UnitEntry*>* out) {
  out->clear();
  if (from >= to || !Reach(from, to)) return false;

  // Each stretch is covered by a gap, a contribution and a rest; the gap
  // and the rest are stretches again. They are expanded from an explicit
  // stack, the gap first, so the output comes in source order.
  struct Task {
    bool emit;
    uint64_t from;
    uint64_t to;
    const DocEntries* doc;
    size_t first;
    size_t last;
  };
  std::vector<Task> tasks;
  tasks.push_back({false, from, to, nullptr, 0, 0});
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    if (task.emit) {
      for (size_t i = task.first; i <= task.last; ++i) {
        out->push_back(&task.doc->entries[i]);
      }
      continue;
    }
    CoverDecision decision;
    if (!Decide(task.from, task.to, &decision)) return false;
    if (decision.use_chain) {
      if (!FindChain(task.from, task.to, out)) return false;
      continue;
    }
    if (decision.rest_start < task.to) {
      tasks.push_back({false, decision.rest_start, task.to, nullptr, 0, 0});
    }
    tasks.push_back({true, 0, 0, decision.doc, decision.first, decision.last});
    if (decision.gap_end > task.from) {
      tasks.push_back({false, task.from, decision.gap_end, nullptr, 0, 0});
    }
  }
  return true;
}

bool MergeIndex::MergeRun(size_t first, size_t last, ProjectDocument* target) {
  const ProjectDocument& base = *docs_[0].doc;
  // A run is matched as one stretch only when its units follow each other
  // in the source; a base whose units jump around is taken as it is.
  bool contiguous = true;
  for (size_t i = first + 1; i <= last; ++i) {
    const DocUnit& previous = base.Units[i - 1];
    if (base.Units[i].SourceOffset != previous.SourceOffset + previous.SourceLength) {
      contiguous = false;
      break;
    }
  }
  const uint64_t from = base.Units[first].SourceOffset;
  const uint64_t to = base.Units[last].SourceOffset + base.Units[last].SourceLength;
  std::vector<const UnitEntry*> cover;
  if (contiguous && !budget_exhausted_ && FindCover(from, to, &cover)) {
    for (const UnitEntry* entry : cover) {
      if (!CopyUnit(*entry->Document, *entry->Unit, target)) return false;
    }
    return true;
  }
  for (size_t i = first; i <= last; ++i) {
    if (!CopyUnit(base, base.Units[i], target)) return false;
  }
  return true;
}

}  // namespace vorn
