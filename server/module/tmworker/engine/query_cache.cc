/*
 * Keeps a fixed number of entries in slots, dropping the one unused longest when a new text needs
 * room. Two structures share the slot numbers: index_ holds the filled slots sorted by their text
 * for binary search, and prev_/next_ link every slot, filled or not, from least (front_) to most
 * recently used (back_). The public methods take mutex_; the helpers rely on it being held.
 */
#include "server/module/tmworker/engine/query_cache.h"

#include <algorithm>

namespace vorn {
namespace {

constexpr size_t kNoSlot = static_cast<size_t>(-1);

}  // namespace

template <typename Entry>
CQueryCache<Entry>::CQueryCache()
    : entries_(kQueryCacheCapacity), prev_(kQueryCacheCapacity), next_(kQueryCacheCapacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reset();
}

template <typename Entry>
void CQueryCache<Entry>::Reset() {
  for (size_t i = 0; i < kQueryCacheCapacity; ++i) {
    prev_[i] = i == 0 ? kNoSlot : i - 1;
    next_[i] = i + 1 == kQueryCacheCapacity ? kNoSlot : i + 1;
  }
  front_ = 0;
  back_ = kQueryCacheCapacity - 1;
  index_.clear();
  index_.reserve(kQueryCacheCapacity);
}

template <typename Entry>
std::vector<size_t>::iterator CQueryCache<Entry>::LowerBound(std::string_view text) {
  // std::string_view compares bytes as unsigned char, a prefix first.
  return std::lower_bound(index_.begin(), index_.end(), text,
                          [this](size_t slot, std::string_view value) {
                            return std::string_view(entries_[slot].text) < value;
                          });
}

template <typename Entry>
void CQueryCache<Entry>::MoveToBack(size_t slot) {
  if (slot == back_) return;
  // Unlink.
  if (prev_[slot] == kNoSlot) {
    front_ = next_[slot];
  } else {
    next_[prev_[slot]] = next_[slot];
  }
  // The slot is not back_ here, so next_[slot] is a real slot and never kNoSlot.
  prev_[next_[slot]] = prev_[slot];
  // Append.
  prev_[slot] = back_;
  next_[slot] = kNoSlot;
  next_[back_] = slot;
  back_ = slot;
}

template <typename Entry>
Entry* CQueryCache<Entry>::Find(std::string_view text) {
  auto it = LowerBound(text);
  if (it == index_.end() || entries_[*it].text != text) return nullptr;
  MoveToBack(*it);
  return &entries_[*it];
}

template <typename Entry>
bool CQueryCache<Entry>::Lookup(std::string_view text, Entry* out) {
  {
    // The entry is copied under the lock, since a later Insert may reuse its slot.
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = Find(text);
    if (entry == nullptr) return false;
    *out = *entry;
  }
  out->text.assign(text);
  return true;
}

template <typename Entry>
void CQueryCache<Entry>::Insert(const Entry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Entry* held = Find(entry.text)) {
    *held = entry;
    return;
  }
  // After Reset the slots fill as 0, 1, 2 and so on, each moving to the back.
  const size_t slot = front_;
  auto held = std::find(index_.begin(), index_.end(), slot);
  // Must come before the slot's text changes: a stale slot number would leave index_ unsorted and
  // break LowerBound.
  if (held != index_.end()) index_.erase(held);
  entries_[slot] = entry;
  MoveToBack(slot);
  index_.insert(LowerBound(entries_[slot].text), slot);
}

template <typename Entry>
void CQueryCache<Entry>::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots keep their old contents and order, but Find reaches entries only through index_.
  index_.clear();
}

template <typename Entry>
size_t CQueryCache<Entry>::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.size();
}

template class CQueryCache<QueryCacheEntry>;

}  // namespace vorn
