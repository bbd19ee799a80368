/*
 * Answers the list and creation requests for memories and term bases, with one body per kind of
 * answer and a flag that picks the set. The handlers at the end only fix that flag. Both lists
 * start from the same statistics and differ in form: JSON for the stores a user sees, binary rows
 * for the administration window. A body that returns true has given the node away with its reply;
 * one that returns false has left it with the caller.
 */
#include "server/module/tmworker/memory/store_list_requests.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "shared/binary_io.h"
#include "shared/json.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

// Fills the rows from the chosen set. The short lock wait matters because this runs on the
// dispatcher thread.
std::vector<StoreStatistics> Statistics(JobContext& context, bool memories, uint32_t user) {
  std::vector<StoreStatistics> rows;
  if (memories) {
    context.memories->GetStatistics(user, &rows, kInlineStatisticsLockMs);
  } else {
    context.terms->GetStatistics(user, &rows, kInlineStatisticsLockMs);
  }
  return rows;
}

bool AnswerStatistics(JobContext& context, MessageNodePtr& node, bool memories) {
  JsonArray array;
  for (const StoreStatistics& row : Statistics(context, memories, node->param)) {
    JsonObject object;
    // Stores count languages from 0, clients from 1, so the pair (0, 1) goes out as "src" 1 and
    // "tar" 2.
    object["src"] = JsonValue(static_cast<int32_t>(row.source_language() + 1));
    object["tar"] = JsonValue(static_cast<int32_t>(row.target_language() + 1));
    object["reviewed"] = JsonValue(static_cast<int32_t>(row.confirmed));
    object["not_reviewed"] = JsonValue(static_cast<int32_t>(row.unconfirmed));
    array.emplace_back(std::move(object));
  }
  std::string text;
  WriteJsonArrayCompact(&text, array);
  context.service->SendStringReply(std::move(node), kMsgJsonReply, text);
  return true;
}

bool AnswerCreate(JobContext& context, MessageNodePtr& node, bool memories) {
  const uint32_t source = node->param >> 16;
  const uint32_t target = node->param & 0xFFFF;
  // Stays -1 for a bad pair, a failed journal entry and a failed creation, so the client gets the
  // same answer for all three.
  int result = -1;
  // Must come before the subtraction, since a language of 0 would become 65535 as uint16_t. For
  // example, parameter 0x00010002 is source 1 and target 2, which gives s = 0 and t = 1.
  if (IsLanguagePair(source, target)) {
    const uint16_t s = static_cast<uint16_t>(source - 1);
    const uint16_t t = static_cast<uint16_t>(target - 1);
    bool created = false;
    // A new store holds nothing and so is not saved with the group until
    // something is stored in it: the journal keeps it until then. Only a
    // store that does not exist yet is journaled.
    const bool exists =
        memories ? context.memories->Find(s, t) != nullptr : context.terms->Find(s, t) != nullptr;
    CJournaledEdit journaled(exists ? nullptr : context.journal, node->type, node->param, {});
    std::string reason;
    // The entry is written before the store is created. If it fails, nothing is created, so no
    // store exists that the journal does not know of.
    if (!journaled.AppendNow(&reason)) {
      std::fprintf(stderr,
                   "tmworker: a new store refused: its journal entry could "
                   "not be written: %s\n",
                   reason.c_str());
    } else if (memories) {
      // Looked up again right before creating, so that a store already there is answered with 0
      // and not with 1.
      if (context.memories->Find(s, t) != nullptr) {
        result = 0;
      } else {
        result = context.memories->Create(s, t, &created) != nullptr ? 1 : -1;
      }
    } else {
      if (context.terms->Find(s, t) != nullptr) {
        result = 0;
      } else {
        result = context.terms->Create(s, t, &created) != nullptr ? 1 : -1;
      }
    }
  }
  context.service->SendStringReply(std::move(node), kMsgJsonReply,
                                   "{\"ret\":" + std::to_string(result) + "}");
  return true;
}

bool AnswerStoreRows(JobContext& context, MessageNodePtr& node, bool memories) {
  const std::vector<StoreStatistics> statistics = Statistics(context, memories, 0);
  // An empty list gives the error reply, unlike the JSON lists, which answer with an empty array.
  if (statistics.empty()) return false;
  std::vector<TM_INFO_RECORD> rows;
  for (const StoreStatistics& entry : statistics) {
    TM_INFO_RECORD row;
    row.LanguagePair = static_cast<int32_t>(entry.pair_key);
    row.CountA = static_cast<int32_t>(entry.confirmed);
    row.CountB = static_cast<int32_t>(entry.unconfirmed);
    rows.push_back(std::move(row));
  }
  std::string payload;
  BinaryWriter writer(&payload);
  if (!WriteTMInfoList(rows, &writer)) return false;
  // Copied first because node is moved from in the call below, and C++ does not fix the order in
  // which arguments are evaluated.
  const uint32_t type = node->type;
  context.service->SendReply(std::move(node), type, 0, payload.data(),
                             static_cast<ptrdiff_t>(payload.size()));
  return true;
}

}  // namespace

bool HandleMtList(JobContext& context, int32_t, MessageNodePtr& node) {
  return AnswerStatistics(context, node, false);
}
bool HandleTmList(JobContext& context, int32_t, MessageNodePtr& node) {
  return AnswerStatistics(context, node, true);
}
bool HandleNewMtDatabase(JobContext& context, int32_t, MessageNodePtr& node) {
  return AnswerCreate(context, node, false);
}
bool HandleNewTmDatabase(JobContext& context, int32_t, MessageNodePtr& node) {
  return AnswerCreate(context, node, true);
}
bool HandleFuncGetMtList(JobContext& context, int32_t, MessageNodePtr& node) {
  return AnswerStoreRows(context, node, false);
}
bool HandleFuncGetTmList(JobContext& context, int32_t, MessageNodePtr& node) {
  return AnswerStoreRows(context, node, true);
}

}  // namespace vorn
