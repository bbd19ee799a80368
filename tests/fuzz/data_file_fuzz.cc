// libFuzzer target: the document file reader (files/VD<id>.<group>) and
// the document bodies in it. A file that parses writes back to bytes that
// parse to documents writing the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/module/tmworker/project/project_data_file.h"
#include "shared/binary_io.h"

namespace {

std::string Write(const std::vector<vorn::DocumentPtr>& docs) {
  std::vector<const vorn::ProjectDocument*> pointers;
  for (const vorn::DocumentPtr& doc : docs) pointers.push_back(doc.get());
  std::string bytes;
  vorn::BinaryWriter writer(&bytes);
  if (!vorn::WriteDataFile(pointers, writer)) std::abort();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<vorn::DocumentPtr> docs;
  if (!vorn::ParseDataFile(std::string_view(reinterpret_cast<const char*>(data), size), &docs)) {
    return 0;
  }
  const std::string written = Write(docs);
  std::vector<vorn::DocumentPtr> again;
  if (!vorn::ParseDataFile(written, &again) || Write(again) != written) {
    std::abort();
  }
  uint32_t units = 0, translated = 0, reviewed = 0;
  vorn::CountUnitStates(*docs.front(), &units, &translated, &reviewed);
  return 0;
}
