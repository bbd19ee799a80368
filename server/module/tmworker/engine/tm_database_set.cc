#include "server/module/tmworker/engine/tm_database_set.h"

#include "platform/tick.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/store_body_format.h"
#include "shared/binary_io.h"

namespace vorn {

CTMDatabaseSet::CTMDatabaseSet(int group_number)
    : group_number_(group_number) {}

CTMDatabaseSet::~CTMDatabaseSet() { Clear(); }

CTMDatabase* CTMDatabaseSet::Find(uint16_t source, uint16_t target) {
  CTMDatabase* store = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stores_.find(LanguagePairKey(source, target));
    if (it != stores_.end()) store = it->second.get();
  }
  last_access_.store(GetTickCount());
  return store;
}

CTMDatabase* CTMDatabaseSet::Create(uint16_t source, uint16_t target,
                                        bool* created) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<CTMDatabase>& slot =
      stores_[LanguagePairKey(source, target)];
  if (created != nullptr) *created = slot == nullptr;
  if (slot == nullptr) {
    slot = std::make_unique<CTMDatabase>();
    slot->SetLanguages(source, target);
  }
  return slot.get();
}

size_t CTMDatabaseSet::GetStatistics(uint32_t owner,
                                       std::vector<StoreStatistics>* rows,
                                       uint32_t lock_timeout_ms) {
  rows->clear();
  std::vector<CTMDatabase*> stores;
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
    stores[i]->CountRecords(owner, &(*rows)[i].confirmed,
                            &(*rows)[i].unconfirmed, lock_timeout_ms);
  }
  return rows->size();
}

CTMDatabase* CTMDatabaseSet::FindForPair(uint16_t source, uint16_t target,
                                         bool* reversed) {
  *reversed = false;
  if (CTMDatabase* store = Find(source, target)) return store;
  CTMDatabase* store = Find(target, source);
  if (store != nullptr) *reversed = true;
  return store;
}

void CTMDatabaseSet::InvalidatePairCaches(uint32_t pair_key) {
  uint32_t reversed_key = (pair_key << 16) | (pair_key >> 16);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stores_.find(pair_key);
  if (it == stores_.end()) it = stores_.find(reversed_key);
  if (it != stores_.end()) it->second->SetLastChangeStamp(NextRecordStamp());
}

std::vector<std::u16string> CTMDatabaseSet::mounted_paths() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mounted_paths_;
}

void CTMDatabaseSet::SetMountedPaths(std::vector<std::u16string> paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  mounted_paths_ = std::move(paths);
}

bool CTMDatabaseSet::IsModified() {
  if (generation_.load() != saved_generation_.load()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, store] : stores_) {
    if (store->IsModified()) return true;
  }
  return false;
}

void CTMDatabaseSet::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  stores_.clear();
  mounted_paths_.clear();
}

size_t CTMDatabaseSet::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stores_.size();
}

bool CTMDatabaseSet::Write(BinaryFileWriter& out, SaveTicket* ticket,
                             uint32_t lock_timeout_ms) {
  ticket->generation = generation_.load();
  ticket->stores.clear();
  std::vector<std::pair<uint32_t, CTMDatabase*>> stores;
  std::vector<std::u16string> trailing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, store] : stores_) {
      stores.emplace_back(key, store.get());
    }
    trailing = mounted_paths_;
  }
  for (const auto& [key, store] : stores) {
    if (!out.WriteInt32(key)) return false;
    CSharedLockGuard guard(store->lock());
    if (!guard.Lock(lock_timeout_ms)) return false;
    uint64_t covered = 0;
    if (!store->Write(out, &covered)) {
      return false;
    }
    ticket->stores.emplace_back(store, covered);
  }
  return out.WriteInt32(0) && out.WriteStringList(trailing);
}

void CTMDatabaseSet::CommitSave(const SaveTicket& ticket) {
  for (const auto& [store, covered] : ticket.stores) store->MarkSaved(covered);
  uint64_t saved = saved_generation_.load();
  while (ticket.generation > saved &&
         !saved_generation_.compare_exchange_weak(saved, ticket.generation)) {
  }
}

bool CTMDatabaseSet::Read(BinaryReader& in) {
  for (;;) {
    uint32_t key = 0;
    if (!in.ReadInt32(&key)) return false;
    if (key == 0) break;
    auto store = std::make_unique<CTMDatabase>();
    if (!store->Read(in)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A memory whose last record was removed does not survive a load.
    if (store->RecordCount() == 0) continue;
    store->SetLastChangeStamp(NextRecordStamp());
    store->SetLanguages(static_cast<uint16_t>(key >> 16),
                        static_cast<uint16_t>(key & 0xFFFF));
    stores_[key] = std::move(store);
  }
  std::vector<std::u16string> trailing;
  if (!in.ReadStringList(&trailing)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  mounted_paths_ = std::move(trailing);
  return true;
}

}  // namespace vorn
