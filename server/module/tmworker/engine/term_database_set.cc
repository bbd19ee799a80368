/*
 * Keeps term bases in a map keyed by language pair and moves them to and from the group database
 * file. The set's mutex guards the map and the trailing list; the slow work on a single store runs
 * on pointers copied out under it. Saving takes two steps: Write fills a ticket with what it
 * wrote, and CommitSave later marks just that much as saved, which is what IsModified compares
 * against.
 */
#include "server/module/tmworker/engine/term_database_set.h"

#include "platform/tick.h"
#include "server/module/tmworker/engine/store_body_format.h"
#include "shared/binary_io.h"

namespace vorn {

CTermDatabaseSet::CTermDatabaseSet(int group_number)
    : group_number_(group_number) {}

CTermDatabaseSet::~CTermDatabaseSet() { Clear(); }

// Returns null for an unknown pair; unlike Create, it adds nothing to the map.
CTermDatabase* CTermDatabaseSet::Find(uint16_t source, uint16_t target) {
  CTermDatabase* store = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stores_.find(LanguagePairKey(source, target));
    if (it != stores_.end()) store = it->second.get();
  }
  // A miss counts as an access too.
  last_access_.store(GetTickCount());
  return store;
}

CTermDatabase* CTermDatabaseSet::Create(uint16_t source, uint16_t target,
                                        bool* created) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Indexing inserts an empty slot for a new pair; it is filled before the mutex is released, so
  // no other holder of the mutex meets a null store.
  std::unique_ptr<CTermDatabase>& slot =
      stores_[LanguagePairKey(source, target)];
  if (created != nullptr) *created = slot == nullptr;
  if (slot == nullptr) {
    slot = std::make_unique<CTermDatabase>();
    slot->SetLanguages(source, target);
  }
  return slot.get();
}

size_t CTermDatabaseSet::GetStatistics(uint32_t owner,
                                       std::vector<StoreStatistics>* rows,
                                       uint32_t lock_timeout_ms) {
  rows->clear();
  std::vector<CTermDatabase*> stores;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, store] : stores_) {
      StoreStatistics row;
      row.pair_key = key;
      rows->push_back(row);
      stores.push_back(store.get());
    }
  }
  // Rows and stores were filled in one pass, so index i means the same pair in both. Counting may
  // wait for a store's lock, hence outside the set's mutex.
  for (size_t i = 0; i < stores.size(); ++i) {
    stores[i]->CountRecords(owner, &(*rows)[i].confirmed,
                            &(*rows)[i].unconfirmed, lock_timeout_ms);
  }
  return rows->size();
}

bool CTermDatabaseSet::IsModified() {
  if (generation_.load() != saved_generation_.load()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, store] : stores_) {
    if (store->IsModified()) return true;
  }
  return false;
}

void CTermDatabaseSet::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  stores_.clear();
  trailing_list_.clear();
}

size_t CTermDatabaseSet::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stores_.size();
}

bool CTermDatabaseSet::Write(BinaryFileWriter& out, SaveTicket* ticket,
                             uint32_t lock_timeout_ms) {
  // Read before the stores are listed: a generation raised during the write stays ahead of the
  // ticket's, and the set still counts as modified after CommitSave.
  ticket->generation = generation_.load();
  ticket->stores.clear();
  std::vector<std::pair<uint32_t, CTermDatabase*>> stores;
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
    // Held for one store at a time, until its body is written and its covered value taken.
    CSharedLockGuard guard(store->lock());
    if (!guard.Lock(lock_timeout_ms)) return false;
    uint64_t covered = 0;
    if (!out.WriteInt32(kTagDict) || !store->Write(out, &covered)) {
      return false;
    }
    ticket->stores.emplace_back(store, covered);
  }
  // Key 0 ends the stores; Read stops at it.
  return out.WriteInt32(0) && out.WriteStringList(trailing);
}

void CTermDatabaseSet::CommitSave(const SaveTicket& ticket) {
  for (const auto& [store, covered] : ticket.stores) store->MarkSaved(covered);
  uint64_t saved = saved_generation_.load();
  // The saved generation only moves forward: with 7 saved, a ticket of 5 changes nothing. A failed
  // exchange reloads `saved`, and the test runs again.
  while (ticket.generation > saved &&
         !saved_generation_.compare_exchange_weak(saved, ticket.generation)) {
  }
}

// Adds to the stores present, replacing one of the same pair. On failure, stores already read stay
// in the set.
bool CTermDatabaseSet::Read(BinaryReader& in) {
  for (;;) {
    uint32_t key = 0;
    if (!in.ReadInt32(&key)) return false;
    if (key == 0) break;
    auto store = std::make_unique<CTermDatabase>();
    if (!store->Read(in)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A term base whose last record was removed does not survive a load.
    if (store->RecordCount() == 0) continue;
    // The key holds the source in its upper 16 bits and the target in its lower: 0x04090407 gives
    // 0x0409 and 0x0407.
    store->SetLanguages(static_cast<uint16_t>(key >> 16),
                        static_cast<uint16_t>(key & 0xFFFF));
    stores_[key] = std::move(store);
  }
  std::vector<std::u16string> trailing;
  if (!in.ReadStringList(&trailing)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  trailing_list_ = std::move(trailing);
  return true;
}

}  // namespace vorn
