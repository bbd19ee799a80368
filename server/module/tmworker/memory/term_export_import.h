// The administration window's commands on whole term bases:
// func_export_term_database, func_import_term_database, func_remove_terms
// (term-base jobs, all under the administration key).
//
// Replies, parameter words and result codes as for the memories
// (tm_export_import.h), with these differences: the file's header tag is
// "VORN\t\tDICT\t" and its source field is the term rebuilt from its key;
// the import goes into the term base of the file's exact pair (created
// when missing), which need not involve Chinese; code 4 is an allocation
// failure while reading.
//
// Import merge: a line whose key and translation equal an existing term's
// (the first such term decides) adds nothing, but a confirmed line
// confirms that term when it is not (its owner and stamp stay). The other
// lines are sorted by key, translation, confirmed first, owner; of equal
// key and translation the first is added, and a later one only when the
// last added is unconfirmed and of another owner. Every imported term gets
// the import's stamp.
//
// Thread-safe: runs on the term job thread; the export holds the term
// base's shared lock (exclusive with removal), the import and the clearing
// its exclusive lock, each for the whole command.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_EXPORT_IMPORT_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_EXPORT_IMPORT_H_

#include <cstdint>
#include <string_view>

#include "server/module/tmworker/link/job_context.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "shared/read_write_lock.h"

namespace vorn {

class CJournaledEdit;  // edit_journal.h

class CTermDatabaseSet;

AdminResult ExportTermDatabase(CTermDatabaseSet& terms, uint32_t param, std::string_view payload,
                               uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
AdminResult ImportTermDatabase(CTermDatabaseSet& terms, std::string_view payload,
                               uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
AdminResult RemoveTerms(CTermDatabaseSet& terms, uint32_t param,
                        uint32_t lock_timeout_ms = kStoreLockTimeoutMs,
                        CJournaledEdit* edit = nullptr);

bool HandleExportTermDatabase(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleImportTermDatabase(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleRemoveTerms(JobContext& context, int32_t kind, MessageNodePtr& node);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_EXPORT_IMPORT_H_
