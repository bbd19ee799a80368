// CTMSearchIndex: which postings a search walks and when they are built.
// The postings' layout is in tm_search_index_postings.h, their builder in
// tm_search_index_builder.cc, their sections of the index file in
// tm_search_index_file.cc and the walk in tm_search_index_walk.h.

#include "server/module/tmworker/engine/tm_search_index.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "server/module/tmworker/engine/give_way.h"
#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_engine.h"
#include "server/module/tmworker/engine/tm_search_index_builder.h"
#include "server/module/tmworker/engine/tm_search_index_postings.h"
#include "server/module/tmworker/engine/tm_search_index_walk.h"
#include "shared/read_write_lock.h"

namespace vorn {

using namespace search_index;

namespace {

// Records checked directly beyond which the postings are rebuilt.
constexpr size_t kMinDeltaBeforeRebuild = 2048;

// Records a build ahead reads in one hold of the memory's lock: a few
// milliseconds, the longest an edit waits for it.
constexpr uint32_t kBuildStepRecords = 32768;
// Builds ahead started before one reads everything in one hold (each
// earlier one spoilt by an edit in place or a removal).
constexpr int kBuildAttempts = 3;

// Held while a build lays its postings out: the layout holds its side's
// ids and whole entries at once, the largest of a build's arrays, and the
// warm-up builds both sides of a memory at once. One layout at a time
// keeps the worker's peak after a load that much lower, for a few
// hundred milliseconds more of the build on a million records.
std::mutex& LayoutMutex() {
  static std::mutex layout;
  return layout;
}

// The walks' scratches not in use, for every search index of the worker.
// A walk takes one and gives it back: a scratch outlives its query, and
// one can be prepared for a memory's size before the first query comes
// and off its path, where a scratch of each thread's own was made and
// faulted in by the first query on that thread.
class ScratchShelf {
 public:
  // The scratch put back last (the one whose pages are likeliest still in
  // the caches), or a new one.
  std::unique_ptr<VisitScratch> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<VisitScratch> scratch = std::move(free_.back());
        free_.pop_back();
        return scratch;
      }
    }
    return std::make_unique<VisitScratch>();
  }
  // Never throws: without room on the shelf the scratch is dropped.
  void PutBack(std::unique_ptr<VisitScratch> scratch) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      free_.push_back(std::move(scratch));
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<VisitScratch>> free_;
};

ScratchShelf& Shelf() {
  static ScratchShelf shelf;
  return shelf;
}

// A scratch taken from the shelf for one walk and put back after it.
class ShelvedScratch {
 public:
  ShelvedScratch() : scratch_(Shelf().Take()) {}
  ~ShelvedScratch() { Shelf().PutBack(std::move(scratch_)); }
  ShelvedScratch(const ShelvedScratch&) = delete;
  ShelvedScratch& operator=(const ShelvedScratch&) = delete;
  VisitScratch* get() { return scratch_.get(); }

 private:
  std::unique_ptr<VisitScratch> scratch_;
};

// The counts of the last walk on the calling thread.
CTMSearchIndex::WalkCounts& ThreadWalkCounts() {
  thread_local CTMSearchIndex::WalkCounts counts;
  return counts;
}

}  // namespace

const CTMSearchIndex::WalkCounts& CTMSearchIndex::last_counts() { return ThreadWalkCounts(); }

void CTMSearchIndex::PrepareWalks(uint32_t count) {
  // One at a time, so that the two sides of a memory read or built at
  // once ready one scratch, not two: a second would only stay resident.
  static std::mutex preparing;
  std::lock_guard<std::mutex> one(preparing);
  std::unique_ptr<VisitScratch> scratch = Shelf().Take();
  try {
    scratch->Prepare(count);
  } catch (const std::bad_alloc&) {
    // The first walk grows it as it goes.
  }
  Shelf().PutBack(std::move(scratch));
}

uint32_t CTMSearchIndex::build_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return builds_;
}

