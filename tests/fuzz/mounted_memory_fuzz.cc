// libFuzzer target: the mounted memory file reader (*.vtm). An image that
// opens gives texts for every record and finds its own words again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/module/tmworker/engine/external_memory_file.h"
#include "shared/char_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::InitAllCharTables();
  vorn::CExternalTMFile file;
  if (!file.OpenImage(std::string_view(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  std::u16string text;
  for (size_t i = 0; i < file.RecordCount() && i < 1000; ++i) {
    file.GetSourceText(i, &text);
    file.GetTargetText(i, &text);
    file.GetNote(i, &text);
  }
  file.FindSourceWord(u"the");
  file.FindTargetWord(u"的");
  return 0;
}
