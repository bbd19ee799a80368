// libFuzzer target: the query-string parser on any input; no pair holds a
// zero byte (a decoded %00 ends its text, so "%00x=1" gives an empty name),
// no name is longer than the limit, and every name is found again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web/util/request_helpers.h"
#include "shared/query_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vorn::QueryParamList params;
  const size_t count = vorn::ParseQueryString(&params, text);
  if (count != params.size()) std::abort();
  for (const vorn::QueryParam& param : params) {
    if (param.name.size() > vorn::kMaxQueryNameBytes) std::abort();
    if (param.name.find('\0') != std::string::npos) std::abort();
    if (param.value.find('\0') != std::string::npos) std::abort();
    const std::string* found = vorn::FindQueryValue(params, param.name);
    if (found == nullptr) std::abort();
  }
  std::string decoded;
  vorn::PercentDecode(text, &decoded);
  return 0;
}
