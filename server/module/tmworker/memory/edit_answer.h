// What an edit of a memory or a term base answers, and how the answer is
// sent: the reply texts both kinds of edit give (each kind's header lists
// when it gives which), the failure answer of an edit the journal refused,
// and the sending of an answer that waited for its journal entry's flush.
// Below the edits, the rules they share (store_edit_rules.h) and the
// journal's replay, which all answer in these terms.
//
// Thread-safe: the functions keep no state.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_ANSWER_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_ANSWER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "server/module/tmworker/link/job_context.h"

namespace vorn {

// The text to answer, or nothing for the error reply.
using EditAnswer = std::optional<std::string>;

// The memory edits (tm_edit_requests.h).
constexpr char kReplyDone[] = ">OK";
constexpr char kReplyCannotStoreSentence[] = "无法保存句子。";
constexpr char kReplyCannotUpdateSentence[] = "无法更新句子。";
constexpr char kReplyBadLanguage[] = "不正确的语言种类。";
constexpr char kReplyBadSentence[] = "不正确的句子。";
constexpr char kReplyTooManySentences[] = "记忆库记录太多。";

// The term-base edits (term_edit_requests.h), which also answer
// kReplyDone and kReplyBadLanguage.
constexpr char kReplyCannotStoreTerm[] = "无法保存术语。";
constexpr char kReplyTooManyTerms[] = "术语库记录太多。";
constexpr char kReplyBadTerm[] = "不正确的术语。";
constexpr char kReplyCannotUpdateTerm[] = "无法更新术语。";

// What an edit answers when its journal entry could not be written: the
// answer it gives when it cannot get at its store, so that a client
// treats it as any other failed store (nothing for the error reply).
EditAnswer JournalFailureAnswer(uint32_t request_type);

// Sends `answer` as the text reply on `node` and returns true, or returns
// false (the job thread then sends the error reply) when there is none.
bool SendEditAnswer(JobContext& context, const EditAnswer& answer, MessageNodePtr& node);

// Sends the answer of an edit that waited for its journal entry's flush:
// the failure answer when that flush failed, the error reply for none.
void SendFlushedEditAnswer(CModuleServiceInterface* service, MessageNodePtr node, EditAnswer answer,
                           bool flushed, const std::string& reason);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_ANSWER_H_
