// libFuzzer target: HtmlDecode and HtmlDecodeWide on any input, and the
// round trip HtmlDecode(HtmlEscape(s)) giving s back unit by unit for every
// text without a line feed (which HtmlEscape turns into "<br/>").

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web/html/html_entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::u16string decoded = vorn::HtmlDecode(text);
  if (decoded.size() > text.size()) std::abort();  // references only shrink

  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) {
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  vorn::HtmlDecodeWide(wide);
  vorn::XmlEscapeWide(wide);
  vorn::HtmlEscapeWide(wide);

  if (text.find('\n') == std::string::npos) {
    const std::u16string round = vorn::HtmlDecode(vorn::HtmlEscape(text));
    if (round.size() != text.size()) std::abort();
    for (size_t i = 0; i < size; ++i) {
      if (round[i] != static_cast<char16_t>(data[i])) std::abort();
    }
  }
  return 0;
}
