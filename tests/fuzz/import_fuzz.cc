// libFuzzer target: the import reader of memories and term bases, through
// the real import commands (the bytes go to a file first, as the
// administration window's do). The same file imported twice adds nothing
// the second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/term_export_import.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "shared/char_tables.h"

namespace {

size_t MemoryRecords(vorn::CTMDatabaseSet& memories) {
  size_t count = 0;
  for (uint16_t other = 0; other < 8; ++other) {
    if (vorn::CTMDatabase* memory = memories.Find(other, 1)) count += memory->RecordCount();
  }
  return count;
}

size_t TermRecords(vorn::CTermDatabaseSet& terms) {
  size_t count = 0;
  for (uint16_t s = 0; s < 8; ++s) {
    for (uint16_t t = 0; t < 8; ++t) {
      if (vorn::CTermDatabase* base = terms.Find(s, t)) count += base->RecordCount();
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::InitAllCharTables();
  static const std::string path = [] {
    std::string folder;
    if (!vorn::MakeTempFolder("/tmp/vorn-import-fuzz-", &folder)) std::abort();
    return folder + "/in.txt";
  }();
  if (!vorn::SafeReplaceFile(path, std::string(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  vorn::CTMDatabaseSet memories;
  if (vorn::ImportSentences(memories, path) == vorn::kAdminDone) {
    const size_t first = MemoryRecords(memories);
    vorn::ImportSentences(memories, path);
    if (MemoryRecords(memories) != first) std::abort();
  }
  vorn::CTermDatabaseSet terms;
  if (vorn::ImportTermDatabase(terms, path) == vorn::kAdminDone) {
    const size_t first = TermRecords(terms);
    vorn::ImportTermDatabase(terms, path);
    if (TermRecords(terms) != first) std::abort();
  }
  return 0;
}
