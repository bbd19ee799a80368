/*
 * Turns query text into decoded name and value pairs, looks values up by name, and escapes or
 * unescapes single strings. ParseQueryString cuts the raw text into pieces first and decodes each
 * side afterwards, so an escaped separator or "=" stays part of the name or value it sits in.
 * Nothing is kept between calls; results go into the caller's objects.
 */
#include "shared/query_string.h"

namespace vorn {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A decoded %00 ends the text: callers treat names and values as C texts.
void CutAtZero(std::string* s) {
  size_t zero = s->find('\0');
  if (zero != std::string::npos) s->resize(zero);
}

}  // namespace

std::string PercentEncode(std::string_view text, std::string_view also_kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex. As
    // unsigned, 0xE9 gives 14 and 9, written "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~' ||
        also_kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string PlusAsBlank(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '+') c = ' ';
  }
  return out;
}

bool PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out->push_back(c);
      continue;
    }
    // Both digits must lie inside the text: "%41" passes (0 + 2 < 3), "a%4" fails (1 + 2 >= 3).
    if (i + 2 >= text.size()) return false;
    int high = HexDigitValue(text[i + 1]);
    int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

size_t ParseQueryString(QueryParamList* params, std::string_view text, char separator) {
  params->clear();
  size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);

  size_t pos = 0;
  // pos may equal the size: after "a=1&" it is 4, which substr allows, and the empty last piece is
  // skipped for lack of "=".
  while (pos <= text.size()) {
    size_t end = text.find(separator, pos);
    size_t piece_end = end == std::string_view::npos ? text.size() : end;
    std::string_view piece = text.substr(pos, piece_end - pos);

    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq != 0) {
      QueryParam param;
      if (PercentDecode(piece.substr(0, eq), &param.name) &&
          param.name.size() <= kMaxQueryNameBytes &&
          PercentDecode(piece.substr(eq + 1), &param.value)) {
        // The cut comes after the length test, so bytes behind a %00 still count towards
        // kMaxQueryNameBytes.
        CutAtZero(&param.name);
        CutAtZero(&param.value);
        params->push_back(std::move(param));
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return params->size();
}

const std::string* GetQueryValue(const QueryParamList& params, std::string_view name) {
  for (const QueryParam& param : params) {
    if (param.name == name) return &param.value;
  }
  return nullptr;
}

}  // namespace vorn
