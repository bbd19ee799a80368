// The administration window's commands on whole memories:
// func_export_sentences, func_import_sentences, func_remove_sentences
// (memory jobs, all under the administration key).
//
// Each answers with a reply of the request's own type, the result code in
// the parameter word and no payload; only a command that cannot start
// (no path; for an export, no selection) gets the error reply. The file
// format is in export_text_format.h; paths are the payload up to its first
// zero byte, UTF-8.
//
// The parameter words of the export and the clearing are in
// store_admin_commands.h. The import takes its pair from the file: the memory of (the other
// language, Chinese), created when missing; one side must be Chinese.
//
// Result codes:
//   code  export                      import                   clearing
//   0     no memory for the pair;     the memory not had; the  lock not had
//         removing: the group file    group file not saved
//         not saved (RunAndSaveGroup)
//   1     done                        done                     done
//   2     file not created            file not opened/read     -
//   3     a write failed (no file     not a memory file        -
//         is left, nothing removed)
//   4     -                           out of memory; what was  -
//                                     merged stays
//   5     lock not had (no file)      lock not had             -
//
// An export with removal writes, flushes and checks the whole file before
// it removes the records it wrote. The import collects every line first
// and merges them in one sorted pass: a pair the memory holds confirmed is
// never duplicated, an imported confirmed copy replaces unconfirmed ones,
// and at most one copy per pair and owner is added (one per pair when
// confirmed).
//
// Thread-safe: runs on a memory job thread; the export holds the memory's
// shared lock (exclusive with removal), the import and the clearing its
// exclusive lock, each for the whole command.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_EXPORT_IMPORT_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_EXPORT_IMPORT_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "server/module/tmworker/link/job_context.h"
#include "server/module/tmworker/memory/store_admin_commands.h"
#include "shared/read_write_lock.h"

namespace vorn {

class CJournaledEdit;  // edit_journal.h

class CTMDatabaseSet;

// A removal of more than this many records at once uses the memory's bulk
// mode, which empties the row cache once instead of per record.
constexpr size_t kBulkRemoveThreshold = 10;

AdminResult ExportSentences(CTMDatabaseSet& memories, uint32_t param, std::string_view payload,
                            uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
AdminResult ImportSentences(CTMDatabaseSet& memories, std::string_view payload,
                            uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
AdminResult RemoveSentences(CTMDatabaseSet& memories, uint32_t param,
                            uint32_t lock_timeout_ms = kStoreLockTimeoutMs,
                            CJournaledEdit* edit = nullptr);

bool HandleExportSentences(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleImportSentences(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleRemoveSentences(JobContext& context, int32_t kind, MessageNodePtr& node);

// Runs `command`, an import or an export that removes, and saves the group
// file before the answer (CGroupDatabase::ChangeAndSave): the journal does
// not hold such a change, and the file it came from may be gone by the next
// start. A done command whose save failed answers kAdminNotDone; `what`
// names it in the log.
AdminResult RunAndSaveGroup(JobContext& context, const char* what,
                            const std::function<AdminResult()>& command);

// Runs `clearing`, a removal of the records of a memory or a term base,
// with the journaled run of the request it is handed, which writes the
// request to the journal before anything changes; a request the journal
// refuses changes nothing and answers kAdminNotDone.
AdminResult RunJournaledClearing(JobContext& context, const MessageNodePtr& node,
                                 const std::function<AdminResult(CJournaledEdit*)>& clearing);

// Sends the result as the reply of the request's own type and returns
// true, or returns false for the error reply.
bool SendAdminResult(JobContext& context, const AdminResult& result, MessageNodePtr& node);

// The path of an administration command: the payload up to its first zero
// byte.
std::string AdminPath(std::string_view payload);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_EXPORT_IMPORT_H_
