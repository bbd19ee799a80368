// CTMSearchIndex: word postings of one side of a memory, so that a fuzzy
// search meets only the records that can pass its word filter and reach
// its threshold, best bound first.
//
// The postings list, for every dictionary id but the commonest, each
// record once per class-0 occurrence of the id on the side (the commonest
// words' records are in their bit sets alone, below; each entry holds the record's class,
// its class-0 count and for short records a step of its classed tokens,
// above its position: a word's entries ascend, class by class), and keep
// each record's id, length and class-0 count. For a prepared query the
// engine bounds a record's score from its length, its class-0 count and h,
// the number of its class-0 ids that distinct query positions can match
// (CTMSearchEngine::ScoreBound). Per record shape (length, class-0 count)
// present, the least h with which a record of that shape passes the
// filter's counts and reaches the threshold is its need (at least 1 when
// the filter wants a shared word: the word table's words are class-0
// positions' words). For a split t, a record whose shape needs t or
// more holds at least one of the query's (A - t + 1) rarest word occurrences
// (A: the query's known class-0 positions), so only those words' postings
// must be walked; t is the least need above 0, and records of shapes that
// need no shared word at all are taken from the shape's own list. Per
// class, the least need of its shapes tells how far into those words its
// records are met: an opening word past the class's share is not walked
// over them (its occurrences count as not walked there), which it tells from
// its entries alone. Words that are not frequent are walked too, and
// frequent ones, so that the counts rule more records out: through bit sets
// of the records holding them 1, 2, 3 and 4 or more times (a read per record
// left); words walked after those that must be walked only add to records
// already met. When the words that must be walked are frequent (their
// postings would meet most records), the frequent words' matches are instead
// summed from those bit sets 64 records at a time, the other words' postings
// are walked, and a record is met when one of the latter holds it or when
// the sum reaches the least need of its shape (the few records of shapes
// that need less than a chosen level taken from their shapes' lists). Each
// record met is bounded first with what the walked lists give (the
// occurrences not walked counted as matched) and with the classed tokens its
// summary of them allows (per record, a bit for each classed id it holds),
// and held against the word filter, whose hits are at most those matches
// plus the record's repeated words (its summary counts them up to 2);
// then, highest such bound first, it is checked exactly on its ids (the
// bound with the longest common subsequence, and the word filter) only while
// that bound still reaches what the search wants (VisitCandidates: its 100th
// best score, and at that score a position before the 100th best's), so that
// the cut by the best matches also spares the checks.
//
// Edits: the memory lists the records whose ids changed or that went since
// its layout began (CTMDatabase::changed_record_ids); records appended
// since the postings were built lie after their last id. A search skips
// the listed records in the postings and checks the listed ones that still
// exist, and the appended ones, directly. So a query right after an edit
// costs what a quiet one costs plus the few records edited since; the
// postings are rebuilt (on the query that finds them) once more than
// max(2048, records / 64) records are to be checked that way, or when the
// memory began a new layout (emptied, renumbered, or too many edits).
//
// Before the postings exist: when a build ahead is expected (ExpectBuild)
// or another thread builds, a search does not wait for it (the builder may
// itself wait for a writer that waits for the search's hold) but reads
// every record once, bounds each from its shape and the query words it
// holds, and checks the same records exactly in the same order of bounds:
// the same answers, at the cost of a pass over the memory.
//
// The code, a concept a unit: the postings' layout and the helpers that
// read their bits in tm_search_index_postings.h, their builder in
// tm_search_index_builder.cc, their sections of the index file in
// tm_search_index_file.cc, and the walk of one search, its phases listed in
// the order they run, in tm_search_index_walk.h (the dense walk and the
// walk without postings in units of their own). This file's unit holds
// which postings a search reads and when they are built.
//
// Thread-safe: Candidates may run on several threads at once, each under
// the memory's shared lock (so the memory does not change meanwhile); the
// postings are shared read-only and replaced under the index's mutex.
// Locks: a search holds the memory's lock and then only tries build_mutex_
// (never waits for it); BuildAhead holds build_mutex_ and then takes the
// memory's lock behind waiting writers; mutex_ is taken last, briefly.
// Under its hold a search may wait for promised postings (PromisePostings,
// postings_promise.h), whose read takes no lock; BuildAhead waits for them
// with no hold.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "server/module/tmworker/engine/postings_promise.h"

namespace vorn {

class CIndexFileReader;
class CIndexFileWriter;
class CTMDatabase;
class CTMSearchEngine;
struct MemoryIndexState;

class CTMSearchIndex {
 public:
  CTMSearchIndex() = default;
  CTMSearchIndex(const CTMSearchIndex&) = delete;
  CTMSearchIndex& operator=(const CTMSearchIndex&) = delete;

  // A record position with an upper bound of its score.
  struct Candidate {
    uint32_t index = 0;
    uint32_t bound = 0;
  };

