// libFuzzer target: the group file reader (GROUP<n>.DBF). Any image either
// fails to load or loads into sets that write an image which loads again
// and writes the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/module/tmworker/memory/group_database.h"
#include "shared/binary_io.h"
#include "shared/char_tables.h"

namespace {

std::string Write(vorn::CTermDatabaseSet* terms, vorn::CTMDatabaseSet* memories) {
  std::string image;
  vorn::BinaryFileWriter out([&image](const void* data, size_t size) {
    image.append(static_cast<const char*>(data), size);
    return true;
  });
  vorn::GroupSaveTicket ticket;
  if (!vorn::WriteGroupDatabase(out, terms, memories, &ticket) || !out.Flush()) {
    std::abort();
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::InitAllCharTables();
  const std::string image(reinterpret_cast<const char*>(data), size);
  vorn::CTermDatabaseSet terms;
  vorn::CTMDatabaseSet memories;
  if (!vorn::ReadGroupDatabase(image, &terms, &memories)) return 0;
  const std::string written = Write(&terms, &memories);
  vorn::CTermDatabaseSet terms2;
  vorn::CTMDatabaseSet memories2;
  if (!vorn::ReadGroupDatabase(written, &terms2, &memories2)) std::abort();
  if (Write(&terms2, &memories2) != written) std::abort();
  return 0;
}
