#include "server/module/tmworker/memory/tm_edit_requests.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/parallel_ranges.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/engine/tm_pair_index.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/store_edit_rules.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

// A pair in the memory's own orientation, as word ids, and as the units a
// record holds them in: records are compared by their units, which they
// need not decode for it.
struct EncodedPair {
  std::vector<uint32_t> source;
  std::vector<uint32_t> target;
  CRecordIds units;
};

// Whether the record's side equals the pair's (the target when `target`).
bool SameSide(const TMRecord& record, const EncodedPair& pair, bool target) {
  const std::span<const uint16_t> a = record.ids.SideUnits(target);
  const std::span<const uint16_t> b = pair.units.SideUnits(target);
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Encodes the client's two texts into the memory's orientation. False when
// a text cannot be stored or gives no word at all. REQUIRES: exclusive lock.
bool EncodeClientPair(CTMDatabase& memory, bool reversed, const std::u16string& client_source,
                      const std::u16string& client_target, EncodedPair* pair) {
  const std::u16string& source = reversed ? client_target : client_source;
  const std::u16string& target = reversed ? client_source : client_target;
  if (!memory.EncodeSentencePair(&source, &target, &pair->source, &pair->target) ||
      pair->source.empty() || pair->target.empty()) {
    return false;
  }
  pair->units.Assign(pair->source, pair->target);
  return true;
}

std::atomic<bool> g_use_pair_index{true};

// How a request finds the records the pair rule must look at while the
// memory's pair index is still being built ahead: a single pair walks every
// record (far quicker than building the index), a batch builds it.
enum class WhileBuilding { kWalk, kBuild };

// The positions, ascending, of the records whose two sides equal the pair
// or whose side (the target side when reversed) equals the pair's: what
// the index would offer, less the hash collisions. Read from every record,
// in a few ranges at once. REQUIRES: exclusive lock (the ranges' threads
// read under the caller's hold, which waits for them).
std::vector<size_t> MatchingPositions(const CTMDatabase& memory, bool reversed,
                                      const EncodedPair& pair) {
  const size_t count = memory.RecordCount();
  std::vector<std::vector<size_t>> found(RecordPassRanges(count));
  ForRanges(count, found.size(), [&](size_t part, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const TMRecord& record = memory.Record(i);
      const bool source = SameSide(record, pair, false);
      const bool target = SameSide(record, pair, true);
      if ((source && target) || (reversed ? target : source)) {
        found[part].push_back(i);
      }
    }
  });
  std::vector<size_t> positions;
  for (const std::vector<size_t>& range : found) {
    positions.insert(positions.end(), range.begin(), range.end());
  }
  return positions;
}

// The positions of the records that the pair rules must look at, in
// ascending id order: every record when the index is off, the matching
// ones when it is still being built ahead (kWalk), else the index's
// candidates (a superset of the records that can match). REQUIRES:
// exclusive lock.
std::vector<size_t> CandidatePositions(CTMDatabase& memory, bool reversed, const EncodedPair& pair,
                                       WhileBuilding while_building) {
  std::vector<size_t> positions;
  if (!g_use_pair_index.load()) {
    positions.resize(memory.RecordCount());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    return positions;
  }
  if (while_building == WhileBuilding::kWalk && !memory.has_pair_index() &&
      memory.pair_index_expected()) {
    return MatchingPositions(memory, reversed, pair);
  }
  CTMPairIndex& index = memory.pair_index();
  index.Sync(memory);
  std::vector<uint32_t> ids;
  index.Candidates(memory, pair.source, pair.target, reversed, &ids);
  for (uint32_t id : ids) {
    const int64_t position = memory.FindRecordById(id);
    if (position >= 0) positions.push_back(static_cast<size_t>(position));
  }
  return positions;
}

// The pair rule for an unconfirmed pair: returns the id of the record that
// holds it afterwards. REQUIRES: exclusive lock.
uint32_t StoreUnconfirmedPair(CTMDatabase& memory, bool reversed, uint32_t user, uint32_t stamp,
                              const EncodedPair& pair, const std::u16string& note,
                              WhileBuilding while_building) {
  for (size_t i : CandidatePositions(memory, reversed, pair, while_building)) {
    const TMRecord& record = memory.Record(i);
    if (record.IsConfirmed()) {
      if (SameSide(record, pair, false) && SameSide(record, pair, true)) {
        return record.id;
      }
      continue;
    }
    if (record.owner != user) continue;
    // The client's source sentence is the memory's target when reversed.
    const bool same_client_source =
        reversed ? SameSide(record, pair, true) : SameSide(record, pair, false);
    if (!same_client_source) continue;
    const bool same_other_side =
        reversed ? SameSide(record, pair, false) : SameSide(record, pair, true);
    const uint32_t id = record.id;
    if (!same_other_side) {
      memory.UpdateRecord(i, stamp, user, false, pair.source, pair.target, &note);
    }
    return id;
  }
  return memory.AddRecord(stamp, user, false, pair.source, pair.target, NoteOrNone(note));
}

