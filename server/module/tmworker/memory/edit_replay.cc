/*
 * Applies journal entries to the stores at a start, and builds the entries that carry record ids
 * and stores without records into a new journal. Apply counts the outcome of ApplyOne, which picks
 * a restore step or an edit function by the entry's kind and passes on the recorded parameter and
 * stamp. Entries have to be applied in journal order, since later edits name records by the ids
 * that earlier ones set up or created. RecordIdEntries is the writing side: what it encodes is
 * what ReplayRecordIds and RestoreEmptyStore decode.
 */
#include "server/module/tmworker/memory/edit_replay.h"

#include <cstdio>
#include <vector>

#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/memory/term_edit_requests.h"
#include "server/module/tmworker/memory/term_export_import.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "shared/binary_io.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

// The replay waits longer than a request would: nothing else runs yet, so
// a lock not had means something is wrong, not busy.
constexpr uint32_t kReplayLockTimeoutMs = 60000;

// These values are the first payload byte of the record-ids and empty-store entries, so changing
// them would make existing journals restore the wrong kind of store.
constexpr uint8_t kIdsOfMemory = 0;
constexpr uint8_t kIdsOfTermBase = 1;

using MemoryEdit = EditAnswer (*)(CTMDatabaseSet&, uint32_t, std::string_view, uint32_t,
                                  CJournaledEdit*);
using TermEdit = EditAnswer (*)(CTermDatabaseSet&, uint32_t, std::string_view, uint32_t,
                                CJournaledEdit*);

// Exactly one of the two function pointers is set in each row; ApplyOne tests memory_edit to
// decide which set of stores the edit gets.
struct ReplayRow {
  uint32_t kind;
  MemoryEdit memory_edit;
  TermEdit term_edit;
};

constexpr ReplayRow kReplayRows[] = {
    {kMsgStoreTm, StoreTM, nullptr},     {kMsgUpdateTm, UpdateTM, nullptr},
    {kMsgConfirmTm, ConfirmTM, nullptr}, {kMsgRemoveTm, RemoveTM, nullptr},
    {kMsgUploadTm, UploadTM, nullptr},   {kMsgStoreMt, nullptr, StoreMT},
    {kMsgUpdateMt, nullptr, UpdateMT},   {kMsgConfirmMt, nullptr, ConfirmMT},
    {kMsgRemoveMt, nullptr, RemoveMT},   {kMsgUploadMt, nullptr, UploadMT},
};

// The runs of consecutive ids of `ids`.
void WriteIdRuns(const std::vector<uint32_t>& ids, BinaryWriter* out, uint32_t* runs) {
  *runs = 0;
  size_t i = 0;
  while (i < ids.size()) {
    // Ids 1, 2, 3, 7, 8 come out as the pairs (1, 3) and (7, 2), with `*runs` at 2.
    size_t j = i + 1;
    while (j < ids.size() && ids[j] == ids[j - 1] + 1) ++j;
    out->WriteInt32(ids[i]);
    out->WriteInt32(static_cast<uint32_t>(j - i));
    ++*runs;
    i = j;
  }
}

// Adds a record-ids entry only when the numbering a load gives would differ from the store's own.
// True without a new entry means there was nothing to fix.
template <typename Store>
bool AppendIdsOf(std::vector<JournalEntry>* entries, Store& store, uint8_t kind,
                 std::string* reason) {
  CSharedLockGuard guard(store.lock());
  if (!guard.Lock(kReplayLockTimeoutMs)) {
    *reason = "a store's lock was not had";
    return false;
  }
  // A store without records comes back whole by its own entry.
  if (store.RecordCount() == 0) return true;
  std::vector<uint32_t> ids(store.RecordCount());
  // The counter has to match as well as the ids. Ids 1, 2, 3 with next_id() at 3 need no entry,
  // but with next_id() at 5 they do, or the counter would be lost in the load.
  bool numbered = store.next_id() == ids.size();
  for (size_t i = 0; i < ids.size(); ++i) {
    ids[i] = store.Record(i).id;
    numbered = numbered && ids[i] == i + 1;
  }
  if (numbered) return true;
  // The runs go to a buffer of their own because their count precedes them in the payload and is
  // known only afterwards. Two runs make 1 + 4 + 4 + 16 = 25 bytes.
  std::string runs_bytes;
  BinaryWriter runs_out(&runs_bytes);
  uint32_t runs = 0;
  WriteIdRuns(ids, &runs_out, &runs);
  std::string payload;
  BinaryWriter out(&payload);
  out.WriteBytes(&kind, 1);
  out.WriteInt32(store.next_id());
  out.WriteInt32(runs);
  payload += runs_bytes;
  const uint32_t pair =
      (static_cast<uint32_t>(store.source_language()) << 16) | store.target_language();
  JournalEntry entry;
  // The generation stays 0 here; EncodeJournalEntry takes it as an argument of its own.
  entry.kind = kJournalRecordIds;
  entry.param = pair;
  entry.payload = std::move(payload);
  entries->push_back(std::move(entry));
  return true;
}

