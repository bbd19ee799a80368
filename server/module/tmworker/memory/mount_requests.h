// The administration window's commands on mounted memory files, answered
// by the dispatcher on its own thread:
//
//   0x2003 func_get_ext_tm_list  the mounted files as a row list of
//                                TM_INFO_RECORD (id 0, pair key, record
//                                count, 0, path); none gives an empty list
//   0x2004 func_add_ext_tm       mounts the file whose UTF-8 path is the
//                                payload (up to its first zero byte)
//   0x2005 func_remove_ext_tm    unmounts it
//
// Mount and unmount answer with the request's own type, parameter 1 when
// the operation succeeded and 0 when not, and no payload; an empty payload
// gets the error reply, while a payload whose path (before the first zero
// byte) is empty is a failed operation (parameter 0). The list answers
// with its own type, parameter 0.
//
// AttachMountedFiles readies a memory set's mounted files at start: it
// mounts the paths that the group database file listed, hands the list of
// those that could be mounted to `save_paths` once, and has every later
// mount and unmount hand the new list to it too. `save_paths` records the
// list for the next save of the group database file without marking
// anything modified (mount and unmount do that themselves).
//
// Thread-safety: the dispatcher thread only (the only thread that mounts
// and unmounts); searches on the job threads are kept out by the set's
// lock.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_MOUNT_REQUESTS_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_MOUNT_REQUESTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "server/module/tmworker/engine/external_memory_set.h"
#include "server/module/tmworker/link/module_service_interface.h"

namespace vorn {

// True for the three message types above.
bool IsMountRequest(uint32_t type);

// The reply to one of them: type kMsgError (3) is the error reply.
struct MountReply {
  uint32_t type = 0;
  uint32_t param = 0;
  std::string payload;
};
MountReply ProcessMountRequest(CExternalTMSet& files, uint32_t type, std::string_view payload);

// Processes the request in `node` and sends its one reply.
void AnswerMountRequest(CModuleServiceInterface& service, CExternalTMSet& files,
                        MessageNodePtr node);

// See above.
void AttachMountedFiles(CExternalTMSet& files, const std::vector<std::u16string>& saved_paths,
                        CExternalTMSet::PathsChangedHook save_paths);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_MOUNT_REQUESTS_H_
