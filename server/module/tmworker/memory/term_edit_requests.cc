/*
 * Carries out the store, update, confirm, remove and upload requests on the term base of one
 * language pair. Each edit parses and checks its request, finds the base, and only then takes the
 * exclusive lock, followed by the stamp. Record indexes are looked up and used under that same
 * hold, because another edit could shift them. Storing and uploading share one rule for
 * unconfirmed terms, so a single term and a list treat duplicates alike. No value means the error
 * reply; a text is sent as the answer. The handlers pass each edit to RunStoreEdit, which adds the
 * journal and the reply.
 */
#include "server/module/tmworker/memory/term_edit_requests.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/memory/store_edit_rules.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"

namespace vorn {
namespace {

// The source term's key; false when the text cannot be stored or gives no
// word. REQUIRES: exclusive lock.
bool EncodeKey(CTermDatabase& base, const std::u16string& source, std::vector<uint32_t>* key) {
  return base.EncodeTerm(source, key) > 0;
}

// Outcome of the unconfirmed-term rule for one term.
enum class TermWalk { kHeld, kOverwritten, kAdd };

// The unconfirmed-term rule over the terms with the same key: *id gets the
// term that holds the pair when the walk finds one. REQUIRES: exclusive
// lock.
TermWalk StoreUnconfirmedTerm(CTermDatabase& base, uint32_t user, uint32_t stamp,
                              const std::vector<uint32_t>& key, const std::u16string& translation,
                              const std::u16string* note, uint32_t* id) {
  // Relies on terms with equal keys standing next to each other, starting at the index FindByKey
  // gives; the walk ends at the first different key.
  for (size_t i = base.FindByKey(key); i < base.RecordCount() && base.Record(i).key == key; ++i) {
    const TermRecord& record = base.Record(i);
    const bool same_translation = record.translation == translation;
    if (record.owner != user) {
      // Another user's term counts only when it is confirmed and says the same. Their unconfirmed
      // terms are passed over, so two users can each hold an unconfirmed copy of one pair.
      if (record.IsConfirmed() && same_translation) {
        *id = record.id;
        return TermWalk::kHeld;
      }
      continue;
    }
    if (same_translation) {
      *id = record.id;
      return TermWalk::kHeld;
    }
    // The user's own confirmed term with another translation is not overwritten; the new
    // translation is added beside it.
    if (record.IsConfirmed()) break;
    *id = record.id;
    // The user's earlier unconfirmed translation is replaced in place. If user 7 has "Haus"
    // unconfirmed and now sends "Heim" for the same source, the record becomes "Heim" and its id
    // is answered, with no second record added.
    base.UpdateRecord(i, key, translation, user, stamp, note);
    return TermWalk::kOverwritten;
  }
  return TermWalk::kAdd;
}

// upload_mt with "type" 1: one confirmed copy remains.
void UploadConfirmedTerm(CTermDatabase& base, uint32_t user, uint32_t stamp,
                         const std::vector<uint32_t>& key, const std::u16string& translation,
                         const std::u16string& note) {
  // Collects copies with this translation from every owner, in ascending index order. Terms with
  // the same key but another translation are left alone.
  std::vector<size_t> unconfirmed;
  bool has_confirmed = false;
  for (size_t i = base.FindByKey(key); i < base.RecordCount() && base.Record(i).key == key; ++i) {
    const TermRecord& record = base.Record(i);
    if (record.translation != translation) continue;
    if (record.IsConfirmed()) {
      has_confirmed = true;
    } else {
      unconfirmed.push_back(i);
    }
  }
  // The pair is already confirmed, so the unconfirmed copies are redundant. The uploaded note is
  // not used here, since no record is added or rewritten.
  if (has_confirmed) {
    base.RemoveRecords(unconfirmed);
    return;
  }
  if (unconfirmed.empty()) {
    base.AddRecord(true, translation, key, user, stamp, NoteOrNone(note));
    return;
  }
  // Confirming does not move a term, so the other positions stay valid.
  base.ConfirmRecords(stamp, {base.Record(unconfirmed.front()).id});
  // The first copy was just confirmed and must not be removed with the rest. With copies at 4, 5
  // and 7, the one at 4 stays and 5 and 7 go.
  unconfirmed.erase(unconfirmed.begin());
  base.RemoveRecords(unconfirmed);
}

// What store_mt and update_mt read alike. Returns nothing for the error
// reply, a refusal to answer, or an empty text when the request can go on.
EditAnswer ReadTermRequest(CTermDatabaseSet& terms, const CRequestParameters& params,
                           CTermDatabase** base) {
  uint16_t sl = 0;
  uint16_t tl = 0;
  EditAnswer refusal = ReadEditLanguages(params, &sl, &tl);
  // Passes on both the missing value (error reply) and a non-empty refusal. Only an empty text
  // goes on, and *base is set only after this point.
  if (!refusal || !refusal->empty()) return refusal;
  *base = terms.Find(sl, tl);
  if (*base == nullptr) return Answer(kReplyBadLanguage);
  return std::string();
}

// confirm_mt and remove_mt: the ids and the term base, or null for the
// error reply.
CTermDatabase* FindRecordRequest(CTermDatabaseSet& terms, const CRequestParameters& params,
                                 std::set<uint32_t>* ids) {
  uint16_t sl = 0;
  uint16_t tl = 0;
  // Null stands for a malformed request as well as for a pair without a term base, so callers need
  // a single check.
  if (!ReadRecordRequest(params, ids, &sl, &tl)) return nullptr;
  return terms.Find(sl, tl);
}

}  // namespace

EditAnswer StoreMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                   uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  if (!params.HasAny()) return std::nullopt;
  const int32_t type = params.Int("type");
  // A type other than 0 stores a confirmed term, which needs role 1.
  if (params.Int("role") != 1 && type != 0) {
    return Answer(kReplyCannotStoreTerm);
  }
  CTermDatabase* base = nullptr;
  EditAnswer refusal = ReadTermRequest(terms, params, &base);
  if (!refusal || !refusal->empty()) return refusal;
  const std::u16string source = TrimEditText(params.Text("src"));
  const std::u16string target = TrimEditText(params.Text("tar"));
  if (source.empty() || target.empty()) return Answer(kReplyBadTerm);
  const std::u16string note = params.Text("note");
  // Keeps an absent note (null) apart from one sent empty, for the case where an existing term is
  // overwritten. A newly added term treats both as no note.
  const std::u16string* given_note = params.Has("note") ? &note : nullptr;