// The kJournalEmptyStore entry of `store` when it has no records.
template <typename Store>
bool AppendEmptyStore(std::vector<JournalEntry>* entries, Store& store, uint8_t kind,
                      std::string* reason) {
  CSharedLockGuard guard(store.lock());
  if (!guard.Lock(kReplayLockTimeoutMs)) {
    *reason = "a store's lock was not had";
    return false;
  }
  // The opposite test to the one in AppendIdsOf, so a store gets at most one of the two entries as
  // long as its record count does not change between the passes.
  if (store.RecordCount() != 0) return true;
  JournalEntry entry;
  entry.kind = kJournalEmptyStore;
  entry.param = (static_cast<uint32_t>(store.source_language()) << 16) | store.target_language();
  BinaryWriter head(&entry.payload);
  head.WriteBytes(&kind, 1);
  head.WriteInt32(store.next_id());
  // The store's body is appended straight behind the kind and next id, so those must be written
  // first. The callback refers to `entry`, which therefore may be moved away only after the flush
  // below.
  BinaryFileWriter body([&entry](const void* data, size_t size) {
    entry.payload.append(static_cast<const char*>(data), size);
    return true;
  });
  uint64_t covered = 0;
  if (!store.Write(body, &covered) || !body.Flush()) {
    *reason = "a store without records could not be written";
    return false;
  }
  entries->push_back(std::move(entry));
  return true;
}

bool ReadIds(BinaryReader& in, uint32_t runs, std::vector<uint32_t>* ids) {
  for (uint32_t r = 0; r < runs; ++r) {
    uint32_t first = 0;
    uint32_t length = 0;
    if (!in.ReadInt32(&first) || !in.ReadInt32(&length)) return false;
    // Caps the list at 2^24 = 16777216 ids, so that a bad length cannot make it grow without
    // bound. `runs` needs no cap: each run takes 8 bytes, and the reader fails once they run out.
    if (length > (1u << 24) || ids->size() + length > (1u << 24)) return false;
    for (uint32_t k = 0; k < length; ++k) ids->push_back(first + k);
  }
  return true;
}

// Sets both the ids and the counter of a store. RestoreEmptyStore calls it with an empty list to
// set the counter alone. The lock is exclusive because the store is changed, where the Append
// functions only read under a shared one.
template <typename Store>
bool RestoreIdsOf(Store* store, const std::vector<uint32_t>& ids, uint32_t next_id,
                  std::string* reason) {
  if (store == nullptr) {
    *reason = "record ids for a store that does not exist";
    return false;
  }
  CExclusiveLockGuard guard(store->lock());
  if (!guard.Lock(kReplayLockTimeoutMs)) {
    *reason = "a store's lock was not had";
    return false;
  }
  if (!store->RestoreRecordIds(ids, next_id)) {
    *reason = "record ids that do not fit the store";
    return false;
  }
  return true;
}

bool ReplayRecordIds(const JournalEntry& entry, CTermDatabaseSet* terms, CTMDatabaseSet* memories,
                     std::string* reason) {
  BinaryReader in(entry.payload);
  uint8_t kind = 0;
  uint32_t next_id = 0;
  uint32_t runs = 0;
  std::vector<uint32_t> ids;
  if (!in.ReadByte(&kind) || !in.ReadInt32(&next_id) || !in.ReadInt32(&runs) ||
      !ReadIds(in, runs, &ids)) {
    *reason = "a malformed record-ids entry";
    return false;
  }
  // The pair is 0-based here, so 0x00000001 means source 0 and target 1. ReplayCreate reads a
  // 1-based pair from the same field.
  const uint16_t source = static_cast<uint16_t>(entry.param >> 16);
  const uint16_t target = static_cast<uint16_t>(entry.param & 0xFFFF);
  if (kind == kIdsOfMemory) {
    return RestoreIdsOf(memories->Find(source, target), ids, next_id, reason);
  }
  if (kind == kIdsOfTermBase) {
    return RestoreIdsOf(terms->Find(source, target), ids, next_id, reason);
  }
  *reason = "a malformed record-ids entry";
  return false;
}

