// The term-base edits: store_mt, update_mt, confirm_mt, remove_mt,
// upload_mt (term-base jobs).
//
// Each runs on the term job thread and answers with a text reply (type
// 0x10001, UTF-8, no terminator) or, for a malformed request, the error
// reply. The requesting user is the request's parameter word. A term base
// serves its exact language pair only, and none of these requests creates
// one.
//
// Rights as for the memory edits: "role" 1 may store confirmed terms and
// change any term (remove_mt takes any "role" other than 0 for this);
// without it a member adds unconfirmed terms and changes or removes only
// their own unconfirmed ones.
//
// Replies (edit_answer.h):
//   ">%d"                store_mt: the id of the term that holds the pair
//   ">OK"                update_mt, confirm_mt, remove_mt, upload_mt
//   "无法保存术语。"      store_mt: confirmed without role 1, lock not had
//   "术语库记录太多。"    store_mt: the term base holds 1,000,000 terms
//   "不正确的术语。"      store_mt, update_mt: a text empty after trimming,
//                        or a source term that gives no key
//   "不正确的语言种类。"  store_mt, update_mt: invalid pair, no term base
//   "无法更新术语。"      update_mt: confirmed without role 1, lock not had,
//                        no such term, not the requester's to change
//
// Rule for an unconfirmed term (store_mt without "type", upload_mt without
// "type" 1), over the terms with the same key in record order: another
// user's confirmed term or the requester's own term with an equal
// translation holds it; the requester's confirmed term with another
// translation ends the walk; the requester's unconfirmed term with another
// translation takes the new translation, stamp and note. Otherwise a new
// term is added.
//
// Every change is made under the term base's exclusive lock, with its
// stamp taken from the worker's record clock after the lock is held.
// upload_mt works in batches of kUploadMtBatch entries; a batch whose lock
// times out is left out, the others are still stored, and the request
// answers the error reply so that the client learns that terms are missing.
//
// Thread-safe; runs on the term job thread.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_EDIT_REQUESTS_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_EDIT_REQUESTS_H_

#include <cstdint>
#include <string_view>

#include "server/module/tmworker/link/job_context.h"
#include "server/module/tmworker/memory/edit_answer.h"
#include "shared/read_write_lock.h"

namespace vorn {

class CJournaledEdit;  // edit_journal.h

class CTermDatabaseSet;

// A term base takes no new term once it holds this many.
constexpr size_t kMaxTermRecords = 1000000;
// Entries handled under one hold of the exclusive lock by upload_mt.
constexpr size_t kUploadMtBatch = 20;

EditAnswer StoreMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                   uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);
EditAnswer UpdateMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);
EditAnswer ConfirmMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                     uint32_t lock_timeout_ms = kStoreLockTimeoutMs,
                     CJournaledEdit* edit = nullptr);
EditAnswer RemoveMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);
EditAnswer UploadMT(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                    uint32_t lock_timeout_ms = kStoreLockTimeoutMs, CJournaledEdit* edit = nullptr);

// The job handlers of the term queue (request_routes.h names them).
bool HandleStoreMT(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleUpdateMT(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleConfirmMT(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleRemoveMT(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleUploadMT(JobContext& context, int32_t kind, MessageNodePtr& node);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_EDIT_REQUESTS_H_
