// libFuzzer target: the project registry file (GROUP<n>.PRJ), read as the
// registry reads it: the "DATA" magic, the version and the record list. A
// list that reads whole writes back to bytes that read to the same list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/binary_io.h"
#include "shared/file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() < 6 || bytes.compare(0, 4, "DATA") != 0) return 0;
  vorn::BinaryReader reader(bytes);
  reader.Skip(4);
  uint16_t version = 0;
  std::vector<vorn::FileInfo> list;
  if (!reader.ReadInt16(&version) || !reader.ReadFileInfoList(&list)) return 0;

  std::string written;
  vorn::BinaryWriter writer(&written);
  if (!writer.WriteFileInfoList(list)) return 0;  // a string too long to count
  vorn::BinaryReader again(written);
  std::vector<vorn::FileInfo> reread;
  if (!again.ReadFileInfoList(&reread) || reread != list) std::abort();
  return 0;
}