namespace {

template <typename T>
size_t BytesOf(const std::vector<T>& values) {
  return values.capacity() * sizeof(T);
}

}  // namespace

CTMSearchIndex::PostingsBytes CTMSearchIndex::postings_bytes() const {
  std::shared_ptr<const Postings> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held = postings_;
  }
  PostingsBytes bytes;
  if (held == nullptr) return bytes;
  const Postings& p = *held;
  bytes.entries = BytesOf(p.entries) + BytesOf(p.offsets);
  bytes.ids = BytesOf(p.ids);
  bytes.summaries = BytesOf(p.summaries) + BytesOf(p.repeats);
  bytes.shapes = BytesOf(p.shapes) + BytesOf(p.shape_of) + BytesOf(p.shape_of16) +
                 BytesOf(p.shape_offsets) + BytesOf(p.shape_members);
  bytes.presence = BytesOf(p.frequent_words) + BytesOf(p.frequent_most) + BytesOf(p.presence) +
                   BytesOf(p.presence_more);
  for (const std::vector<uint64_t>& bits : p.presence) bytes.presence += BytesOf(bits);
  for (const std::vector<uint64_t>& bits : p.presence_more) bytes.presence += BytesOf(bits);
  bytes.presence += BytesOf(p.presence_positions) + BytesOf(p.frequent_entries) +
                    BytesOf(p.frequent_last_class) + BytesOf(p.beyond_offsets) +
                    BytesOf(p.beyond_positions) + BytesOf(p.beyond_counts);
  for (const std::vector<uint32_t>& positions : p.presence_positions) {
    bytes.presence += BytesOf(positions);
  }
  bytes.class_starts = BytesOf(p.class_start_words) + BytesOf(p.class_starts);
  return bytes;
}

std::shared_ptr<const CTMSearchIndex::Delta> CTMSearchIndex::MakeDelta(const CTMDatabase& memory,
                                                                       const Postings& postings) {
  auto delta = std::make_shared<Delta>();
  const std::vector<uint32_t>& journal = memory.changed_record_ids();
  delta->journal_size = journal.size();
  delta->count = static_cast<uint32_t>(memory.RecordCount());
  delta->next_id = memory.next_id();
  delta->skipped.assign(journal.begin() + static_cast<std::ptrdiff_t>(postings.journal_size),
                        journal.end());
  std::sort(delta->skipped.begin(), delta->skipped.end());
  delta->skipped.erase(std::unique(delta->skipped.begin(), delta->skipped.end()),
                       delta->skipped.end());
  for (uint32_t id : delta->skipped) {
    if (id > postings.next_id) break;  // appended since: checked below
    const int64_t index = memory.FindRecordById(id);
    if (index >= 0) delta->checked.push_back(static_cast<uint32_t>(index));
  }
  // Records appended since the build lie at the end, after every record
  // the postings knew.
  size_t first = memory.RecordCount();
  while (first > 0 && memory.Record(first - 1).id > postings.next_id) --first;
  for (size_t i = first; i < memory.RecordCount(); ++i) {
    delta->checked.push_back(static_cast<uint32_t>(i));
  }
  return delta;
}

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Get(
    const CTMDatabase& memory, bool reversed, std::shared_ptr<const Delta>* delta) {
  // Promised postings not read yet, while the build ahead is on its way
  // (the warm-up reads them): the first search that finds them so takes
  // the road it takes without an index file, so that the file never makes
  // the first answer later; every later one waits for the read, which
  // costs less than checking every record again. With no build ahead, a
  // search reads them itself. Either waits under its hold: the caller took
  // it for the whole search and Get cannot let it go (the records it then
  // walks must be those the postings were read at); the read takes no
  // lock, and the warm-up's stops giving way behind writers while a search
  // waits (CTMDatabase::AwaitingRead), so that nothing it waits for
  // waits for this hold.
  if (promise_.pending()) {
    KeepPromise(memory, /*wait=*/!build_expected_.load() || searched_unread_.exchange(true));
  }
  const size_t journal_size = memory.changed_record_ids().size();
  const uint32_t count = static_cast<uint32_t>(memory.RecordCount());
  const uint32_t next_id = memory.next_id();
  auto usable = [&](const std::shared_ptr<const Postings>& postings) {
    return postings != nullptr && postings->memory == &memory && postings->reversed == reversed &&
           postings->generation == memory.layout_generation() &&
           postings->journal_size <= journal_size;
  };
  auto current = [&](const std::shared_ptr<const Delta>& d) {
    return d != nullptr && d->journal_size == journal_size && d->count == count &&
           d->next_id == next_id;
  };
  std::shared_ptr<const Postings> postings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    postings = postings_;
    if (usable(postings) && current(delta_)) {
      *delta = delta_;
      return postings;
    }
  }
  if (usable(postings)) {
    std::shared_ptr<const Delta> fresh = MakeDelta(memory, *postings);
    if (fresh->checked.size() + fresh->skipped.size() / 4 <=
        std::max<size_t>(kMinDeltaBeforeRebuild, count / 64)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (postings_ == postings) delta_ = fresh;
      *delta = fresh;
      return postings;
    }
  }
  // Build afresh, unless another thread builds or a build ahead is on its
  // way: then the search goes on with what it has (the postings it holds
  // with their longer delta, or none: every record checked unindexed)
  // rather than wait, since the builder may be waiting for a writer that
  // waits for this search's hold.
  std::unique_lock<std::mutex> build_lock(build_mutex_, std::try_to_lock);
  if (!build_lock.owns_lock() || build_expected_.load()) {
    if (!usable(postings)) return nullptr;
    *delta = MakeDelta(memory, *postings);
    return postings;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (usable(postings_) && postings_->journal_size == journal_size && postings_->count == count &&
        postings_->next_id == next_id && current(delta_)) {
      *delta = delta_;
      return postings_;
    }
  }
  postings = Build(memory, reversed);
  Publish(memory, postings, delta);
  return postings;
}

