// What the administration window's export, import and clearing of a whole
// memory and of a whole term base share: the parameter words, the result
// codes and the command bodies, as templates over the store type
// (CTMDatabase, CTermDatabase), the way CStoreSet serves both sets. Only
// how a record is written, which store an import goes to, how its lines are
// read and how records are removed differ; the callers pass those in.
//
// Parameter word of the export:
//   bits 0-11   target language (0-7)     kExportLanguageMask
//   0x4000      unconfirmed records        kExportUnconfirmed
//   0x8000      confirmed records          kExportConfirmed
//   bits 16-27  source language            kExportLanguageMask << 16
//   0x80000000  remove the exported records afterwards   kExportAndRemove
// Parameter word of the clearing:
//   bits 0-15   target language            kClearTargetMask
//   bits 16-29  source language            kClearSourceMask << 16
//   0x40000000  unconfirmed records        kClearUnconfirmed
//   0x80000000  confirmed records          kClearConfirmed
// Example: 0x0001C000 exports every record of the pair (0, 1).
//
// Thread-safe: each body holds the store's lock for the whole command, the
// export shared (exclusive when it removes), the import and the clearing
// exclusive.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_ADMIN_COMMANDS_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_ADMIN_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/memory/export_text_format.h"
#include "shared/read_write_lock.h"

