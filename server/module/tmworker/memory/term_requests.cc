/*
 * Answers the read requests on term bases. Each answer function parses the parameter text, finds
 * the term base of the pair, and collects matching records as rows under the shared lock; the
 * reply is written after the lock is released. Pointers to records must therefore not outlive the
 * hold, and only rows leave it. The page request picks records by state, owner and search words,
 * while the other two let a term matcher find them in running text. The handlers add the null
 * checks and the message type of the reply.
 */
#include "server/module/tmworker/memory/term_requests.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/utf.h"
#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/term_matcher.h"
#include "server/module/tmworker/engine/text_tokenizer.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "shared/binary_io.h"
#include "shared/pipe_message.h"
#include "shared/query_string.h"
#include "shared/read_write_lock.h"

namespace vorn {
namespace {

// The row of a term record; false when its key rebuilds to no text.
bool AppendTermRow(const CTermDatabase& terms, const TermRecord& record,
                   std::vector<RecordPageRow>* rows) {
  RecordPageRow row;
  row.Source = terms.DecodeTerm(record.key);
  // Callers ignore this result, so such a record is just missing from the rows, though the page
  // functions have counted it as a match.
  if (row.Source.empty()) return false;
  row.Flags = record.flags;
  row.Stamp = record.stamp;
  row.OwnerId = record.owner;
  row.RecordId = record.id;
  row.Target = record.translation;
  row.Note = record.note;
  rows->push_back(std::move(row));
  return true;
}

// The search text as a key of the term base: its words' ids with one 0
// between words that spaces separate. Empty when a word is unknown.
std::vector<uint32_t> SearchKey(const CTermDatabase& terms, std::string_view search) {
  // Numbers only the words of this search text. Those numbers mean nothing to the term base, so
  // each word is looked up again by its spelling: if the base knows "red" as 7 and "car" as 9,
  // "red car" becomes 7, 0, 9.
  CWordDictionary words;
  std::vector<TokenId> tokens;
  std::vector<uint32_t> key;
  if (TextToWordIds(Utf8ToUtf16(search), &words, &tokens) < 0) return key;
  bool after_word = false;
  for (const TokenId& token : tokens) {
    if (token.Id == 0) {
      // Leading separators are dropped and repeated ones shrink to a single 0. One after the last
      // word would stay in the key and demand a further word, so the text should come in trimmed.
      if (after_word) key.push_back(0);
      after_word = false;
      continue;
    }
    const std::u16string* word = words.Word(token.Id);
    uint32_t id = word == nullptr ? 0 : terms.dictionary().Find(*word);
    // Gives up the ids found so far as well; a key without the unknown word would match terms that
    // do not contain it.
    if (id == 0) return {};
    key.push_back(id);
    after_word = true;
  }
  return key;
}

// Compares whole word ids, so part of a word finds nothing. In the key 7, 0, 9, 0, 4 the run 9, 0,
// 4 is found but 7, 0, 4 is not. An empty run would match every non-empty key, so callers must
// rule it out.
bool ContainsRun(const std::vector<uint32_t>& key, const std::vector<uint32_t>& run) {
  return std::search(key.begin(), key.end(), run.begin(), run.end()) != key.end();
}

// "sl", "tl" and the term base of the pair.
CTermDatabase* FindTermBase(CTermDatabaseSet& terms, const QueryParamList& params) {
  // A null result covers both an invalid pair and a pair without a term base; callers treat the
  // two alike.
  uint16_t source = 0;
  uint16_t target = 0;
  if (!ReadLanguagePair(params, &source, &target)) return nullptr;
  return terms.Find(source, target);
}

// Rows of the found records: the confirmed ones, or all with
// `with_unconfirmed`.
void RowsOfRecords(const CTermDatabase& terms, const std::set<const TermRecord*>& records,
                   bool with_unconfirmed, std::vector<RecordPageRow>* rows) {
  // The set iterates by address, so the rows follow the record order only as long as addresses
  // rise with the record index. Call it under the same hold of the lock that collected the
  // pointers.
  for (const TermRecord* record : records) {
    if (with_unconfirmed || record->IsConfirmed()) {
      AppendTermRow(terms, *record, rows);
    }
  }
}

}  // namespace

int CollectTermPage(CTermDatabase& terms, std::vector<RecordPageRow>* rows, std::string_view search,
                    uint32_t owner_filter, bool confirmed, uint32_t end, uint32_t user_filter) {
  // Cleared before anything can fail, so a lock timeout or an unknown word leaves an empty list to
  // go with the 0 returned.
  rows->clear();
  CSharedLockGuard guard(terms.lock());
  if (!guard.Lock(kStoreLockTimeoutMs)) return 0;
  const std::vector<uint32_t> key = SearchKey(terms, search);
  if (key.empty()) return 0;
  uint32_t matched = 0;
  const size_t count = terms.RecordCount();
  // Starts at the first record whatever page is wanted and stops once `end` matches are found; an
  // `end` of 0 gives no rows.
  for (size_t i = 0; i < count && matched < end; ++i) {
    const TermRecord& record = terms.Record(i);
    if (record.IsConfirmed() != confirmed) continue;
    // Both owner filters apply together: with 5 in one and 8 in the other nothing matches, which
    // keeps a member who asks for another user's terms from getting them.
    if (owner_filter != 0 && record.owner != owner_filter) continue;
    if (user_filter != 0 && record.owner != user_filter) continue;
    if (!ContainsRun(record.key, key)) continue;
    ++matched;
    AppendTermRow(terms, record, rows);
  }
  return static_cast<int>(rows->size());
}

bool AnswerGetMTRecord(CTermDatabaseSet& term_bases, uint32_t user, std::string_view payload,
                       std::string* reply) {
  // These empty values are the reply for a bad request: every failure below just falls through to
  // the writing at the end.
  std::vector<RecordPageRow> rows;
  uint32_t count = 0;
  std::string echo;
  QueryParamList params;
  if (ParseQueryString(&params, RequestText(payload)) > 0) {
    // Read before the term base is looked up, so that an empty page still carries the caller's
    // echo.
    if (const std::string* value = GetQueryValue(params, "sEcho")) echo = *value;
    if (CTermDatabase* terms = FindTermBase(term_bases, params)) {
      const int32_t role = ReadNumberParam(params, "role", 0);
      const bool confirmed = ReadNumberParam(params, "type", 0) != 0;
      const uint32_t wanted_user = static_cast<uint32_t>(ReadNumberParam(params, "user", 0));
      const PageWindow window = ReadPageWindow(params);
      std::string_view search;
      if (const std::string* value = GetQueryValue(params, "sSearch")) {
        search = TrimAsciiSpace(*value);
      }
      if (!search.empty()) {
        count = static_cast<uint32_t>(CollectTermPage(*terms, &rows, search, role == 1 ? 0 : user,
                                                      confirmed, window.end, wanted_user));
      } else {
        // Locked in this branch only, since CollectTermPage takes the lock itself. On a timeout
        // the page stays empty with a count of 0.
        CSharedLockGuard guard(terms->lock());
        if (guard.Lock(kStoreLockTimeoutMs)) {
          const size_t records = terms->RecordCount();
          for (size_t i = 0; i < records; ++i) {
            const TermRecord& record = terms->Record(i);
            if (record.IsConfirmed() != confirmed) continue;
            bool matches;
            if (role != 0) {
              matches = wanted_user == 0 || record.owner == wanted_user;
            } else {
              // Without a role, asking for user 0 or for oneself gives one's own terms; asking for
              // anybody else gives none.
              matches = record.owner == user && (wanted_user == 0 || wanted_user == user);
            }
            if (!matches) continue;
            // The count runs on past the window because the reply needs the total: with 45 matches
            // and a window from 20 to 30, matches 20 to 29 become rows and the count ends at 45.
            if (count >= window.start && count < window.end) {
              AppendTermRow(*terms, record, &rows);
            }
            ++count;
          }
        }
      }
    }
  }
  reply->clear();
  BinaryWriter out(reply);
  WriteRecordList(rows, &out);
  out.WriteInt32(count);
  out.WriteString(echo);
  return !out.failed();
}

// Everything that can be refused is checked before the lock is taken. The matcher's finds and the
// extra ids go into one set, so a record named by both gives one row.
bool AnswerQueryMT(CTermDatabaseSet& term_bases, std::string_view payload, std::string* reply) {
  QueryParamList params;
  if (ParseQueryString(&params, RequestText(payload)) == 0) return false;
  CTermDatabase* terms = FindTermBase(term_bases, params);
  if (terms == nullptr) return false;
  const std::string* src = GetQueryValue(params, "src");
  if (src == nullptr) return false;
  const std::string_view text = TrimAsciiSpace(*src);
  if (text.empty()) return false;
  const std::u16string segment = Utf8ToUtf16(text);

  std::set<uint32_t> extra_ids;
  if (const std::string* words = GetQueryValue(params, "words")) {
    extra_ids = ReadIdList(*words);
  }
  const bool with_unconfirmed = ReadNumberParam(params, "type", 0) == 1;

  CTermMatcher matcher;
  matcher.set_case_insensitive(ReadNumberParam(params, "icase", 0) != 0);
  std::vector<RecordPageRow> rows;
  {
    CSharedLockGuard guard(terms->lock());
    if (!guard.Lock(kStoreLockTimeoutMs)) return false;
    matcher.FindTermsInText(segment, *terms);
    std::set<const TermRecord*> records;
    matcher.CollectRecords(&records);
    // Ids that the term base does not hold are passed over. Those found still go through the
    // confirmed filter below.
    for (uint32_t id : extra_ids) {
      int64_t index = terms->FindRecordById(id);
      if (index >= 0) records.insert(&terms->Record(static_cast<size_t>(index)));
    }
    RowsOfRecords(*terms, records, with_unconfirmed, &rows);
  }
  // Taken from the rows rather than the records, so owners whose terms were filtered out are not
  // listed.
  std::set<uint32_t> owners;
  for (const RecordPageRow& row : rows) owners.insert(row.OwnerId);
  reply->clear();
  BinaryWriter out(reply);
  out.WriteInt16(static_cast<uint16_t>(owners.size()));
  for (uint32_t owner : owners) out.WriteInt32(owner);
  WriteRecordList(rows, &out);
  return !out.failed();
}

bool AnswerGetTerms(CTermDatabaseSet& term_bases, std::string_view payload, std::string* reply,
                    const std::atomic<bool>* stop, uint64_t step_budget) {
  QueryParamList params;
  if (ParseQueryString(&params, RequestText(payload)) == 0) return false;
  CTermDatabase* terms = FindTermBase(term_bases, params);
  if (terms == nullptr) return false;
  const size_t zero = payload.find('\0');
  // A zero byte with nothing behind it is refused too: even an empty list has to be present in its
  // counted form.
  if (zero == std::string_view::npos || zero + 1 >= payload.size()) {
    return false;
  }
  const std::string_view list = payload.substr(zero + 1);
  BinaryReader reader(list);
  StringList texts;
  if (!reader.ReadStringList(&texts)) return false;
  const bool with_unconfirmed = ReadNumberParam(params, "type", 0) == 1;

  CTermMatcher matcher;
  std::vector<RecordPageRow> rows;
  {
    CSharedLockGuard guard(terms->lock());
    if (!guard.Lock(kStoreLockTimeoutMs)) return false;
    // One set for all texts, so a term that occurs in several of them gives a single row.
    std::set<const TermRecord*> records;
    uint64_t steps_left = step_budget;
    for (const std::u16string& text : texts) {
      // Relaxed order is enough, as the flag guards no other data read here. The return drops the
      // rows found so far and releases the lock through the guard.
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        return false;
      }
      if (steps_left == 0) break;
      // Each text gets what the earlier ones left over: of 1000 steps, a first text that takes 300
      // leaves 700 for the second.
      matcher.set_step_limit(steps_left);
      matcher.FindTermsInText(text, *terms);
      matcher.CollectRecords(&records);
      // Tested after the collecting, so what the cut-off text had yielded is kept and the reply is
      // shorter rather than an error.
      if (matcher.truncated()) break;
      steps_left -= matcher.steps_taken();
    }
    RowsOfRecords(*terms, records, with_unconfirmed, &rows);
  }
  reply->clear();
  BinaryWriter out(reply);
  return WriteRecordList(rows, &out);
}

// The parameter word is passed on as the requesting user, whose own terms are the only ones shown
// without a role.
bool HandleGetMTRecord(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.terms == nullptr || context.service == nullptr) return false;
  std::string reply;
  if (!AnswerGetMTRecord(*context.terms, node->param, node->payload, &reply)) {
    return false;
  }
  return ReplyText(context, node, kMsgRecordPage, reply);
}

bool HandleQueryMT(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.terms == nullptr || context.service == nullptr) return false;
  std::string reply;
  if (!AnswerQueryMT(*context.terms, node->payload, &reply)) return false;
  return ReplyText(context, node, kMsgSearchResults, reply);
}

// Passes the stop flag of the job threads, so a long list can be given up between texts; the step
// budget stays at its default.
bool HandleGetTerms(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.terms == nullptr || context.service == nullptr) return false;
  std::string reply;
  if (!AnswerGetTerms(*context.terms, node->payload, &reply, context.stopping)) {
    return false;
  }
  return ReplyText(context, node, kMsgRecordList, reply);
}

}  // namespace vorn