// The administration window's clearings: the clearing word is the
// parameter.
bool ReplayClear(const JournalEntry& entry, CTermDatabaseSet* terms, CTMDatabaseSet* memories) {
  // Hands the recorded stamp to the clearing.
  CJournaledEdit replayed(JournaledStamp{entry.stamp});
  const AdminResult result =
      entry.kind == kMsgFuncRemoveSentences
          ? RemoveSentences(*memories, entry.param, kReplayLockTimeoutMs, &replayed)
          : RemoveTerms(*terms, entry.param, kReplayLockTimeoutMs, &replayed);
  return result.has_value() && *result == kAdminDone;
}

bool ReplayMountedPaths(const JournalEntry& entry, CTMDatabaseSet* memories) {
  BinaryReader in(entry.payload);
  uint32_t count = 0;
  // Each path takes at least 4 bytes, so a valid count can never exceed the payload size.
  if (!in.ReadInt32(&count) || count > entry.payload.size()) return false;
  std::vector<std::u16string> paths;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!in.ReadInt32(&length) || length > entry.payload.size()) return false;
    std::u16string path;
    for (uint32_t k = 0; k < length; ++k) {
      uint16_t unit = 0;
      if (!in.ReadInt16(&unit)) return false;
      path.push_back(static_cast<char16_t>(unit));
    }
    paths.push_back(std::move(path));
  }
  // Reached only when the whole list was read; a malformed entry leaves the mounted paths as they
  // were. The new list replaces the old one and is not added to it.
  memories->SetMountedPaths(std::move(paths));
  // As a mount does: the list is saved with the group.
  memories->MarkModified();
  return true;
}

// new_tm_database / new_mt_database: the 1-based pair in the parameter.
bool ReplayCreate(const JournalEntry& entry, CTermDatabaseSet* terms, CTMDatabaseSet* memories,
                  std::string* reason) {
  const uint32_t source = entry.param >> 16;
  const uint32_t target = entry.param & 0xFFFF;
  if (!IsLanguagePair(source, target)) {
    *reason = "a new store with an invalid language pair";
    return false;
  }
  // A parameter of 0x00010002 makes the store with source 0 and target 1. The range check above
  // has to come first, as a 0 would wrap to 65535 here.
  const uint16_t s = static_cast<uint16_t>(source - 1);
  const uint16_t t = static_cast<uint16_t>(target - 1);
  const bool made = entry.kind == kMsgNewTmDatabase ? memories->Create(s, t) != nullptr
                                                    : terms->Create(s, t) != nullptr;
  if (!made) *reason = "the store could not be made";
  return made;
}

// Whether a replayed edit did what it did when it was answered: every
// answer that reports a change starts with '>'.
bool EditApplied(const EditAnswer& answer, std::string* reason) {
  if (answer.has_value() && !answer->empty() && (*answer)[0] == '>') return true;
  *reason = answer.has_value() ? "the edit was answered \"" + *answer + "\""
                               : "the edit was answered with the error reply";
  return false;
}

}  // namespace

bool CJournalReplay::Apply(const JournalEntry& entry, std::string* reason) {
  // Clears what an earlier entry may have left, so a caller can reuse one string for the whole
  // journal.
  reason->clear();
  const bool applied = ApplyOne(entry, reason);
  // The conditional picks the counter itself, so each entry raises exactly one of the two.
  ++(applied ? applied_ : refused_);
  return applied;
}

