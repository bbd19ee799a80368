// CPostingsPromise: the postings of one side of a memory that the index
// file is still reading, promised to the side's first search or build
// (CTMSearchIndex::PromisePostings), with the memory's state that they are
// taken at once read.
//
// Its states, and every transition between them, here and nowhere else:
//
//   none      --Promise------------------------------------> promised
//   promised  --Promise (another read)---------------------> promised (the first dropped)
//   promised  --For, the memory began a new layout or is
//               another one----------------------------------> none: dropped unread
//   promised  --Take, the read gave postings---------------> none: kept (the caller
//                                                           publishes them with the
//                                                           promise's state)
//   promised  --Take, the read failed (null)---------------> none: dropped, the side
//                                                           built as if never promised
//   (gone)    --Take, another thread took or dropped it----> (nothing: that thread did
//               first                                       the transition)
//   any       --Withdraw (postings adopted another way)----> none
//
// The read is a deferred std::shared_future: the first thread that waits
// for it runs it, every other one waits for the same result, and it takes
// no lock, so a caller may wait for it with or without a hold of the
// memory's lock (CTMSearchIndex says which of its callers does which).
//
// Locks: every method but pending() REQUIRES the owner's mutex (the
// index's mutex_, which also guards the postings the kept ones become,
// so that no thread sees the promise gone and the postings not yet there).
// pending() reads an atomic mirror without it: a side with nothing
// promised costs a search no lock.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_POSTINGS_PROMISE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_POSTINGS_PROMISE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <utility>

namespace vorn {

class CTMDatabase;

// The memory and its state that postings are stamped with when they are
// adopted or kept: the edits after it are followed as after a build.
struct AdoptedState {
  const CTMDatabase* memory = nullptr;
  uint64_t generation = 0;  // the memory's layout generation
  size_t journal_size = 0;  // its changed record ids then
  uint32_t next_id = 0;

  // Whether postings taken at this state still fit a memory at `now`.
  bool SameLayout(const AdoptedState& now) const {
    return memory == now.memory && generation == now.generation;
  }
};

template <typename Postings>
class CPostingsPromise {
 public:
  using Read = std::shared_future<std::shared_ptr<Postings>>;
  struct Promised {
    Read read;
    AdoptedState state;  // the memory's when the promise was made
  };
  using Handle = std::shared_ptr<const Promised>;

  // What Take did.
  enum class Taken { kKept, kFailedRead, kTakenElsewhere };

  bool pending() const { return pending_.load(); }

  void Promise(Read read, const AdoptedState& state) {
    promised_ = std::make_shared<const Promised>(Promised{std::move(read), state});
    pending_.store(true);
  }

  void Withdraw() {
    promised_.reset();
    pending_.store(false);
  }

  // The promise for the memory at `now`, to wait for (handle->read) and
  // then Take; null when there is none, dropping one made for another
  // memory or layout.
  Handle For(const AdoptedState& now) {
    if (promised_ == nullptr || promised_->state.SameLayout(now)) return promised_;
    Withdraw();
    return nullptr;
  }

  // Ends the promise of `handle` with `postings`, what its read gave.
  Taken Take(const Handle& handle, const std::shared_ptr<Postings>& postings) {
    if (handle == nullptr || promised_ != handle) return Taken::kTakenElsewhere;
    Withdraw();
    return postings != nullptr ? Taken::kKept : Taken::kFailedRead;
  }

 private:
  Handle promised_;
  std::atomic<bool> pending_{false};  // promised_ is set
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_POSTINGS_PROMISE_H_
