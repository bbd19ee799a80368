// What the memory edits (tm_edit_requests.h) and the term-base edits
// (term_edit_requests.h) share: reading the request's language pair and
// record ids, the rights rule for changing a record, confirming records,
// the batches of an upload and running an edit as a job. Templates over
// the store type (CTMDatabase, CTermDatabase) and its set; how a pair is
// encoded, found and stored stays with each kind of store.
//
// Thread-safe as the edits that use it: every change is made under the
// store's exclusive lock, its stamp taken after the lock is held.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_EDIT_RULES_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_EDIT_RULES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/link/job_context.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/memory/edit_answer.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/group_change_saver.h"
#include "shared/read_write_lock.h"

namespace vorn {

// An edit's answer of plain text.
inline EditAnswer Answer(const char* text) { return std::string(text); }

// A record's note as the stores take it: none when it is empty.
inline const std::u16string* NoteOrNone(const std::u16string& note) {
  return note.empty() ? nullptr : &note;
}

// The store and update requests: the language pair into *sl, *tl and both
// texts present. Returns nothing when the request is malformed (error
// reply), the bad-language refusal, or an empty text when it can go on.
inline EditAnswer ReadEditLanguages(const CRequestParameters& params, uint16_t* sl, uint16_t* tl) {
  if (!params.HasLanguages()) return std::nullopt;
  if (!params.Languages(sl, tl)) return std::string(kReplyBadLanguage);
  if (!params.Has("src") || !params.Has("tar")) return std::nullopt;
  return std::string();
}

// The confirm and remove requests: the "record" ids (at least one) and the
// language pair. False for the error reply.
inline bool ReadRecordRequest(const CRequestParameters& params, std::set<uint32_t>* ids,
                              uint16_t* sl, uint16_t* tl) {
  if (!params.HasAny()) return false;
  *ids = params.RecordIds("record");
  if (ids->empty()) return false;
  return params.Languages(sl, tl);
}

// Without a role the requester changes or removes only their own
// unconfirmed records.
template <typename Record>
bool MayChangeRecord(int32_t role, uint32_t user, const Record& record) {
  return role != 0 || (!record.IsConfirmed() && record.owner == user);
}

// Confirms the records `ids` of `store` (nothing for the error reply when
// there is no store or its lock is not had).
template <typename Store>
EditAnswer ConfirmStoreRecords(Store* store, const std::set<uint32_t>& ids,
                               uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  if (store == nullptr) return std::nullopt;
  CExclusiveLockGuard guard(store->lock());
  if (!guard.Lock(lock_timeout_ms)) return std::nullopt;
  store->ConfirmRecords(TakeEditStamp(edit), ids);
  return std::string(kReplyDone);
}

// Calls store_entry(i, stamp) for the entries 0..count-1, `batch` of them
// (each batch stamped through `edit`, which journals the request once)
// under one hold of the store's exclusive lock, so that searches can run
// between batches. A batch whose lock times out is left out and the others
// are still stored; once the store holds max_records at the start of a
// batch, the rest is not stored. False when anything was left out (the
// client then gets the error reply and learns that entries are missing).
template <typename Store, typename StoreEntry>
bool StoreInBatches(Store& store, size_t count, size_t batch, size_t max_records,
                    uint32_t lock_timeout_ms, CJournaledEdit* edit, StoreEntry store_entry) {
  bool all_stored = true;
  for (size_t begin = 0; begin < count; begin += batch) {
    const size_t end = std::min(count, begin + batch);
    CExclusiveLockGuard guard(store.lock());
    if (!guard.Lock(lock_timeout_ms)) {
      all_stored = false;
      continue;
    }
    const uint32_t stamp = TakeEditStamp(edit);
    if (store.RecordCount() >= max_records) return false;
    for (size_t i = begin; i < end; ++i) store_entry(i, stamp);
  }
  return all_stored;
}

// Runs one edit as a job of its queue: the requester is the parameter word,
// the answer goes back as the text reply. False (error reply) when the
// worker has no such set. With a journal in the context the edit is put
// into it before it changes anything (edit_journal.h); when that fails the
// edit changes nothing and answers JournalFailureAnswer. When the journal
// flushes before answering, the answer waits for the flush without
// holding the job thread, so that the next edits join the same flush.
template <typename Set>
bool RunStoreEdit(EditAnswer (*edit)(Set&, uint32_t, std::string_view, uint32_t, CJournaledEdit*),
                  Set* set, JobContext& context, MessageNodePtr& node) {
  if (set == nullptr || !node) return false;
  EditAnswer answer;
  try {
    if (context.group_database != nullptr) context.group_database->SaveIfReplaced();
    CJournaledEdit journaled(context.journal, node->type, node->param, node->payload);
    answer = edit(*set, node->param, node->payload, kStoreLockTimeoutMs, &journaled);
    // Shared, since the callback is copied; it runs once.
    auto held = std::make_shared<MessageNodePtr>(std::move(node));
    CModuleServiceInterface* service = context.service;
    journaled.WhenDurable([service, held, answer](bool flushed, const std::string& reason) {
      SendFlushedEditAnswer(service, std::move(*held), answer, flushed, reason);
    });
    return true;
  } catch (const CJournalAppendFailure& failure) {
    std::fprintf(stderr,
                 "tmworker: request type 0x%x of user %u refused: its journal "
                 "entry could not be written: %s\n",
                 node->type, node->param, failure.what());
    answer = JournalFailureAnswer(node->type);
  }
  return SendEditAnswer(context, answer, node);
}

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_EDIT_RULES_H_
