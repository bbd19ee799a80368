// libFuzzer target: CheckPostedHtml and the HTML reader under it must
// survive any input, and every token must point into the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "server/web/html/html_tokenizer.h"
#include "server/web/html/posted_html.h"

namespace {

void CheckInside(const std::vector<vorn::HtmlNode>& nodes, const std::string& text) {
  for (const vorn::HtmlNode& node : nodes) {
    if (node.text.data() < text.data() ||
        node.text.data() + node.text.size() > text.data() + text.size()) {
      std::abort();
    }
    CheckInside(node.children, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::set<int> ids;
  std::string stored;
  const char* result = vorn::CheckPostedHtml(&ids, text, &stored);
  // Only attributes are dropped: the kept text never grows.
  if (result == nullptr && stored.size() > text.size()) std::abort();
  if (result != nullptr) {
    const char* const* known = vorn::kPostedHtmlRefusals;
    while (*known != nullptr && *known != result) ++known;
    if (*known == nullptr) std::abort();
  }
  if (result == vorn::kHtmlFormatMessage && !ids.empty()) std::abort();
  for (int id : ids) {
    if (id <= 0) std::abort();
  }

  std::vector<vorn::HtmlNode> tokens;
  const bool flat_ok = vorn::HtmlTokenize(&tokens, text, true);
  if (flat_ok != (result != vorn::kHtmlFormatMessage)) std::abort();
  CheckInside(tokens, text);
  if (vorn::HtmlTokenize(&tokens, text, false) != flat_ok) std::abort();
  CheckInside(tokens, text);

  vorn::IsSafeUrlValue(text);
  vorn::IsSafeStyleValue(text);
  return 0;
}
