// CRowCache: the decoded texts of the rows read last, so that paging back
// and forth over a store (or answering the same search again) decodes each
// row once.
//
// A store owns one and keys its rows as it likes (a position, or a position
// and a record id, packed into 64 bits; kNoKey is never a row's key). It
// keeps kSize rows and replaces the one used least recently. Rows leave
// only through Forget and Clear: the owner calls them when a text it
// decoded changes or goes.
//
// Thread-safety: safe for concurrent callers, through its own mutex; the
// decoder runs under it, so it must not call back into the cache.
#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_ROW_CACHE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_ROW_CACHE_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorn {

class CRowCache {
 public:
  static constexpr size_t kSize = 256;  // rows kept
  static constexpr uint64_t kNoKey = ~uint64_t{0};

  CRowCache() { Reset(); }
  CRowCache(const CRowCache&) = delete;
  CRowCache& operator=(const CRowCache&) = delete;

  // Copies the texts of row `key` out; when the row is not kept,
  // `decode(source, target)` first fills the slot of the least recently
  // used one (its strings emptied, their storage kept for reuse).
  template <typename Decode>
  void Copy(uint64_t key, Decode&& decode, std::u16string* source, std::u16string* target) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The keys lie apart from the texts, in slot order: a miss, the usual
    // case of a search's rows, reads 2 KiB instead of every slot's texts.
    const auto found = std::find(keys_.begin(), keys_.end(), key);
    uint16_t slot;
    size_t position;
    if (found == keys_.end()) {
      position = kSize - 1;
      slot = order_[position];
      keys_[slot] = key;
      Texts& texts = texts_[slot];
      texts.source.clear();
      texts.target.clear();
      decode(&texts.source, &texts.target);
    } else {
      slot = static_cast<uint16_t>(found - keys_.begin());
      position =
          static_cast<size_t>(std::find(order_.begin(), order_.end(), slot) - order_.begin());
    }
    std::move_backward(order_.begin(), order_.begin() + position, order_.begin() + position + 1);
    order_[0] = slot;
    *source = texts_[slot].source;
    *target = texts_[slot].target;
  }

  // Forgets every row whose key `drop(key)` is true for (never asked of
  // kNoKey).
  template <typename Drop>
  void Forget(Drop&& drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t slot = 0; slot < kSize; ++slot) {
      if (keys_[slot] != kNoKey && drop(keys_[slot])) {
        keys_[slot] = kNoKey;
        texts_[slot] = Texts();
      }
    }
  }

  // Forgets every row and gives the texts' storage back.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    Reset();
  }

 private:
  struct Texts {
    std::u16string source;
    std::u16string target;
  };

  // REQUIRES: mutex_ held, or the object not shared yet.
  void Reset() {
    for (size_t slot = 0; slot < kSize; ++slot) {
      keys_[slot] = kNoKey;
      texts_[slot] = Texts();
      order_[slot] = static_cast<uint16_t>(slot);
    }
  }

  std::mutex mutex_;                   // guards the three arrays
  std::array<uint64_t, kSize> keys_;   // per slot: its row's key, or kNoKey
  std::array<Texts, kSize> texts_;     // per slot
  std::array<uint16_t, kSize> order_;  // the slots, most recently used first
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_ROW_CACHE_H_