// store_tm with "type" set: the first confirmed record with both sides
// equal holds the pair, else a confirmed record is added.
uint32_t StoreConfirmedPair(CTMDatabase& memory, uint32_t user, uint32_t stamp,
                            const EncodedPair& pair, const std::u16string& note) {
  for (size_t i : CandidatePositions(memory, false, pair, WhileBuilding::kWalk)) {
    const TMRecord& record = memory.Record(i);
    if (record.IsConfirmed() && SameSide(record, pair, false) && SameSide(record, pair, true)) {
      return record.id;
    }
  }
  return memory.AddRecord(stamp, user, true, pair.source, pair.target, NoteOrNone(note));
}

// upload_tm with "type" 1: one confirmed copy of the pair remains, the
// oldest unconfirmed one when there was no confirmed one.
void UploadConfirmedPair(CTMDatabase& memory, uint32_t user, uint32_t stamp,
                         const EncodedPair& pair, const std::u16string& note) {
  std::vector<size_t> unconfirmed;
  bool has_confirmed = false;
  for (size_t i : CandidatePositions(memory, false, pair, WhileBuilding::kBuild)) {
    const TMRecord& record = memory.Record(i);
    if (!SameSide(record, pair, false) || !SameSide(record, pair, true)) {
      continue;
    }
    if (record.IsConfirmed()) {
      has_confirmed = true;
    } else {
      unconfirmed.push_back(i);
    }
  }
  if (has_confirmed) {
    if (!unconfirmed.empty()) memory.RemoveRecords(stamp, unconfirmed, false);
    return;
  }
  if (unconfirmed.empty()) {
    memory.AddRecord(stamp, user, true, pair.source, pair.target, NoteOrNone(note));
    return;
  }
  const TMRecord& first = memory.Record(unconfirmed.front());
  memory.UpdateRecord(unconfirmed.front(), stamp, first.owner, true, pair.source, pair.target,
                      nullptr);
  unconfirmed.erase(unconfirmed.begin());
  if (!unconfirmed.empty()) memory.RemoveRecords(stamp, unconfirmed, false);
}

// The parts that store_tm and update_tm read alike.
struct SentenceRequest {
  CTMDatabase* memory = nullptr;
  bool reversed = false;
  std::u16string source;  // the client's, trimmed
  std::u16string target;
  std::u16string note;
};

// Reads "sl", "tl", "src", "tar" and "note". Returns nothing when the
// request is malformed (error reply), else an empty text on success or the
// refusal to answer.
EditAnswer ReadSentenceRequest(CTMDatabaseSet& memories, const CRequestParameters& params,
                               SentenceRequest* request) {
  uint16_t sl = 0;
  uint16_t tl = 0;
  EditAnswer refusal = ReadEditLanguages(params, &sl, &tl);
  if (!refusal || !refusal->empty()) return refusal;
  request->memory = memories.FindForPair(sl, tl, &request->reversed);
  if (request->memory == nullptr) return std::string(kReplyBadLanguage);
  return std::string();
}

}  // namespace

EditAnswer StoreTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                   uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  if (!params.HasAny()) return std::nullopt;
  const int32_t role = params.Int("role");
  const int32_t type = params.Int("type");
  if (role != 1 && type != 0) return Answer(kReplyCannotStoreSentence);
  SentenceRequest request;
  EditAnswer refusal = ReadSentenceRequest(memories, params, &request);
  if (!refusal || !refusal->empty()) return refusal;
  request.source = TrimEditText(params.Text("src"));
  request.target = TrimEditText(params.Text("tar"));
  if (request.source.empty() || request.target.empty()) {
    return Answer(kReplyBadSentence);
  }
  request.note = params.Text("note");

  CTMDatabase& memory = *request.memory;
  CExclusiveLockGuard guard(memory.lock());
  if (!guard.Lock(lock_timeout_ms)) return Answer(kReplyCannotStoreSentence);
  const uint32_t stamp = TakeEditStamp(edit);
  if (memory.RecordCount() >= kMaxMemoryRecords) {
    return Answer(kReplyTooManySentences);
  }
  EncodedPair pair;
  if (!EncodeClientPair(memory, request.reversed, request.source, request.target, &pair)) {
    return Answer(kReplyBadSentence);
  }
  const uint32_t id = type != 0 ? StoreConfirmedPair(memory, user, stamp, pair, request.note)
                                : StoreUnconfirmedPair(memory, request.reversed, user, stamp, pair,
                                                       request.note, WhileBuilding::kWalk);
  return ">" + std::to_string(id);
}

