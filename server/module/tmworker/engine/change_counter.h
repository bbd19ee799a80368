// CChangeCounter: whether something changed that no completed save covers.
//
// A save reads changes() before it writes (the changes its file will
// hold) and calls MarkSaved with that number once the file is safely in
// place. A change made while the save runs counts beyond what it covered,
// so the end of that save never clears it; a save that fails never calls
// MarkSaved, so its changes stay for the next one.
//
// Thread-safe (atomics): changes are counted under the owner's lock, but
// the autosave thread and the statistics read the counter without it.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_CHANGE_COUNTER_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_CHANGE_COUNTER_H_

#include <atomic>
#include <cstdint>

namespace vorn {

class CChangeCounter {
 public:
  void MarkChanged() { changes_.fetch_add(1); }
  uint64_t changes() const { return changes_.load(); }
  bool IsModified() const { return changes_.load() != saved_.load(); }

  // A completed save covered the first `covered` changes. The saved count
  // never goes back (two saves may end in either order).
  void MarkSaved(uint64_t covered) {
    uint64_t saved = saved_.load();
    while (covered > saved && !saved_.compare_exchange_weak(saved, covered)) {
    }
  }

  // Nothing changed, nothing saved (a store just read from its file).
  void Reset() {
    changes_.store(0);
    saved_.store(0);
  }

 private:
  std::atomic<uint64_t> changes_{0};
  std::atomic<uint64_t> saved_{0};
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_CHANGE_COUNTER_H_