void CTMSearchIndex::Publish(const CTMDatabase& memory, std::shared_ptr<const Postings> postings,
                             std::shared_ptr<const Delta>* delta) {
  std::shared_ptr<const Delta> empty = MakeDelta(memory, *postings);
  std::lock_guard<std::mutex> lock(mutex_);
  postings_ = std::move(postings);
  delta_ = empty;
  ++builds_;
  *delta = std::move(empty);
}

void CTMSearchIndex::ExpectBuild() { build_expected_.store(true); }

void CTMSearchIndex::CancelExpectedBuild() { build_expected_.store(false); }

bool CTMSearchIndex::BuildAhead(CTMDatabase& memory, bool reversed, const std::atomic<bool>& stop,
                                const MemoryIndexState* as_of) {
  std::lock_guard<std::mutex> build_lock(build_mutex_);
  {
    // A walk's scratch for this many records, readied here in the
    // background rather than in the first query, and before the build: on
    // this thread's heap it then lies below the build's temporary arrays,
    // whose freed room it would otherwise keep from going back.
    CSharedLockGuard guard(memory.lock());
    if (guard.LockBehindWriters(kStoreLockTimeoutMs)) {
      const Promise::Handle promised = PromiseFor(memory);
      const uint32_t count = static_cast<uint32_t>(memory.RecordCount());
      guard.Unlock();
      PrepareWalks(count);
      // Postings promised by the index file are read with no hold, so
      // that no edit waits for the reading, and giving way as the build
      // would: the first requests take their roads without the postings
      // meanwhile (build_expected_), and the read must not take the CPU
      // from them.
      if (promised != nullptr) {
        {
          const CGivingWay giving = GivingWayBehindWriters(memory);
          promised->read.wait();
        }
        if (guard.LockBehindWriters(kStoreLockTimeoutMs)) KeepPromise(memory);
      }
    }
  }
  bool built = false;
  bool given_up = false;
  for (int attempt = 0; attempt < kBuildAttempts && !built && !given_up; ++attempt) {
    // The last attempt reads every record in one hold: edits cannot spoil
    // it, they only wait longer.
    const uint32_t step =
        attempt + 1 == kBuildAttempts ? std::numeric_limits<uint32_t>::max() : kBuildStepRecords;
    std::unique_ptr<Builder> builder;
    bool intact = true;
    while (intact && !built && !given_up) {
      if (stop.load()) {
        given_up = true;
        break;
      }
      CSharedLockGuard guard(memory.lock());
      if (!guard.LockBehindWriters(kStoreLockTimeoutMs)) {
        given_up = true;
        break;
      }
      if (builder == nullptr) {
        if (as_of != nullptr && !HoldsRecordsOf(memory, *as_of)) {
          given_up = true;
          break;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (postings_ != nullptr && postings_->memory == &memory &&
              postings_->reversed == reversed &&
              postings_->generation == memory.layout_generation() &&
              (as_of == nullptr ||
               (postings_->journal_size == as_of->journal_size &&
                postings_->count == as_of->count && postings_->next_id == as_of->next_id))) {
            built = true;  // a search built them meanwhile
            break;
          }
        }
        builder = std::make_unique<Builder>(memory, reversed, as_of);
      }
      intact = builder->Read(memory, step);
      if (!intact || !builder->done()) continue;
      guard.Unlock();
      // The layout of the postings needs no hold; handing them over does,
      // and only when the memory still has the layout they were read in.
      std::shared_ptr<const Postings> postings;
      {
        std::lock_guard<std::mutex> layout(LayoutMutex());
        postings = builder->Finish();
      }
      if (!guard.LockBehindWriters(kStoreLockTimeoutMs)) {
        given_up = true;
        break;
      }
      if (memory.layout_generation() != postings->generation) {
        intact = false;
        break;
      }
      std::shared_ptr<const Delta> delta;
      Publish(memory, std::move(postings), &delta);
      built = true;
    }
  }
  build_expected_.store(false);
  return built;
}

