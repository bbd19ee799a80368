// Merging the documents of one project file.
//
// Several members work on one file at a time: translators assigned to work
// on a copy of their own keep private copies, everybody else works on the
// shared document. Documents are merged unit by unit, and two documents may
// cut the same source text into units differently, so units are matched by
// the stretch of source text they cover, counted in UTF-16 units from the
// start of the document (ComputeSourceOffsets), never by comparing texts.
//
// A composition takes a base document and a list of others: every unit of
// the base whose first segment has a flag of the mask is locked and copied
// as it is; every stretch of consecutive unlocked units (a run) is taken
// from the others' finished work where it covers the run exactly, the
// latest document first, and from the base elsewhere.
//
// None of these functions locks anything: the caller holds the lock of the
// documents' owner (CDataFileManager) or owns them outright. Every search
// is bounded: no recursion, memoised reachability, and a step budget per
// composition beyond which a run is simply taken from the base.

#ifndef VORN_SERVER_MODULE_TMWORKER_PROJECT_DOCUMENT_MERGE_H_
#define VORN_SERVER_MODULE_TMWORKER_PROJECT_DOCUMENT_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/module/tmworker/project/project_document.h"

namespace vorn {

// Work a single composition may do (edge visits of its searches) before it
// gives up looking for covers and takes the remaining runs from the base.
// Real documents need a few steps per unit; only a hostile upload comes
// near this.
constexpr uint64_t kMergeStepBudget = 50'000'000;

// Sets the in-memory offsets: a segment starts where the Source texts of
// the segments before it end; a unit with parts starts at its first part's
// segment and is as long as its parts together; a unit without parts is
// empty and starts where the previous unit ends. Returns the total length.
uint64_t ComputeSourceOffsets(ProjectDocument* doc);

// Appends a copy of `unit` of `source` to `target`: each part's segment is
// appended with kSegmentChanged cleared, the next Number of the target and
// `source.OwnerId` as EditorId. False (target unchanged) for a unit without
// parts or one naming a segment that is not there.
bool CopyUnit(const ProjectDocument& source, const DocUnit& unit, ProjectDocument* target);

// Copies every unit of `source` into the empty `target`, and the SyncTime
// and header words; the target's OwnerId stays as it is. False when a unit
// cannot be copied.
bool CopyDocument(const ProjectDocument& source, ProjectDocument* target);

// The difference test of a synchronisation: same numbers of units and
// segments; unit by unit the same number of parts, the first segments'
// flags equal in kSegmentStatusBits, each part's segment with the same
// Target, Source and Extra, and the same unit Text. Nothing else counts.
bool DocumentsEqual(const ProjectDocument& a, const ProjectDocument& b);

// Builds into the empty `target` the base with its unlocked runs replaced
// by the others' work (see the file comment). Units of the base whose source
// is empty take no part in the matching and are kept in place. The target
// gets the base's header words; its SyncTime and OwnerId stay 0. False when
// a unit of the base has no parts or a unit cannot be copied; `target` is
// then to be discarded.
//
// The documents' in-memory offsets are recomputed; nothing else of theirs
// changes.
bool ComposeDocument(ProjectDocument* base, ProjectDocument* target,
                     const std::vector<ProjectDocument*>& others, uint32_t mask);

// For each unit whose first segment is not reviewed and was last supplied
// by somebody other than `user_id`: every segment of the unit loses its
// target, target blocks, the bits kSegmentWithheldBits and its EditorId.
void WithholdForeignWork(ProjectDocument* doc, uint32_t user_id);

// One unit taking part in a composition.
struct UnitEntry {
  const ProjectDocument* Document = nullptr;
  const DocUnit* Unit = nullptr;
  uint64_t Start = 0;
  uint64_t End = 0;
  // The first segment has a target or kSegmentTranslated, and the document
  // is the shared one or the segment is not reviewed: reviews count only in
  // the shared document.
  bool Done = false;
};

// The index of one composition: the units of every document taken, by
// source offset. The first document added is the base; the others are
// searched for finished work in the order they were added.
//
// Not thread-safe; lives for one composition.
class MergeIndex {
 public:
  explicit MergeIndex(uint64_t step_budget = kMergeStepBudget);
  MergeIndex(const MergeIndex&) = delete;
  MergeIndex& operator=(const MergeIndex&) = delete;

  // Computes the document's offsets and records its non-empty units,
  // ordered by offset (units of one offset keep their document order).
  void AddDocument(ProjectDocument* doc);

  // Builds the map from offset to the units that start there. REQUIRES:
  // every document added.
  void BuildOffsetMap();

  // Units of any document that follow each other from `from` to `to`
  // exactly, preferring at every offset the base's own units; false when
  // there is no such chain or the budget ran out.
  bool FindChain(uint64_t from, uint64_t to, std::vector<const UnitEntry*>* out);

  // The units that replace the stretch [from, to): the first other document
  // with finished units in it contributes its first finished stretch (its
  // gaps covered the same way), and where no document has finished work the
  // chain is used. False when the stretch cannot be covered at all.
  bool FindCover(uint64_t from, uint64_t to, std::vector<const UnitEntry*>* out);

  // Appends to `target` the units [first, last] of the base, as covered by
  // FindCover, or as they are when no cover exists. False when a unit
  // cannot be copied.
  bool MergeRun(size_t first, size_t last, ProjectDocument* target);

  bool budget_exhausted() const { return budget_exhausted_; }

 private:
  struct DocEntries {
    ProjectDocument* doc = nullptr;
    std::vector<UnitEntry> entries;  // non-empty units, by Start
    // next_done[i]: the first index >= i whose entry is Done (size when none).
    std::vector<uint32_t> next_done;
    // run_end[i], for a Done entry: the last index of the stretch of Done
    // entries that follow each other from i on.
    std::vector<uint32_t> run_end;
    // max_end[k][i]: the largest End among entries [i, i + 2^k).
    std::vector<std::vector<uint64_t>> max_end;
    // first_done_from[v]: the smallest start of a Done entry of this
    // document that some chain reaches from offsets_[v] (kNoOffset: none).
    std::vector<uint64_t> first_done_from;
  };

  // Memo of one target offset: for an offset, the index (within the map's
  // group at that offset) of the first unit that leads to the target, or
  // kDead when none does.
  using ReachMemo = std::unordered_map<uint64_t, int32_t>;
  static constexpr int32_t kDead = -1;
  static constexpr uint64_t kNoOffset = ~uint64_t{0};

  struct CoverDecision;

  bool Spend(uint64_t steps);
  // The map's units that start at `offset`, as [begin, end) into offset_map_.
  std::pair<size_t, size_t> GroupAt(uint64_t offset) const;
  bool Reach(uint64_t from, uint64_t to);
  // First index >= lo of `d` whose entry ends beyond `to`.
  size_t RangeEnd(const DocEntries& d, size_t lo, uint64_t to) const;
  bool Decide(uint64_t from, uint64_t to, CoverDecision* decision);

  // Index of `offset` in offsets_, or offsets_.size() when no unit starts
  // there.
  size_t OffsetIndex(uint64_t offset) const;

  std::vector<DocEntries> docs_;
  std::vector<const UnitEntry*> offset_map_;  // every entry, by Start
  // The distinct offsets at which units start, ascending, and where each
  // one's group begins in offset_map_ (one more element: the end).
  std::vector<uint64_t> offsets_;
  std::vector<size_t> group_begin_;
  std::unordered_map<uint64_t, std::unique_ptr<ReachMemo>> memo_by_target_;
  uint64_t budget_;
  bool budget_exhausted_ = false;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_PROJECT_DOCUMENT_MERGE_H_
