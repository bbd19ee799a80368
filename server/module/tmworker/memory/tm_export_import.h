// The administration window's commands on whole memories:
// func_export_sentences, func_import_sentences, func_remove_sentences
// (memory job kinds 10, 11, 12, all under the administration key).
//
// Each answers with a reply of the request's own type, the result code in
// the parameter word and no payload; only a command that cannot start
// (no path; for an export, no selection) gets the error reply. The file
// format is in export_text_format.h; paths are the payload up to its first
// zero byte, UTF-8.
//
// Parameter word of the export: bits 0-11 target language (0-7), 0x4000
// unconfirmed records, 0x8000 confirmed records, bits 16-27 source
// language, 0x80000000 remove the exported records afterwards.
// Parameter word of the clearing: bits 0-15 target, bits 16-29 source,
// 0x40000000 unconfirmed, 0x80000000 confirmed records.
// The import takes its pair from the file: the memory of (the other
// language, Chinese), created when missing; one side must be Chinese.
//
// Result codes:
//   code  export                      import                   clearing
//   0     no memory for the pair      the memory not had       lock not had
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

#ifndef VORN_SERVER_MODULE_TMWORKER_TM_EXPORT_IMPORT_H_
#define VORN_SERVER_MODULE_TMWORKER_TM_EXPORT_IMPORT_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/module/tmworker/link/job_context.h"
#include "shared/read_write_lock.h"

namespace vorn {

class CTMDatabaseSet;

// Result codes of the export, import and clearing commands.
constexpr uint32_t kAdminNotDone = 0;
constexpr uint32_t kAdminDone = 1;
constexpr uint32_t kAdminFileNotOpened = 2;
constexpr uint32_t kAdminBadFile = 3;  // import: not an exchange file
constexpr uint32_t kAdminWriteFailed = 3;  // export
constexpr uint32_t kAdminReadError = 4;
constexpr uint32_t kAdminLockTimeout = 5;

// Selection bits of the parameter words.
constexpr uint32_t kExportUnconfirmed = 0x4000;
constexpr uint32_t kExportConfirmed = 0x8000;
constexpr uint32_t kExportAndRemove = 0x80000000u;
constexpr uint32_t kClearUnconfirmed = 0x40000000u;
constexpr uint32_t kClearConfirmed = 0x80000000u;

// A removal of more than this many records at once uses the memory's bulk
// mode, which empties the row cache once instead of per record.
constexpr size_t kBulkRemoveThreshold = 10;

// The result code, or nothing for the error reply.
using AdminResult = std::optional<uint32_t>;

AdminResult ExportSentences(CTMDatabaseSet& memories, uint32_t param,
                            std::string_view payload,
                            uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
AdminResult ImportSentences(CTMDatabaseSet& memories,
                            std::string_view payload,
                            uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
AdminResult RemoveSentences(CTMDatabaseSet& memories, uint32_t param,
                            uint32_t lock_timeout_ms = kStoreLockTimeoutMs);

bool HandleExportSentences(JobContext& context, int32_t kind,
                           MessageNodePtr& node);
bool HandleImportSentences(JobContext& context, int32_t kind,
                           MessageNodePtr& node);
bool HandleRemoveSentences(JobContext& context, int32_t kind,
                           MessageNodePtr& node);

// Sends the result as the reply of the request's own type and returns
// true, or returns false for the error reply.
bool SendAdminResult(JobContext& context, const AdminResult& result,
                     MessageNodePtr& node);

// The path of an administration command: the payload up to its first zero
// byte.
std::string AdminPath(std::string_view payload);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_TM_EXPORT_IMPORT_H_