  CExclusiveLockGuard guard(base->lock());
  if (!guard.Lock(lock_timeout_ms)) return Answer(kReplyCannotStoreTerm);
  const uint32_t stamp = TakeEditStamp(edit);
  // Checked under the lock, so that two requests cannot both take the last free place.
  if (base->RecordCount() >= kMaxTermRecords) return Answer(kReplyTooManyTerms);
  std::vector<uint32_t> key;
  if (!EncodeKey(*base, source, &key)) return Answer(kReplyBadTerm);

  uint32_t id = 0;
  if (type != 0) {
    for (size_t i = base->FindByKey(key); i < base->RecordCount() && base->Record(i).key == key;
         ++i) {
      const TermRecord& record = base->Record(i);
      // A confirmed copy from any owner is answered with its own id instead of being added twice.
      if (record.IsConfirmed() && record.translation == target) {
        return ">" + std::to_string(record.id);
      }
    }
    id = base->AddRecord(true, target, key, user, stamp, NoteOrNone(note));
  } else if (StoreUnconfirmedTerm(*base, user, stamp, key, target, given_note, &id) ==
             TermWalk::kAdd) {
    id = base->AddRecord(false, target, key, user, stamp, NoteOrNone(note));
  }
  // The id is that of the term found, overwritten or added, so the client can address it later,
  // for example ">42".
  return ">" + std::to_string(id);
}

EditAnswer UpdateMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  if (!params.HasAny()) return std::nullopt;
  const int32_t role = params.Int("role");
  if (role != 1 && params.Int("type") != 0) {
    return Answer(kReplyCannotUpdateTerm);
  }
  CTermDatabase* base = nullptr;
  EditAnswer refusal = ReadTermRequest(terms, params, &base);
  if (!refusal || !refusal->empty()) return refusal;
  const int32_t id = params.Int("id");
  // An id of 0 is taken as no id and gives the error reply.
  if (id == 0) return std::nullopt;
  const std::u16string source = TrimEditText(params.Text("src"));
  const std::u16string target = TrimEditText(params.Text("tar"));
  if (source.empty() || target.empty()) return Answer(kReplyBadTerm);
  const std::u16string note = params.Text("note");

  CExclusiveLockGuard guard(base->lock());
  if (!guard.Lock(lock_timeout_ms)) return Answer(kReplyCannotUpdateTerm);
  const uint32_t stamp = TakeEditStamp(edit);
  // Looked up only under the lock, since the index is used for the update below and must not shift
  // in between.
  const int64_t index = base->FindRecordById(static_cast<uint32_t>(id));
  if (index < 0) return Answer(kReplyCannotUpdateTerm);
  const TermRecord& record = base->Record(static_cast<size_t>(index));
  // Needs the record as stored, so it comes before the update that writes the new owner and text.
  if (!MayChangeRecord(role, user, record)) {
    return Answer(kReplyCannotUpdateTerm);
  }
  std::vector<uint32_t> key;
  // The key must be built first, as the update files the term under it. A source that gives no key
  // leaves the record unchanged.
  if (!EncodeKey(*base, source, &key) ||
      !base->UpdateRecord(static_cast<size_t>(index), key, target, user, stamp,
                          params.Has("note") ? &note : nullptr)) {
    return Answer(kReplyCannotUpdateTerm);
  }
  return Answer(kReplyDone);
}