// Kinds with a payload or parameter form of their own are handled first; the table covers the
// remaining edits, which share one call shape. A kind found in neither is refused, so a new
// journaled kind needs a branch or a row here.
bool CJournalReplay::ApplyOne(const JournalEntry& entry, std::string* reason) {
  if (entry.kind == kJournalMountedPaths) {
    if (ReplayMountedPaths(entry, memories_)) return true;
    *reason = "a malformed list of mounted files";
    return false;
  }
  if (entry.kind == kJournalRecordIds) {
    return ReplayRecordIds(entry, terms_, memories_, reason);
  }
  if (entry.kind == kJournalEmptyStore) return RestoreEmptyStore(entry, reason);
  if (entry.kind == kMsgFuncRemoveSentences || entry.kind == kMsgFuncRemoveTerms) {
    if (ReplayClear(entry, terms_, memories_)) return true;
    *reason = "a clearing could not be applied";
    return false;
  }
  if (entry.kind == kMsgNewTmDatabase || entry.kind == kMsgNewMtDatabase) {
    return ReplayCreate(entry, terms_, memories_, reason);
  }
  for (const ReplayRow& row : kReplayRows) {
    if (row.kind != entry.kind) continue;
    // A fresh object for each entry, since each carries its own stamp.
    CJournaledEdit replayed(JournaledStamp{entry.stamp});
    return EditApplied(
        row.memory_edit != nullptr
            ? row.memory_edit(*memories_, entry.param, entry.payload, kReplayLockTimeoutMs,
                              &replayed)
            : row.term_edit(*terms_, entry.param, entry.payload, kReplayLockTimeoutMs, &replayed),
        reason);
  }
  *reason = "an entry of unknown kind " + std::to_string(entry.kind);
  return false;
}

bool CJournalReplay::RestoreEmptyStore(const JournalEntry& entry, std::string* reason) {
  BinaryReader in(entry.payload);
  uint8_t kind = 0;
  uint32_t next_id = 0;
  if (!in.ReadByte(&kind) || !in.ReadInt32(&next_id) ||
      (kind != kIdsOfMemory && kind != kIdsOfTermBase)) {
    *reason = "a malformed store without records";
    return false;
  }
  const uint16_t source = static_cast<uint16_t>(entry.param >> 16);
  const uint16_t target = static_cast<uint16_t>(entry.param & 0xFFFF);
  // Generic because the two sets have different types but offer the same Find and RestoreEmpty
  // calls.
  auto restore = [&](auto* set) {
    auto* store = set->Find(source, target);
    // `in` already stands behind the kind and next id, so RestoreEmpty reads from the start of the
    // store's body. When the store exists, the body is not read and only the ids step below runs.
    if (store == nullptr) store = set->RestoreEmpty(entry.param, in);
    if (store == nullptr) {
      *reason = "a malformed store without records";
      return false;
    }
    // The next id too: the records it had numbered the ones to come.
    return RestoreIdsOf(store, {}, next_id, reason);
  };
  return kind == kIdsOfMemory ? restore(memories_) : restore(terms_);
}

// The counterpart of ReplayMountedPaths. One path of 3 units takes 4 + 4 + 6 = 14 bytes. An empty
// list is just a zero count, and replaying it leaves no path mounted.
std::string EncodeMountedPaths(const std::vector<std::u16string>& paths) {
  std::string payload;
  BinaryWriter out(&payload);
  out.WriteInt32(static_cast<uint32_t>(paths.size()));
  for (const std::u16string& path : paths) {
    out.WriteInt32(static_cast<uint32_t>(path.size()));
    for (char16_t unit : path) out.WriteInt16(static_cast<uint16_t>(unit));
  }
  return payload;
}

// Each store is locked only while its own entry is built, not all of them together. On false,
// `*entries` may already hold entries of the stores before the one that failed, so it is complete
// only after true.
bool RecordIdEntries(CTermDatabaseSet* terms, CTMDatabaseSet* memories, bool empty_stores,
                     std::vector<JournalEntry>* entries, std::string* reason) {
  entries->clear();
  const auto memory_list = memories->List();
  const auto term_list = terms->List();
  for (const auto& [key, memory] : memory_list) {
    if (!AppendIdsOf(entries, *memory, kIdsOfMemory, reason)) return false;
  }
  for (const auto& [key, base] : term_list) {
    if (!AppendIdsOf(entries, *base, kIdsOfTermBase, reason)) return false;
  }
  // Without the empty stores the result holds record-ids entries alone, and none at all when each
  // store is empty or already numbered as a load would number it.
  if (!empty_stores) return true;
  // After every record-id entry: the load settles its index file at the
  // first entry of another kind.
  for (const auto& [key, memory] : memory_list) {
    if (!AppendEmptyStore(entries, *memory, kIdsOfMemory, reason)) return false;
  }
  for (const auto& [key, base] : term_list) {
    if (!AppendEmptyStore(entries, *base, kIdsOfTermBase, reason)) return false;
  }
  return true;
}

}  // namespace vorn
