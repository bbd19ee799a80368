/*
 * Mount requests pass from AnswerMountRequest, which owns the node and sends the reply, to
 * ProcessMountRequest, which runs the operation on the file set and only builds the answer.
 */
#include "server/module/tmworker/memory/mount_requests.h"

#include <utility>

#include "platform/utf.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"

namespace vorn {

bool IsMountRequest(uint32_t type) {
  return type == kMsgFuncGetExtTmList || type == kMsgFuncAddExtTm || type == kMsgFuncRemoveExtTm;
}

MountReply ProcessMountRequest(CExternalTMSet& files, uint32_t type, std::string_view payload) {
  MountReply reply;
  // Starting as an error lets the early returns below refuse a request without setting anything.
  reply.type = kMsgError;
  if (type == kMsgFuncGetExtTmList) {
    BinaryWriter out(&reply.payload);
    if (!WriteTMInfoList(files.List(), &out)) {
      // A list that failed midway may have left bytes here, and the error reply must not carry
      // them.
      reply.payload.clear();
      return reply;
    }
    reply.type = type;
    return reply;
  }
  if (type != kMsgFuncAddExtTm && type != kMsgFuncRemoveExtTm) return reply;
  if (payload.empty()) return reply;
  const std::string_view path_bytes = RequestText(payload);
  // From here a failure shows only in param: a payload of one zero byte gets its own type back
  // with param 0.
  reply.type = type;
  // No path names no file: a failed operation, answered like any other.
  if (path_bytes.empty()) return reply;
  const std::u16string path = Utf8ToUtf16(path_bytes);
  const bool done = type == kMsgFuncAddExtTm ? files.Mount(path) : files.Unmount(path);
  reply.param = done ? 1 : 0;
  return reply;
}

void AnswerMountRequest(CModuleServiceInterface& service, CExternalTMSet& files,
                        MessageNodePtr node) {
  if (!node) return;
  MountReply reply;
  try {
    reply = ProcessMountRequest(files, node->type, node->payload);
  } catch (...) {
    // An exception still yields a reply, so the requester is not left waiting.
    reply = MountReply{kMsgError, 0, std::string()};
  }
  service.SendReplyPayload(std::move(node), reply.type, reply.param, std::move(reply.payload));
}

void AttachMountedFiles(CExternalTMSet& files, const std::vector<std::u16string>& saved_paths,
                        CExternalTMSet::PathsChangedHook save_paths) {
  // The hook is installed only after this, so restoring several paths leads to one save_paths
  // call, not one per path.
  files.Restore(saved_paths);
  // Paths that could not be mounted again are left out of the next save.
  if (save_paths) save_paths(files.Paths());
  files.SetPathsChangedHook(std::move(save_paths));
}

}  // namespace vorn