EditAnswer ConfirmMT(CTermDatabaseSet& terms, uint32_t /*user*/, std::string_view payload,
                     uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  std::set<uint32_t> ids;
  // ids is passed by reference and filled by FindRecordRequest before the body of
  // ConfirmStoreRecords runs, so the order of the arguments does not matter.
  return ConfirmStoreRecords(FindRecordRequest(terms, params, &ids), ids, lock_timeout_ms, edit);
}

EditAnswer RemoveMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  std::set<uint32_t> ids;
  CTermDatabase* base = FindRecordRequest(terms, params, &ids);
  if (base == nullptr) return std::nullopt;
  const int32_t role = params.Int("role");
  CExclusiveLockGuard guard(base->lock());
  if (!guard.Lock(lock_timeout_ms)) return std::nullopt;
  // Removals carry no stamp; this only puts the request into the journal.
  TakeEditStamp(edit);
  // One pass over the terms instead of one scan per id: ids are not in
  // key order.
  std::vector<size_t> positions;
  for (size_t i = 0; i < base->RecordCount(); ++i) {
    const TermRecord& record = base->Record(i);
    if (ids.count(record.id) == 0) continue;
    // Unknown ids and records the user may not change are skipped without an error; the answer is
    // the same as when all were removed.
    if (!MayChangeRecord(role, user, record)) continue;
    positions.push_back(i);
  }
  if (!positions.empty()) base->RemoveRecords(positions);
  return Answer(kReplyDone);
}

EditAnswer UploadMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  // Only the text before the first zero byte holds parameters; the binary list after it is read
  // separately below.
  CRequestParameters params(RequestText(payload));
  if (!params.HasAny()) return std::nullopt;
  uint16_t sl = 0;
  uint16_t tl = 0;
  if (!params.Languages(&sl, &tl)) return std::nullopt;
  const int32_t type = params.Int("type");
  if (type != 0 && params.Int("role") != 1) return std::nullopt;
  std::string_view body;
  if (!SplitRequestBody(payload, &body)) return std::nullopt;
  BinaryReader reader(body);
  std::vector<TextTriple> entries;
  // The whole list is read before anything is stored, so a malformed list changes nothing.
  if (!ReadTextTripleList(&reader, &entries)) return std::nullopt;
  CTermDatabase* base = terms.Find(sl, tl);
  if (base == nullptr) return std::nullopt;

  // The lock is released between batches, so indexes must not be carried from one entry to a later
  // one; each entry looks up its key afresh.
  const bool all_stored = StoreInBatches(
      *base, entries.size(), kUploadMtBatch, kMaxTermRecords, lock_timeout_ms, edit,
      [&](size_t i, uint32_t stamp) {
        const TextTriple& entry = entries[i];
        std::vector<uint32_t> key;
        // An entry whose source gives no key is skipped and does not count as left out, so the
        // upload can still be answered as done.
        if (!EncodeKey(*base, entry.Source, &key)) return;
        if (type == 1) {
          UploadConfirmedTerm(*base, user, stamp, key, entry.Target, entry.Note);
          return;
        }
        uint32_t id = 0;
        // The note is passed even when it is empty, so an overwrite receives an empty note and not
        // null; adding a term turns it into none.
        if (StoreUnconfirmedTerm(*base, user, stamp, key, entry.Target, &entry.Note, &id) ==
            TermWalk::kAdd) {
          base->AddRecord(false, entry.Target, key, user, stamp, NoteOrNone(entry.Note));
        }
      });
  // The error reply does not undo anything: entries stored by the other batches remain.
  if (!all_stored) return std::nullopt;
  return Answer(kReplyDone);
}

bool HandleStoreMT(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(StoreMT, context.terms, context, node);
}
bool HandleUpdateMT(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(UpdateMT, context.terms, context, node);
}
bool HandleConfirmMT(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(ConfirmMT, context.terms, context, node);
}
bool HandleRemoveMT(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(RemoveMT, context.terms, context, node);
}
bool HandleUploadMT(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(UploadMT, context.terms, context, node);
}

}  // namespace vorn
