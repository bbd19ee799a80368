// libFuzzer target: the HTTP request parser fed any bytes, whole and cut
// into pieces at the positions the first bytes choose. The pieces must give
// the same request as the whole, and a complete request never holds more
// body than it announced.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web/http_request.h"

namespace {

void Check(const vorn::CHttpRequest& request) {
  if (request.complete() && !request.bad() && request.body().size() != request.content_length()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  vorn::CHttpRequest whole;
  whole.Feed(nullptr, bytes, length);
  Check(whole);

  vorn::CHttpRequest pieces;
  for (size_t at = 0; at < length && !pieces.complete(); at += step) {
    pieces.Feed(nullptr, bytes + at, step < length - at ? step : length - at);
  }
  Check(pieces);
  if (whole.complete() != pieces.complete() || whole.bad() != pieces.bad()) {
    std::abort();
  }
  if (whole.complete() && !whole.bad() &&
      (whole.method() != pieces.method() || whole.url() != pieces.url() ||
       whole.body() != pieces.body())) {
    std::abort();
  }
  std::string value;
  whole.GetHeader("Content-Length");
  whole.GetCookie("session", &value);
  return 0;
}