  // Fills `candidates` with every record of the side (`reversed`: the
  // target side) whose ids pass the word filter of the prepared `engine`
  // and whose score bound reaches `min_score`, highest bound first and
  // ascending position among equal bounds; returns true. Returns false
  // when the bounds do not hold (the engine's positions have further
  // forms): the caller then scans every record.
  // REQUIRES: the memory's shared lock held; the engine's text and
  // positions prepared (false otherwise); min_score > 0.
  bool Candidates(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
                  uint32_t min_score, std::vector<Candidate>* candidates);

  // What a visitor still wants: a record whose bound is above `bound`, or
  // equal to it at a position below `below`. Searches rank equal scores by
  // position, so once they hold enough matches of their least score a
  // record that could at best tie it at a later position cannot enter.
  struct Wanted {
    uint32_t bound = 0;
    uint32_t below = std::numeric_limits<uint32_t>::max();

    bool Admits(uint32_t candidate_bound, uint32_t index) const {
      return candidate_bound > bound || (candidate_bound == bound && index < below);
    }
    // The stricter of the two.
    static Wanted Max(const Wanted& x, const Wanted& y) {
      if (x.bound != y.bound) return x.bound > y.bound ? x : y;
      return x.below <= y.below ? x : y;
    }
  };

  // Takes a candidate and answers what it still wants; the answer never
  // admits a record that an earlier one did not.
  using CandidateVisitor = std::function<Wanted(const Candidate&)>;

  // The same records lazily: `visit` gets every record that passes the word
  // filter, whose score bound reaches `min_score` and that what `visit`
  // last answered admits, highest bound first (among equal bounds in no
  // fixed order). Records that can no longer be admitted are not checked at
  // all. False as for Candidates, before any visit.
  bool VisitCandidates(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
                       uint32_t min_score, const CandidateVisitor& visit);

  // The same positions, ascending, for a threshold of 5000.
  bool Candidates(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
                  std::vector<uint32_t>* candidates);

  // Marks the postings of the side as coming from BuildAhead: until that
  // build ends, a search that finds no postings of the memory does not
  // build them itself but checks every record unindexed (the same answers,
  // at the cost of reading each record once), so that the first requests
  // after a load are answered while the postings are built.
  void ExpectBuild();
  // Takes the mark back when the build will not come.
  void CancelExpectedBuild();

  // Builds the postings of the side now, unless current ones are held, so
  // that the first search after a load does not pay for them. Reads the
  // records a range at a time, each under its own shared hold taken
  // behind waiting writers, so that an edit waits a few milliseconds at
  // most; lays the postings out with no hold. A search meanwhile does not
  // wait for the build (see ExpectBuild). True when current postings are
  // held at the end. REQUIRES: no hold of the memory's lock on this
  // thread.
  // With `as_of`, the postings wanted are those of the records the memory
  // held at that state (HoldsRecordsOf: the first ones, while stores
  // append others), built unless held: what the index file wants after a
  // save. False, with nothing built, when those records changed since.
  bool BuildAhead(CTMDatabase& memory, bool reversed, const std::atomic<bool>& stop,
                  const MemoryIndexState* as_of = nullptr);

  // How many times the postings were built (for tests).
  uint32_t build_count() const;

  // The postings of one side (their layout: tm_search_index_postings.h).
  struct Postings;

  // Writes the postings held now for the index file (index_file.h), when
  // they were built at `state` exactly: the records of the group file
  // that the file is written for. False (nothing written) otherwise.
  // Layout: u32 dictionary size, u32 record count, then the arrays
  // offsets, entries (with each record's class above its position;
  // packed, as postings_file_packing.h says: an array of u64 group
  // starts, then one of the packed bytes), summaries, shapes, shape_of, shape_of16,
  // shape_offsets, shape_members, frequent_words, frequent_most, and
  // 2 * frequent_words arrays of presence, then as many of presence_more,
  // then frequent_entries, frequent_last_class, beyond_offsets, beyond_positions and
  // beyond_counts (the commonest words' entries are not held: their
  // offsets give them none).
  // Needs no hold: the postings never change once published.
  bool HasPostingsAt(const CTMDatabase& memory, bool reversed, const MemoryIndexState& state) const;
  bool WritePostings(const CTMDatabase& memory, bool reversed, const MemoryIndexState& state,
                     CIndexFileWriter* out) const;