EditAnswer UploadTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(RequestText(payload));
  if (!params.HasAny()) return std::nullopt;
  uint16_t sl = 0;
  uint16_t tl = 0;
  if (!params.Languages(&sl, &tl)) return std::nullopt;
  bool reversed = false;
  CTMDatabase* memory = memories.FindForPair(sl, tl, &reversed);
  if (memory == nullptr) return std::nullopt;
  const int32_t type = params.Int("type");
  if (type != 0 && params.Int("role") != 1) return std::nullopt;
  std::string_view body;
  if (!SplitRequestBody(payload, &body)) return std::nullopt;
  BinaryReader reader(body);
  std::vector<TextTriple> triples;
  if (!ReadTextTripleList(&reader, &triples)) return std::nullopt;

  const bool all_stored = StoreInBatches(
      *memory, triples.size(), kUploadTmBatch, kMaxMemoryRecords, lock_timeout_ms, edit,
      [&](size_t i, uint32_t stamp) {
        const TextTriple& triple = triples[i];
        EncodedPair pair;
        // A pair that gives no word on a side cannot be found by any
        // search: it is not stored.
        if (!EncodeClientPair(*memory, reversed, triple.Source, triple.Target, &pair)) {
          return;
        }
        if (type == 1) {
          UploadConfirmedPair(*memory, user, stamp, pair, triple.Note);
        } else {
          StoreUnconfirmedPair(*memory, reversed, user, stamp, pair, triple.Note,
                               WhileBuilding::kBuild);
        }
      });
  if (!all_stored) return std::nullopt;
  return Answer(kReplyDone);
}

EditAnswer UpdateTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  if (!params.HasAny()) return std::nullopt;
  const int32_t role = params.Int("role");
  const int32_t type = params.Int("type");
  if (role != 1 && type != 0) return Answer(kReplyCannotUpdateSentence);
  SentenceRequest request;
  EditAnswer refusal = ReadSentenceRequest(memories, params, &request);
  if (!refusal || !refusal->empty()) return refusal;
  const int32_t id = params.Int("id");
  if (id == 0) return std::nullopt;
  request.source = TrimEditText(params.Text("src"));
  request.target = TrimEditText(params.Text("tar"));
  if (request.source.empty() || request.target.empty()) {
    return Answer(kReplyBadSentence);
  }
  request.note = params.Text("note");

  CTMDatabase& memory = *request.memory;
  CExclusiveLockGuard guard(memory.lock());
  if (!guard.Lock(lock_timeout_ms)) return Answer(kReplyCannotStoreSentence);
  const uint32_t stamp = TakeEditStamp(edit);
  const int64_t index = memory.FindRecordById(static_cast<uint32_t>(id));
  if (index < 0) return Answer(kReplyCannotUpdateSentence);
  const TMRecord& record = memory.Record(static_cast<size_t>(index));
  if (!MayChangeRecord(role, user, record)) {
    return Answer(kReplyCannotUpdateSentence);
  }
  const uint32_t owner = record.owner;
  EncodedPair pair;
  if (!EncodeClientPair(memory, request.reversed, request.source, request.target, &pair)) {
    return Answer(kReplyCannotUpdateSentence);
  }
  memory.UpdateRecord(static_cast<size_t>(index), stamp, owner, type != 0, pair.source, pair.target,
                      &request.note);
  return Answer(kReplyDone);
}

EditAnswer ConfirmTM(CTMDatabaseSet& memories, uint32_t /*user*/, std::string_view payload,
                     uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  std::set<uint32_t> ids;
  uint16_t sl = 0;
  uint16_t tl = 0;
  if (!ReadRecordRequest(params, &ids, &sl, &tl)) return std::nullopt;
  bool reversed = false;
  return ConfirmStoreRecords(memories.FindForPair(sl, tl, &reversed), ids, lock_timeout_ms, edit);
}

EditAnswer RemoveTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms, CJournaledEdit* edit) {
  CRequestParameters params(payload);
  std::set<uint32_t> ids;
  uint16_t sl = 0;
  uint16_t tl = 0;
  if (!ReadRecordRequest(params, &ids, &sl, &tl)) return std::nullopt;
  bool reversed = false;
  CTMDatabase* memory = memories.FindForPair(sl, tl, &reversed);
  if (memory == nullptr) return std::nullopt;
  const int32_t role = params.Int("role");
  CExclusiveLockGuard guard(memory->lock());
  if (!guard.Lock(lock_timeout_ms)) return std::nullopt;
  const uint32_t stamp = TakeEditStamp(edit);
  // Ids ascend along the records, so the indices come out ascending.
  std::vector<size_t> indices;
  for (uint32_t id : ids) {
    const int64_t index = memory->FindRecordById(id);
    if (index < 0) continue;
    const TMRecord& record = memory->Record(static_cast<size_t>(index));
    if (!MayChangeRecord(role, user, record)) continue;
    indices.push_back(static_cast<size_t>(index));
  }
  if (!indices.empty()) memory->RemoveRecords(stamp, indices, false);
  return Answer(kReplyDone);
}

void SetPairIndexEnabledForTesting(bool enabled) { g_use_pair_index.store(enabled); }

bool HandleStoreTM(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(StoreTM, context.memories, context, node);
}
bool HandleUploadTM(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(UploadTM, context.memories, context, node);
}
bool HandleUpdateTM(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(UpdateTM, context.memories, context, node);
}
bool HandleConfirmTM(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(ConfirmTM, context.memories, context, node);
}
bool HandleRemoveTM(JobContext& context, int32_t, MessageNodePtr& node) {
  return RunStoreEdit(RemoveTM, context.memories, context, node);
}

}  // namespace vorn