bool CTMSearchIndex::VisitCandidates(const CTMDatabase& memory, bool reversed,
                                     const CTMSearchEngine& engine, uint32_t min_score,
                                     const CandidateVisitor& visit) {
  if (!engine.HasScoreBounds() || min_score == 0 || engine.position_count() == 0) {
    return false;
  }
  ShelvedScratch scratch;
  WalkCounts& counts = ThreadWalkCounts();
  counts = WalkCounts{};
  std::shared_ptr<const Delta> delta;
  std::shared_ptr<const Postings> postings = Get(memory, reversed, &delta);
  if (postings == nullptr) {
    UnindexedWalk(memory, reversed, engine, min_score, scratch.get(), &counts).Run(visit);
  } else {
    Walk(memory, reversed, engine, min_score, *postings, *delta, scratch.get(), &counts).Run(visit);
  }
  return true;
}

bool CTMSearchIndex::Candidates(const CTMDatabase& memory, bool reversed,
                                const CTMSearchEngine& engine, uint32_t min_score,
                                std::vector<Candidate>* candidates) {
  candidates->clear();
  if (!VisitCandidates(memory, reversed, engine, min_score, [&](const Candidate& candidate) {
        candidates->push_back(candidate);
        return Wanted{min_score};
      })) {
    return false;
  }
  std::sort(candidates->begin(), candidates->end(), [](const Candidate& x, const Candidate& y) {
    if (x.bound != y.bound) return x.bound > y.bound;
    return x.index < y.index;
  });
  return true;
}

bool CTMSearchIndex::Candidates(const CTMDatabase& memory, bool reversed,
                                const CTMSearchEngine& engine, std::vector<uint32_t>* candidates) {
  candidates->clear();
  std::vector<Candidate> bounded;
  if (!Candidates(memory, reversed, engine, kMinFuzzyScore, &bounded)) {
    return false;
  }
  for (const Candidate& candidate : bounded) {
    candidates->push_back(candidate.index);
  }
  std::sort(candidates->begin(), candidates->end());
  return true;
}

}  // namespace vorn