  // Reads what WritePostings wrote for the side of `memory` as it is now;
  // null when anything does not fit the memory's record count and
  // dictionary size (every size, offset and position is checked, so that
  // no search reads out of range). REQUIRES: a hold of the memory's lock.
  static std::shared_ptr<Postings> ReadPostings(const CTMDatabase& memory, bool reversed,
                                                CIndexFileReader* in);
  // The same before the memory is read, for a side of `count` records and
  // `words` dictionary words whose record ids are `ids` (none: 1..count),
  // as the index file says the memory will be; the caller checks that it
  // is before AdoptPostings. `beside_requests`: on one thread, as the
  // requests are answered meanwhile.
  static std::shared_ptr<Postings> ReadPostingsAhead(uint32_t count, uint32_t words,
                                                     std::vector<uint32_t> ids, bool reversed,
                                                     CIndexFileReader* in,
                                                     bool beside_requests = false);
  // Steps over what WritePostings wrote, checking only that the bytes
  // hold it: where the next part of the file begins, so that the parts
  // can be read at once.
  static bool SkipPostings(CIndexFileReader* in);
  // Makes postings from ReadPostings the current ones, as built at the
  // memory's state now (edits after are followed as after a build); no
  // build is counted. REQUIRES: a hold of the memory's lock.
  void AdoptPostings(const CTMDatabase& memory, std::shared_ptr<Postings> postings);
  // The same for postings still to be read (a deferred read, run by the
  // first thread that waits for it), taken at the memory's state now once
  // read: BuildAhead of the side waits for that read (which takes no lock)
  // instead of building; so does the first search when no build ahead is
  // expected (ExpectBuild), and otherwise the first search checks every
  // record unindexed and the later ones wait for the read. A read that
  // failed (null), or a memory that began a new layout meanwhile, leaves
  // the side as it was before the promise.
  // REQUIRES: a hold of the memory's lock.
  void PromisePostings(const CTMDatabase& memory,
                       std::shared_future<std::shared_ptr<Postings>> postings);

  // The bytes the postings held now take, array by array, so that a
  // benchmark can tell where a worker's memory goes; zeros when none are
  // held.
  struct PostingsBytes {
    size_t entries = 0;       // entries, and the word offsets into them
    size_t ids = 0;           // a record id per position
    size_t summaries = 0;     // the summaries and their packed repeats
    size_t shapes = 0;        // shapes, shape_of(16), shape_offsets, members
    size_t presence = 0;      // the frequent words' bit sets
    size_t class_starts = 0;  // the class runs of long words
    size_t Total() const { return entries + ids + summaries + shapes + presence + class_starts; }
  };
  PostingsBytes postings_bytes() const;

  // What the last VisitCandidates on the calling thread did, so that a
  // benchmark can tell where a slow query spends its time.
  struct WalkCounts {
    uint64_t entries = 0;  // postings entries walked
    uint32_t words = 0;    // query words whose postings were walked
    uint32_t met = 0;      // records met in the postings
    uint32_t left = 0;     // records whose cheap bound reaches min_score
    uint32_t checked = 0;  // records checked exactly
    uint32_t visited = 0;  // records given to the visitor
  };
  static const WalkCounts& last_counts();

  // Readies a walk's scratch for a side of `count` records, off the first
  // query's path: called where postings are read or built, on the thread
  // that does so.
  static void PrepareWalks(uint32_t count);

 private:
  struct Delta;
  class Builder;  // the postings of one side, read in ranges
  class Walk;     // one VisitCandidates call, a method per phase

  // The current postings of the side and what the edits since ask of a
  // search; builds them when none are held, unless another build is under
  // way or expected: then null.
  std::shared_ptr<const Postings> Get(const CTMDatabase& memory, bool reversed,
                                      std::shared_ptr<const Delta>* delta);
  static std::shared_ptr<const Postings> Build(const CTMDatabase& memory, bool reversed);
  static std::shared_ptr<const Delta> MakeDelta(const CTMDatabase& memory,
                                                const Postings& postings);
  using Promise = CPostingsPromise<Postings>;
  // The promise of postings of the memory as it is now, if any (null
  // without taking mutex_ when nothing is promised); drops one for another
  // memory or layout unread. REQUIRES: a hold of the memory's lock.
  Promise::Handle PromiseFor(const CTMDatabase& memory);
  // Takes the promised postings when there are any, waiting for their
  // read, or without `wait` only when it is done. REQUIRES: a hold of the
  // memory's lock.
  void KeepPromise(const CTMDatabase& memory, bool wait = true);
  // Makes `postings` the current ones. REQUIRES: a hold of the memory's
  // lock; build_mutex_ held.
  void Publish(const CTMDatabase& memory, std::shared_ptr<const Postings> postings,
               std::shared_ptr<const Delta>* delta);

  mutable std::mutex mutex_;  // guards the members below
  std::shared_ptr<const Postings> postings_;
  std::shared_ptr<const Delta> delta_;
  uint32_t builds_ = 0;
  Promise promise_;
  std::mutex build_mutex_;                   // one build at a time
  std::atomic<bool> build_expected_{false};  // see ExpectBuild
  // Set by the first search that went on without promised postings (Get).
  std::atomic<bool> searched_unread_{false};
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_H_
