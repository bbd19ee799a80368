// The memory edits: store_tm, upload_tm, update_tm, confirm_tm, remove_tm
// (memory jobs).
//
// Each runs on a memory job thread and answers with a text reply (type
// 0x10001, UTF-8, no terminator) or, for a malformed request, the error
// reply. The requesting user is the request's parameter word.
//
// Rights: "role" 1 (project leaders and reviewers) may store confirmed
// pairs and change or remove any record (update_tm and remove_tm take any
// "role" other than 0 for this); without it a member adds unconfirmed
// pairs and changes or removes only their own unconfirmed records.
// confirm_tm is forwarded by the server only for members who may confirm.
//
// Replies (edit_answer.h):
//   ">%d"                store_tm: the id of the record that holds the pair
//   ">OK"                upload_tm, update_tm, confirm_tm, remove_tm
//   "无法保存句子。"      a confirmed pair asked without role 1, or the
//                        memory's lock not had (store_tm, update_tm)
//   "无法更新句子。"      update_tm: confirmed without role 1, no record the
//                        requester may change
//   "不正确的语言种类。"  invalid pair or no memory (store_tm, update_tm)
//   "不正确的句子。"      a text empty after trimming, or one that cannot be
//                        stored (longer than a stored sentence may be)
//   "记忆库记录太多。"    store_tm: the memory holds 1,000,000 records
//
// Pair rule for an unconfirmed pair: the first record in id order that is
// confirmed with both sides equal, or unconfirmed, the requester's, with
// the same sentence on the client's source side, holds the pair (the
// latter takes the new other side and note); otherwise a record is added.
//
// The rule finds its candidates through the memory's pair index
// (tm_pair_index.h) instead of walking every record; the answer is the
// same.
//
// Every change is made under the memory's exclusive lock, with its stamp
// taken from the worker's record clock after the lock is held. upload_tm
// works in batches of kUploadTmBatch pairs, so that searches can run
// between them; a batch whose lock times out is left out, the others are
// still stored, and the request then answers the error reply so that the
// client learns that pairs are missing.
//
// Thread-safe: runs on either memory job thread.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_EDIT_REQUESTS_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_EDIT_REQUESTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/module/tmworker/link/job_context.h"
#include "server/module/tmworker/memory/edit_answer.h"
#include "shared/read_write_lock.h"

namespace vorn {

class CJournaledEdit;  // edit_journal.h

class CTMDatabaseSet;

// A memory takes no new record once it holds this many.
constexpr size_t kMaxMemoryRecords = 1000000;
// Pairs handled under one hold of the exclusive lock by upload_tm.
constexpr size_t kUploadTmBatch = 5;

// The work of each request: `user` is the requester (the parameter word),
// `payload` the request's bytes. `lock_timeout_ms` is the wait for a
// memory's exclusive lock. `edit` is the journaled run of the request
// (edit_journal.h), which the edit takes its stamp from once it holds the
// lock and before it changes anything; null journals nothing.
EditAnswer StoreTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                   uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);
EditAnswer UploadTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);
EditAnswer UpdateTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);
EditAnswer ConfirmTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                     uint32_t lock_timeout_ms = kStoreLockTimeoutMs,
                     CJournaledEdit* edit = nullptr);
EditAnswer RemoveTM(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);

// The job handlers of the memory queue (request_routes.h names them).
bool HandleStoreTM(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleUploadTM(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleUpdateTM(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleConfirmTM(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleRemoveTM(JobContext& context, int32_t kind, MessageNodePtr& node);

// Off: the pair rules walk every record (the reference the index is
// tested against). Not thread-safe against running edits.
void SetPairIndexEnabledForTesting(bool enabled);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_EDIT_REQUESTS_H_
