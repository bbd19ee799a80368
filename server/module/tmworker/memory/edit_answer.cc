/*
 * Picks the reply text for an edit by request type and sends it on the request's node; without a
 * text, SendEditAnswer leaves the error reply to its caller, while SendFlushedEditAnswer sends it
 * itself.
 */
#include "server/module/tmworker/memory/edit_answer.h"

#include <cstdio>
#include <utility>

#include "shared/pipe_message.h"

namespace vorn {

EditAnswer JournalFailureAnswer(uint32_t request_type) {
  switch (request_type) {
    case kMsgStoreTm:
    case kMsgUpdateTm:
      return std::string(kReplyCannotStoreSentence);
    case kMsgStoreMt:
      return std::string(kReplyCannotStoreTerm);
    case kMsgUpdateMt:
      return std::string(kReplyCannotUpdateTerm);
    default:
      return std::nullopt;
  }
}

bool SendEditAnswer(JobContext& context, const EditAnswer& answer, MessageNodePtr& node) {
  // The node is not moved from on this path, so the caller can still reply on it.
  if (!answer || context.service == nullptr) return false;
  context.service->SendStringReply(std::move(node), kMsgTextReply, *answer);
  return true;
}

void SendFlushedEditAnswer(CModuleServiceInterface* service, MessageNodePtr node, EditAnswer answer,
                           bool flushed, const std::string& reason) {
  if (service == nullptr || !node) return;
  if (!flushed) {
    std::fprintf(stderr,
                 "tmworker: request type 0x%x of user %u refused: its journal entry was not "
                 "flushed: %s\n",
                 node->type, node->param, reason.c_str());
    // Replaces even a ">OK" decided before the flush; node->type must be read before the node is
    // moved below.
    answer = JournalFailureAnswer(node->type);
  }
  if (answer) {
    service->SendStringReply(std::move(node), kMsgTextReply, *answer);
  } else {
    service->SendErrorReply(std::move(node));
  }
}

}  // namespace vorn
