/*
 * Keeps one store per language pair in a map ordered by key, and carries the whole section between
 * that map and the group database file. The map owns the stores; callers get plain pointers that
 * they use after the mutex is released, so a wait for one store does not block lookups. Saving
 * takes two steps: Write notes in a ticket how far each store's changes were covered, and
 * CommitSave later marks just those as saved. Loading fills a private store first and publishes it
 * under the mutex once it is complete.
 */
#include "server/module/tmworker/engine/store_set.h"

#include "platform/tick.h"
#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "shared/binary_io.h"

namespace vorn {

template <typename Store>
CStoreSet<Store>::CStoreSet(int group_number) : group_number_(group_number) {}

template <typename Store>
CStoreSet<Store>::~CStoreSet() {
  Clear();
}

template <typename Store>
Store* CStoreSet<Store>::Find(uint16_t source, uint16_t target) {
  Store* store = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stores_.find(LanguagePairKey(source, target));
    if (it != stores_.end()) store = it->second.get();
  }
  // A miss counts as a use too: the tick is set whether or not a store was found.
  last_access_.store(GetTickCount());
  return store;
}

template <typename Store>
Store* CStoreSet<Store>::Create(uint16_t source, uint16_t target, bool* created) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] adds a null slot for a new pair, so null here means the store must be made. Lookup
  // and creation share one mutex hold, so two callers asking for the same new pair get the same
  // store.
  std::unique_ptr<Store>& slot = stores_[LanguagePairKey(source, target)];
  if (created != nullptr) *created = slot == nullptr;
  if (slot == nullptr) {
    slot = std::make_unique<Store>();
    slot->SetLanguages(source, target);
  }
  return slot.get();
}

template <typename Store>
size_t CStoreSet<Store>::GetStatistics(uint32_t owner, std::vector<StoreStatistics>* rows,
                                       uint32_t lock_timeout_ms) {
  rows->clear();
  std::vector<Store*> stores;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, store] : stores_) {
      StoreStatistics row;
      row.pair_key = key;
      rows->push_back(row);
      stores.push_back(store.get());
    }
  }
  for (size_t i = 0; i < stores.size(); ++i) {
    // Row i and store i were pushed together, so they belong to the same pair. The timeout applies
    // to each store in turn: three busy stores can take three timeouts.
    stores[i]->CountRecords(owner, &(*rows)[i].confirmed, &(*rows)[i].unconfirmed, lock_timeout_ms);
  }
  return rows->size();
}

template <typename Store>
bool CStoreSet<Store>::IsModified() {
  if (changes_.IsModified()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, store] : stores_) {
    if (store->IsModified()) return true;
  }
  return false;
}

template <typename Store>
void CStoreSet<Store>::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  stores_.clear();
  trailing_list_.clear();
}

template <typename Store>
Store* CStoreSet<Store>::RestoreEmpty(uint32_t key, BinaryReader& in) {
  auto store = std::make_unique<Store>();
  // Key 0 is the section's end mark, so it cannot name a store.
  if (key == 0 || !store->Read(in)) return nullptr;
  store->SetLanguages(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF));
  PrepareLoadedStore(store.get());
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Store>& slot = stores_[key];
  if (slot != nullptr) return nullptr;
  slot = std::move(store);
  return slot.get();
}

template <typename Store>
size_t CStoreSet<Store>::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stores_.size();
}

template <typename Store>
std::vector<std::pair<uint32_t, Store*>> CStoreSet<Store>::List() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<uint32_t, Store*>> stores;
  stores.reserve(stores_.size());
  for (const auto& [key, store] : stores_) stores.emplace_back(key, store.get());
  return stores;
}

template <typename Store>
std::vector<std::u16string> CStoreSet<Store>::trailing_list() {
  std::lock_guard<std::mutex> lock(mutex_);
  return trailing_list_;
}

template <typename Store>
void CStoreSet<Store>::SetTrailingList(std::vector<std::u16string> list) {
  std::lock_guard<std::mutex> lock(mutex_);
  trailing_list_ = std::move(list);
}

template <typename Store>
bool CStoreSet<Store>::Write(BinaryFileWriter& out, SaveTicket* ticket, uint32_t lock_timeout_ms) {
  // Taken before the map is copied, so a change of the set made during the write is not counted as
  // covered.
  ticket->generation = changes_.changes();
  ticket->stores.clear();
  std::vector<std::pair<uint32_t, Store*>> stores;
  std::vector<std::u16string> trailing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, store] : stores_) {
      stores.emplace_back(key, store.get());
    }
    trailing = trailing_list_;
  }
  for (const auto& [key, store] : stores) {
    if (!out.WriteInt32(key)) return false;
    // The hold lasts for one pass of the loop, so the stores are written one after another, not as
    // one common moment. A timeout leaves the key and earlier stores already in `out`; the caller
    // must discard that output.
    CSharedLockGuard guard(store->lock());
    if (!guard.Lock(lock_timeout_ms)) return false;
    uint64_t covered = 0;
    if (!store->Write(out, &covered)) return false;
    ticket->stores.emplace_back(store, covered);
  }
  return out.WriteInt32(0) && out.WriteStringList(trailing);
}

template <typename Store>
void CStoreSet<Store>::CommitSave(const SaveTicket& ticket) {
  for (const auto& [store, covered] : ticket.stores) store->MarkSaved(covered);
  changes_.MarkSaved(ticket.generation);
}

template <typename Store>
bool CStoreSet<Store>::Read(BinaryReader& in) {
  for (;;) {
    uint32_t key = 0;
    if (!in.ReadInt32(&key)) return false;
    if (key == 0) break;
    auto store = std::make_unique<Store>();
    if (!store->Read(in)) return false;
    // A store whose last record was removed does not survive a load.
    if (store->RecordCount() == 0) continue;
    // The body does not carry its languages; they come from the key, e.g. 0x00010003 is source 1,
    // target 3.
    store->SetLanguages(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF));
    PrepareLoadedStore(store.get());
    std::lock_guard<std::mutex> lock(mutex_);
    stores_[key] = std::move(store);
  }
  std::vector<std::u16string> trailing;
  if (!in.ReadStringList(&trailing)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  trailing_list_ = std::move(trailing);
  return true;
}

// The member bodies are visible only here, and the header declares these two instantiations
// extern; a further kind of store needs its own line in both places.
template class CStoreSet<CTMDatabase>;
template class CStoreSet<CTermDatabase>;

}  // namespace vorn
