// libFuzzer target: the document transfer form (the zlib body of get_file
// and sync_file). What inflates is parsed as a document body, and what
// compresses inflates back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/module/tmworker/project/document_compression.h"
#include "server/module/tmworker/project/project_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string inflated;
  if (vorn::UncompressBuffer(data, size, &inflated) == 0) {
    vorn::ProjectDocument doc;
    size_t pos = 0;
    vorn::ParseDocument(reinterpret_cast<const uint8_t*>(inflated.data()), inflated.size(), &pos,
                        &doc);
  }
  std::string compressed;
  std::string back;
  if (vorn::CompressBuffer(data, size, &compressed) != 0) return 0;
  if (size == 0) return 0;  // an empty stream counts as damaged
  if (vorn::UncompressBuffer(compressed.data(), compressed.size(), &back) != 0 ||
      back != std::string(reinterpret_cast<const char*>(data), size)) {
    std::abort();
  }
  return 0;
}
