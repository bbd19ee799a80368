// CRankedSubset: some of the entries of a list kept in the list's order
// with their ranks, so that the k-th chosen entry from the back is found in
// logarithmic time instead of by walking the list. The document store keeps
// its public documents in one, so that a page deep in the public list costs
// its rows and not the documents before it.
//
// Every entry of the list gets a place number when it is added, and a new
// one when it moves to the back: the list's order is the order of the place
// numbers. The chosen entries sit in an order-statistics tree keyed by
// place, which answers "the entry of rank k" and walks on from there.
//
// `Key` names an entry (the document id), `Item` is what the caller wants
// back (a list iterator). Not thread-safe: the owner's lock guards it.

#ifndef VORN_SERVER_STORE_RANKED_SUBSET_H_
#define VORN_SERVER_STORE_RANKED_SUBSET_H_

#include <cstdint>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <functional>
#include <unordered_map>

namespace vorn {

template <typename Key, typename Item>
class CRankedSubset {
 public:
  void Clear() {
    chosen_.clear();
    place_of_.clear();
    next_place_ = 0;
  }

  // `key` joins at the back of the list; it is in the subset when `chosen`.
  void AddAtBack(Key key, Item item, bool chosen) {
    const uint64_t place = next_place_++;
    place_of_[key] = place;
    if (chosen) chosen_.insert({place, item});
  }

  // `key` leaves the list (or is about to move: AddAtBack follows).
  void Remove(Key key) {
    auto found = place_of_.find(key);
    if (found == place_of_.end()) return;
    chosen_.erase(found->second);
    place_of_.erase(found);
  }

  // `key` stays where it is and enters or leaves the subset.
  void SetChosen(Key key, Item item, bool chosen) {
    auto found = place_of_.find(key);
    if (found == place_of_.end()) return;
    chosen_.erase(found->second);
    if (chosen) chosen_.insert({found->second, item});
  }

  size_t size() const { return chosen_.size(); }

  // Calls `visit` with the chosen items of ranks first .. end-1 counted
  // from the back of the list (0 is the newest), newest first.
  void VisitFromBack(int64_t first, int64_t end,
                     const std::function<void(const Item&)>& visit) const {
    const int64_t total = static_cast<int64_t>(chosen_.size());
    if (first < 0) first = 0;
    if (end > total) end = total;
    if (first >= end) return;
    auto it = chosen_.find_by_order(static_cast<size_t>(total - 1 - first));
    for (int64_t rank = first;; --it) {
      visit(it->second);
      if (++rank == end) break;
    }
  }

 private:
  using Tree = __gnu_pbds::tree<uint64_t, Item, std::less<uint64_t>, __gnu_pbds::rb_tree_tag,
                                __gnu_pbds::tree_order_statistics_node_update>;

  Tree chosen_;                                 // place -> item
  std::unordered_map<Key, uint64_t> place_of_;  // every entry of the list
  uint64_t next_place_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_RANKED_SUBSET_H_