namespace vorn {

// Result codes of the export, import and clearing commands.
constexpr uint32_t kAdminNotDone = 0;
constexpr uint32_t kAdminDone = 1;
constexpr uint32_t kAdminFileNotOpened = 2;
constexpr uint32_t kAdminBadFile = 3;      // import: not an exchange file
constexpr uint32_t kAdminWriteFailed = 3;  // export
constexpr uint32_t kAdminReadError = 4;
constexpr uint32_t kAdminLockTimeout = 5;

// The fields of the parameter words.
constexpr uint32_t kExportLanguageMask = 0xFFF;
constexpr uint32_t kExportUnconfirmed = 0x4000;
constexpr uint32_t kExportConfirmed = 0x8000;
constexpr uint32_t kExportAndRemove = 0x80000000u;
constexpr uint32_t kClearTargetMask = 0xFFFF;
constexpr uint32_t kClearSourceMask = 0x3FFF;
constexpr uint32_t kClearUnconfirmed = 0x40000000u;
constexpr uint32_t kClearConfirmed = 0x80000000u;
constexpr int kSourceLanguageShift = 16;

inline uint16_t ExportSourceLanguage(uint32_t param) {
  return static_cast<uint16_t>((param >> kSourceLanguageShift) & kExportLanguageMask);
}
inline uint16_t ExportTargetLanguage(uint32_t param) {
  return static_cast<uint16_t>(param & kExportLanguageMask);
}
inline uint16_t ClearSourceLanguage(uint32_t param) {
  return static_cast<uint16_t>((param >> kSourceLanguageShift) & kClearSourceMask);
}
inline uint16_t ClearTargetLanguage(uint32_t param) {
  return static_cast<uint16_t>(param & kClearTargetMask);
}

// The result code, or nothing for the error reply.
using AdminResult = std::optional<uint32_t>;

// What writing one record of an export came to.
enum class ExportRow { kWritten, kSkipped, kFailed };

// Writes the records that `param` selects to a new exchange file at `path`
// with the header `tag` and the store's languages, then, when the
// parameter asks for it and the whole file was written, calls
// remove_rows(indexes written) under the same exclusive hold.
// write_row(writer, index) -> ExportRow writes one record.
template <typename Store, typename WriteRow, typename RemoveRows>
uint32_t ExportStore(Store& store, uint32_t param, const std::string& path, std::u16string_view tag,
                     uint32_t lock_timeout_ms, WriteRow write_row, RemoveRows remove_rows) {
  CExportFileWriter writer;
  if (!writer.Create(path)) return kAdminFileNotOpened;
  if (!writer.WriteHeader(tag, store.source_language() + 1, store.target_language() + 1)) {
    return kAdminWriteFailed;
  }
  const bool remove = (param & kExportAndRemove) != 0;
  CSharedLockGuard shared(store.lock());
  CExclusiveLockGuard exclusive(store.lock());
  if (!(remove ? exclusive.Lock(lock_timeout_ms) : shared.Lock(lock_timeout_ms))) {
    return kAdminLockTimeout;
  }
  std::vector<size_t> written;
  for (size_t i = 0; i < store.RecordCount(); ++i) {
    const bool wanted = store.Record(i).IsConfirmed() ? (param & kExportConfirmed) != 0
                                                      : (param & kExportUnconfirmed) != 0;
    if (!wanted) continue;
    const ExportRow row = write_row(writer, i);
    if (row == ExportRow::kFailed) return kAdminWriteFailed;
    if (row == ExportRow::kSkipped) continue;
    if (remove) written.push_back(i);
  }
  if (!writer.Finish()) return kAdminWriteFailed;
  if (!written.empty()) remove_rows(written);
  return kAdminDone;
}

// Takes the store's exclusive hold and calls remove_rows(indexes) with the
// indexes of the records that the clearing word `param` selects (possibly
// none). kAdminNotDone when the hold was not had.
template <typename Store, typename RemoveRows>
uint32_t ClearStore(Store& store, uint32_t param, uint32_t lock_timeout_ms,
                    RemoveRows remove_rows) {
  CExclusiveLockGuard guard(store.lock());
  if (!guard.Lock(lock_timeout_ms)) return kAdminNotDone;
  std::vector<size_t> doomed;
  for (size_t i = 0; i < store.RecordCount(); ++i) {
    const bool confirmed = store.Record(i).IsConfirmed();
    if ((confirmed && (param & kClearConfirmed) != 0) ||
        (!confirmed && (param & kClearUnconfirmed) != 0)) {
      doomed.push_back(i);
    }
  }
  remove_rows(doomed);
  return kAdminDone;
}

// The clearing command over a set (CTMDatabaseSet, CTermDatabaseSet): done
// without touching anything when `param` selects no kind of record or the
// set has no store for its pair, else ClearStore on that store with
// remove_rows(store, indexes).
template <typename Set, typename RemoveRows>
uint32_t ClearStoreOfSet(Set& set, uint32_t param, uint32_t lock_timeout_ms,
                         RemoveRows remove_rows) {
  if ((param & (kClearUnconfirmed | kClearConfirmed)) == 0) return kAdminDone;
  auto* store = set.Find(ClearSourceLanguage(param), ClearTargetLanguage(param));
  if (store == nullptr) return kAdminDone;
  return ClearStore(*store, param, lock_timeout_ms,
                    [&](const std::vector<size_t>& doomed) { remove_rows(*store, doomed); });
}

// The import command: opens the exchange file at `path` (piecewise: see
// CExportFileReader::Open), checks its header `tag`, lets
// find_store(first language number, second, &refusal) name the store
// (found or created; null answers *refusal, kAdminNotDone unless it says
// otherwise), takes the store's exclusive hold and returns
// read_lines(store, reader, stamp). Running out of memory anywhere answers
// kAdminReadError; an empty path the error reply.
template <typename Store, typename FindStore, typename ReadLines>
AdminResult ImportStore(const std::string& path, std::u16string_view tag, bool piecewise,
                        uint32_t lock_timeout_ms, FindStore find_store, ReadLines read_lines) {
  if (path.empty()) return std::nullopt;
  try {
    CExportFileReader reader;
    const ExchangeFileStatus status = reader.Open(path, piecewise);
    if (status != ExchangeFileStatus::kOk) {
      return static_cast<uint32_t>(status);
    }
    int32_t first_number = 0;
    int32_t second_number = 0;
    if (!ReadExchangeHeader(reader, tag, &first_number, &second_number)) {
      return kAdminBadFile;
    }
    uint32_t refusal = kAdminNotDone;
    Store* store = find_store(first_number, second_number, &refusal);
    if (store == nullptr) return refusal;
    CExclusiveLockGuard guard(store->lock());
    if (!guard.Lock(lock_timeout_ms)) return kAdminLockTimeout;
    const uint32_t stamp = NextRecordStamp();
    try {
      return read_lines(*store, reader, stamp);
    } catch (const std::bad_alloc&) {
      return kAdminReadError;
    }
  } catch (const std::bad_alloc&) {
    return kAdminReadError;
  }
}

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_ADMIN_COMMANDS_H_
