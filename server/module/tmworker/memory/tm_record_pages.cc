/*
 * Builds the reply for one page of a memory's records, with or without a phrase filter. The
 * request text yields a language pair, filters and a window; a phrase is matched against the
 * stored word ids, while without one a plain walk fills the page. Both paths copy texts under the
 * memory's shared lock in the memory's own direction, and the sides are swapped afterwards for a
 * reversed pair. Rows, total and echo are then written in that order.
 */
#include "server/module/tmworker/memory/tm_record_pages.h"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/utf.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/engine/tm_phrase_search_engine.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "shared/binary_io.h"
#include "shared/pipe_message.h"
#include "shared/query_string.h"
#include "shared/read_write_lock.h"

namespace vorn {
namespace {

bool ConfirmedAgrees(const TMRecord& record, int32_t type) {
  return record.IsConfirmed() == (type != 0);
}

// The row is added only after both texts were copied, so a failed copy leaves the page one row
// short. Callers hold the memory's lock, since the index comes from their walk.
bool AppendPageRow(CTMDatabase& memory, size_t index, std::vector<RecordPageRow>* rows) {
  RecordPageRow row;
  if (!memory.CopyRowTexts(index, &row.Source, &row.Target)) return false;
  const TMRecord& record = memory.Record(index);
  row.Flags = record.flags;
  row.Stamp = record.stamp;
  row.OwnerId = record.owner;
  row.RecordId = record.id;
  row.Note = record.note.text();
  rows->push_back(std::move(row));
  return true;
}

}  // namespace

// One lock covers two passes: the walk notes which matches fall in the window, then their texts
// are copied. With a window of 20 to 30 and 25 matches, the matches at positions 20 to 24 become
// rows and 25 is returned.
size_t CollectTMPage(std::string_view phrase, std::vector<RecordPageRow>* rows, CTMDatabase& memory,
                     bool reversed, uint32_t owner_filter, uint32_t user_filter, int32_t type,
                     uint32_t page_start, uint32_t page_end) {
  const std::u16string text = Utf8ToUtf16(phrase);
  rows->clear();
  // The window, never the end: a start near 2^31 must not reserve for it.
  if (page_end > page_start) {
    rows->reserve(std::min<size_t>(page_end - page_start, kMaxPageRows));
  }
  CSharedLockGuard guard(memory.lock());
  if (!guard.Lock(kStoreLockTimeoutMs)) return 0;
  CTMPhraseSearchEngine engine;
  // The search compares word ids, so the phrase must use the dictionary of the side it is looked
  // for on; SideIds below takes the same flag.
  const CWordDictionary& dictionary =
      reversed ? memory.target_dictionary() : memory.source_dictionary();
  const uint16_t language = reversed ? memory.target_language() : memory.source_language();
  if (!engine.SetPhrase(dictionary, text, language)) return 0;
  std::vector<size_t> window;
  uint32_t matched = 0;
  const size_t count = memory.RecordCount();
  CWordIdBuffer buffer;
  for (size_t i = 0; i < count && matched < page_end; ++i) {
    const TMRecord& record = memory.Record(i);
    // Both filters test the owner, so two different nonzero values let nothing through.
    if (owner_filter != 0 && record.owner != owner_filter) continue;
    if (user_filter != 0 && record.owner != user_filter) continue;
    if (!ConfirmedAgrees(record, type)) continue;
    if (!record.HasBothSides()) continue;
    std::span<const uint32_t> ids = record.SideIds(reversed, &buffer);
    if (engine.FindPhrase(ids.data(), ids.size()) < 0) continue;
    if (matched >= page_start) window.push_back(i);
    ++matched;
  }
  for (size_t index : window) AppendPageRow(memory, index, rows);
  return matched;
}

// A failed step leaves the rows empty and the total 0 and falls through to the common writing
// code. The echo is read before the pair is checked, so a bad pair still returns it.
bool AnswerGetTMRecord(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                       std::string* reply) {
  std::vector<RecordPageRow> rows;
  uint32_t total = 0;
  std::string echo;
  QueryParamList params;
  if (ParseQueryString(&params, RequestText(payload)) > 0) {
    if (const std::string* value = GetQueryValue(params, "sEcho")) echo = *value;
    uint16_t source = 0;
    uint16_t target = 0;
    bool reversed = false;
    CTMDatabase* memory = nullptr;
    if (ReadLanguagePair(params, &source, &target)) {
      memory = memories.FindForPair(source, target, &reversed);
    }
    if (memory != nullptr) {
      const int32_t role = ReadNumberParam(params, "role", 0);
      const int32_t type = ReadNumberParam(params, "type", 0);
      const uint32_t wanted_user = static_cast<uint32_t>(ReadNumberParam(params, "user", 0));
      const PageWindow window = ReadPageWindow(params);
      std::string_view phrase;
      if (const std::string* value = GetQueryValue(params, "sSearch")) {
        phrase = TrimAsciiSpace(*value);
      }
      // A phrase of nothing but spaces is empty after trimming and takes the unfiltered walk.
      if (!phrase.empty()) {
        total = static_cast<uint32_t>(CollectTMPage(phrase, &rows, *memory, reversed,
                                                    role == 1 ? 0 : user, wanted_user, type,
                                                    window.start, window.end));
      } else {
        CSharedLockGuard guard(memory->lock());
        if (guard.Lock(kStoreLockTimeoutMs)) {
          const size_t count = memory->RecordCount();
          for (size_t i = 0; i < count; ++i) {
            const TMRecord& record = memory->Record(i);
            if (!ConfirmedAgrees(record, type)) continue;
            bool qualifies;
            if (role == 0) {
              qualifies = record.owner == user && (wanted_user == 0 || wanted_user == user);
            } else {
              qualifies = wanted_user == 0 || record.owner == wanted_user;
            }
            if (!qualifies) continue;
            // Before its increment, total is this record's position among the qualifying ones,
            // counted from 0. The walk goes on past the window: 57 records and a window of 50 to
            // 60 give 7 rows and a total of 57.
            if (total >= window.start && total < window.end) {
              AppendPageRow(*memory, i, &rows);
            }
            ++total;
          }
        }
      }
      if (reversed) {
        for (RecordPageRow& row : rows) std::swap(row.Source, row.Target);
      }
    }
  }
  reply->clear();
  BinaryWriter out(reply);
  WriteRecordList(rows, &out);
  out.WriteInt32(total);
  out.WriteString(echo);
  return !out.failed();
}

bool HandleGetTMRecord(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.memories == nullptr || context.service == nullptr) return false;
  std::string reply;
  if (!AnswerGetTMRecord(*context.memories, node->param, node->payload, &reply)) {
    return false;
  }
  // The node is moved away here, so its parameter and payload must be read before.
  context.service->SendStringReply(std::move(node), kMsgRecordPage, reply);
  return true;
}

}  // namespace vorn
