/*
 * Answers three kinds of search in a translation memory and the memory files mounted beside it.
 * Each answer first parses the request and finds the memory, then searches it, adds rows from the
 * mounted files and writes the reply into a string that the job handlers send. The fuzzy and
 * phrase searches go through a query cache and the client's last stamp, which may end in a reply
 * without rows; the sentence list search uses neither and is limited by time and a stop flag
 * instead.
 */
#include "server/module/tmworker/memory/tm_search_requests.h"

#include <set>
#include <vector>

#include "platform/tick.h"
#include "server/module/tmworker/engine/external_memory_search.h"
#include "server/module/tmworker/engine/external_memory_set.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "shared/query_string.h"

namespace vorn {
namespace {

// The checks every search request starts with. On success the memory,
// its direction and the 0-based pair are set.
struct SearchRequest {
  // Owns the strings that the trimmed query text points into, so the request must outlive any use
  // of that text.
  QueryParamList params;
  // The pair stays in the order the client asked for even when the memory found is the reversed
  // one; caches and mounted files are looked up with it, and the direction travels separately in
  // the flag below.
  uint16_t source = 0;
  uint16_t target = 0;
  CTMDatabase* memory = nullptr;
  bool reversed = false;
};

bool ReadSearchRequest(CTMDatabaseSet& memories, std::string_view text, SearchRequest* request) {
  if (ParseQueryString(&request->params, text) == 0) return false;
  if (!ReadLanguagePair(request->params, &request->source, &request->target)) {
    return false;
  }
  request->memory = memories.FindForPair(request->source, request->target, &request->reversed);
  return request->memory != nullptr;
}

// The query text of "src" or "phrase": present, and not empty before or
// after trimming.
bool ReadQueryText(const QueryParamList& params, std::string_view name, std::string_view* text) {
  const std::string* value = GetQueryValue(params, name);
  if (value == nullptr || value->empty()) return false;
  *text = TrimAsciiSpace(*value);
  return !text->empty();
}

// Reads leading digits after blanks and stops at the first other character: " 12ab" gives 12,
// while "-5" or a missing value gives 0. A number too large for 32 bits, such as 4294967296,
// becomes 0xFFFFFFFF.
uint32_t ReadLastUpdated(const QueryParamList& params) {
  const std::string* value = GetQueryValue(params, "last_updated");
  if (value == nullptr) return 0;
  // A packed time uses all 32 bits; read it unsigned.
  uint64_t stamp = 0;
  size_t i = 0;
  while (i < value->size() && ((*value)[i] == ' ' || (*value)[i] == '\t')) ++i;
  for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
    stamp = stamp * 10 + static_cast<uint64_t>((*value)[i] - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow however long the number is.
    if (stamp > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(stamp);
}

// The set removes duplicate owners and sorts them: rows owned by 7, 3 and 7 write the count 2,
// then 3 and 7. A search that ran but matched nothing still writes the has-rows byte as 1 with an
// empty list, which sets it apart from a reply that carries no list.
bool WriteSearchResult(const SearchOutcome& outcome, const std::vector<RecordPageRow>& rows,
                       std::string* reply) {
  reply->clear();
  BinaryWriter out(reply);
  if (outcome.HasRows) {
    std::set<uint32_t> owners;
    for (const RecordPageRow& row : rows) owners.insert(row.OwnerId);
    out.WriteInt16(static_cast<uint16_t>(owners.size()));
    for (uint32_t owner : owners) out.WriteInt32(owner);
  } else {
    out.WriteInt16(0);
  }
  out.WriteInt32(outcome.Stamp);
  out.WriteByte(outcome.HasRows ? 1 : 0);
  if (outcome.HasRows) WriteRecordList(rows, &out);
  return !out.failed();
}

}  // namespace

bool AnswerQueryTM(CTMDatabaseSet& memories, CTMQueryCacheSet& caches, CExternalTMSet* files,
                   uint32_t user, std::string_view payload, std::string* reply, ScanMode mode) {
  SearchRequest request;
  std::string_view text;
  if (!ReadSearchRequest(memories, payload, &request) ||
      !ReadQueryText(request.params, "src", &text)) {
    return false;
  }
  std::vector<RecordPageRow> rows;
  CTMQueryCache& cache = caches.GetFuzzyQueryCache(request.source, request.target);
  SearchOutcome outcome = QueryMemory(*request.memory, request.reversed, cache, user, text,
                                      ReadLastUpdated(request.params), &rows, mode,
                                      &caches.GetSearchIndex(request.source, request.target));
  // The mounted files are searched only when the memory's outcome carries rows, because
  // WriteSearchResult drops the rows otherwise.
  if (outcome.HasRows && files != nullptr) {
    std::vector<RecordPageRow> external;
    if (QueryExternalTMs(*files, request.source, request.target, text, &external) > 0) {
      MergeExternalFuzzyRows(std::move(external), &rows);
    }
  }
  return WriteSearchResult(outcome, rows, reply);
}

bool AnswerSearchPhrase(CTMDatabaseSet& memories, CTMQueryCacheSet& caches, CExternalTMSet* files,
                        std::string_view payload, std::string* reply) {
  SearchRequest request;
  std::string_view phrase;
  if (!ReadSearchRequest(memories, payload, &request) ||
      !ReadQueryText(request.params, "phrase", &phrase)) {
    return false;
  }
  std::vector<RecordPageRow> rows;
  CTMQueryCache& cache = caches.GetPhraseQueryCache(request.source, request.target);
  SearchOutcome outcome = SearchPhraseInMemory(*request.memory, request.reversed, cache, phrase,
                                               ReadLastUpdated(request.params), &rows);
  // The memory's rows come first and mounted files fill what room is left: with two places free,
  // the first two external rows are taken. A full result skips the external search altogether.
  if (outcome.HasRows && rows.size() < kMaxSearchRows && files != nullptr) {
    std::vector<RecordPageRow> external;
    SearchPhraseInExternalTMs(*files, request.source, request.target, phrase, &external);
    for (RecordPageRow& row : external) {
      if (rows.size() >= kMaxSearchRows) break;
      rows.push_back(std::move(row));
    }
  }
  return WriteSearchResult(outcome, rows, reply);
}

bool AnswerGetSentences(CTMDatabaseSet& memories, CTMQueryCacheSet& caches, CExternalTMSet* files,
                        std::string_view payload, std::string* reply, ScanMode mode,
                        const std::atomic<bool>* stop, uint32_t budget_ms) {
  // The payload is the parameter text, a zero byte and then the binary sentence list. For
  // "sl=1&tl=2" the zero byte is at offset 9 and the list starts at 10; a payload that ends at the
  // zero byte is refused.
  const size_t zero = payload.find('\0');
  SearchRequest request;
  if (!ReadSearchRequest(memories, RequestText(payload), &request)) {
    return false;
  }
  if (zero == std::string_view::npos || zero + 1 >= payload.size()) {
    return false;
  }
  const std::string_view list = payload.substr(zero + 1);
  BinaryReader reader(list);
  std::vector<Sentence> sentences;
  if (!ReadSentenceList(&reader, &sentences) || sentences.empty()) {
    return false;
  }
  // A null flag means the search cannot be stopped. Relaxed order is enough, as no other data is
  // read on the strength of the flag.
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  // One sentence at a time, so that the budget and the stop are looked at
  // between sentences; the first is always searched.
  std::vector<RecordPageRow> rows;
  CTMSearchIndex* index = &caches.GetSearchIndex(request.source, request.target);
  const uint32_t started = GetTickCount();
  std::vector<Sentence> one(1);
  std::vector<RecordPageRow> found;
  size_t searched = 0;
  for (const Sentence& sentence : sentences) {
    if (stopped()) return false;
    // The budget can be overrun by the sentence in progress. With 3000 ms and sentences of 1400 ms
    // each, the checks see 1400 and 2800 and go on, then 4200 and end the loop with three
    // searched. A budget of 0 still searches one.
    if (searched > 0 && TickElapsed(started, GetTickCount()) >= budget_ms) {
      break;
    }
    one[0] = sentence;
    found.clear();
    // One failed search gives up the whole answer, including rows already found for earlier
    // sentences.
    if (!GetSentencesFromMemory(*request.memory, request.reversed, one, &found, mode, index)) {
      return false;
    }
    for (RecordPageRow& row : found) rows.push_back(std::move(row));
    ++searched;
  }
  // Catches a stop set during the last search, before the mounted files are started on.
  if (stopped()) return false;
  // Cuts the list to the sentences the memory search reached, so the mounted files are not
  // searched for the rest.
  sentences.resize(searched);
  if (files != nullptr) {
    GetSentencesFromExternalTMs(*files, request.source, request.target, sentences, &rows);
  }
  reply->clear();
  BinaryWriter out(reply);
  return WriteRecordList(rows, &out);
}

namespace {

// The context has everything a search needs.
bool CanSearch(const JobContext& context) {
  // The mounted files are not required here, because the answer functions accept null for them.
  return context.memories != nullptr && context.query_caches != nullptr &&
         context.service != nullptr;
}

}  // namespace

bool HandleQueryTM(JobContext& context, int32_t, MessageNodePtr& node) {
  if (!CanSearch(context)) return false;
  std::string reply;
  if (!AnswerQueryTM(*context.memories, *context.query_caches, context.mounted_files, node->param,
                     node->payload, &reply)) {
    return false;
  }
  return ReplyText(context, node, kMsgSearchResults, reply);
}

bool HandleSearchPhrase(JobContext& context, int32_t, MessageNodePtr& node) {
  if (!CanSearch(context)) return false;
  std::string reply;
  if (!AnswerSearchPhrase(*context.memories, *context.query_caches, context.mounted_files,
                          node->payload, &reply)) {
    return false;
  }
  return ReplyText(context, node, kMsgSearchResults, reply);
}

bool HandleGetSentences(JobContext& context, int32_t, MessageNodePtr& node) {
  if (!CanSearch(context)) return false;
  std::string reply;
  // The scan mode is spelled out only to reach the stop flag behind it; the time budget keeps its
  // default.
  if (!AnswerGetSentences(*context.memories, *context.query_caches, context.mounted_files,
                          node->payload, &reply, ScanMode::kFast, context.stopping)) {
    return false;
  }
  return ReplyText(context, node, kMsgRecordList, reply);
}

}  // namespace vorn
