#include "server/web/html/posted_html.h"

#include <boost/regex.hpp>
#include <climits>
#include <string>
#include <vector>

#include "server/web/html/html_entities.h"
#include "server/web/html/html_tokenizer.h"

namespace vorn {

const char kHtmlFormatMessage[] = "文档内容格式不正确。";
const char kHtmlScriptMessage[] = "文档中含有不支持的脚本内容。";

namespace {

// Elements that run script, load or embed another document, change the
// base of every link, or make a browser read what follows as something
// other than markup (raw text, foreign content, templates).
constexpr std::string_view kRefusedElements[] = {
    "script",   "iframe",  "frame",   "frameset", "object",   "embed",
    "applet",   "base",    "meta",    "link",     "style",    "form",
    "svg",      "math",    "template", "title",   "textarea", "xmp",
    "noembed",  "noframes", "noscript", "plaintext",
};

constexpr std::string_view kRefusedAttributes[] = {"srcdoc", "formaction"};

// Attributes whose value a browser loads or follows as a URL.
constexpr std::string_view kUrlAttributes[] = {
    "href",   "src",    "action",   "data",     "background", "poster",
    "cite",   "xlink:href", "lowsrc", "dynsrc", "longdesc",   "codebase",
};

constexpr std::string_view kSafeSchemes[] = {"http", "https", "mailto"};

// What in a style value can load or run code. Matched against the value
// with references and CSS escapes resolved, lower-cased, white space gone.
constexpr std::string_view kUnsafeStyleParts[] = {
    "expression(", "url(",        "behavior",  "-moz-binding", "@import",
    "javascript:", "vbscript:",   "livescript:", "mocha:",
};

// Named references that decode to ASCII beyond the HTML 4 table. Any name
// not known here stays undecoded, and an undecoded "&" in front of a URL's
// scheme makes the value unsafe, so this list only needs to be right, not
// complete.
struct AsciiEntity {
  std::string_view name;
  char value;
};
constexpr AsciiEntity kAsciiEntities[] = {
    {"Tab", '\t'},     {"NewLine", '\n'}, {"excl", '!'},     {"QUOT", '"'},
    {"num", '#'},      {"dollar", '$'},   {"percnt", '%'},   {"AMP", '&'},
    {"apos", '\''},    {"lpar", '('},     {"rpar", ')'},     {"ast", '*'},
    {"midast", '*'},   {"plus", '+'},     {"comma", ','},    {"period", '.'},
    {"sol", '/'},      {"colon", ':'},    {"semi", ';'},     {"LT", '<'},
    {"equals", '='},   {"GT", '>'},       {"quest", '?'},    {"commat", '@'},
    {"lsqb", '['},     {"lbrack", '['},   {"bsol", '\\'},    {"rsqb", ']'},
    {"rbrack", ']'},   {"Hat", '^'},      {"lowbar", '_'},   {"UnderBar", '_'},
    {"grave", '`'},    {"DiacriticalGrave", '`'}, {"lcub", '{'}, {"lbrace", '{'},
    {"verbar", '|'},   {"vert", '|'},     {"VerticalLine", '|'}, {"rcub", '}'},
    {"rbrace", '}'},
};

// Stands for any character outside ASCII in a decoded value: it is never
// part of a scheme a browser accepts, nor of the patterns looked for.
constexpr char kNonAscii = '\x80';

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendCode(uint32_t code, std::string* out) {
  out->push_back(code > 0 && code < 0x80 ? static_cast<char>(code) : kNonAscii);
}

// Decodes character references the way a browser does inside an attribute
// value, as far as the result matters here: numeric references with any
// number of digits and an optional ";", named ones with ";".
std::string DecodeReferences(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  const size_t n = value.size();
  size_t i = 0;
  while (i < n) {
    if (value[i] != '&') {
      out.push_back(value[i++]);
      continue;
    }
    size_t j = i + 1;
    if (j < n && value[j] == '#') {
      ++j;
      const bool hex = j < n && (value[j] == 'x' || value[j] == 'X');
      if (hex) ++j;
      const size_t digits = j;
      uint32_t code = 0;
      while (j < n) {
        const int d = hex ? HexDigit(value[j]) : (value[j] >= '0' && value[j] <= '9' ? value[j] - '0' : -1);
        if (d < 0) break;
        code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++j;
      }
      if (j == digits) {  // no digits: not a reference
        out.push_back(value[i++]);
        continue;
      }
      if (j < n && value[j] == ';') ++j;
      AppendCode(code, &out);
      i = j;
      continue;
    }
    while (j < n && IsAsciiAlnum(value[j])) ++j;
    if (j < n && value[j] == ';' && j > i + 1) {
      const std::string_view name = value.substr(i + 1, j - i - 1);
      bool decoded = false;
      for (const AsciiEntity& entity : kAsciiEntities) {
        if (entity.name == name) {
          out.push_back(entity.value);
          decoded = true;
          break;
        }
      }
      if (!decoded) {
        const auto& codes = HtmlEntityCodes();
        if (const auto found = codes.find(name); found != codes.end()) {
          AppendCode(found->second, &out);
          decoded = true;
        }
      }
      if (decoded) {
        i = j + 1;
        continue;
      }
    }
    out.push_back(value[i++]);
  }
  return out;
}

// Drops white space and control bytes, which a browser strips or ignores
// inside a URL's scheme ("java\tscript:" is still javascript).
std::string DropSpaceAndControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte != 0x7F) out.push_back(c);
  }
  return out;
}

std::string AsciiLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Resolves CSS comments and escapes so that "u\72l(" and "ur/**/l(" are
// seen as "url(".
std::string ResolveCss(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  const size_t n = css.size();
  size_t i = 0;
  while (i < n) {
    if (css.compare(i, 2, "/*") == 0) {
      const size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    if (css[i] != '\\') {
      out.push_back(css[i++]);
      continue;
    }
    ++i;
    if (i >= n) break;
    if (HexDigit(css[i]) >= 0) {
      uint32_t code = 0;
      size_t digits = 0;
      while (i < n && digits < 6 && HexDigit(css[i]) >= 0) {
        code = code * 16 + static_cast<uint32_t>(HexDigit(css[i]));
        ++i;
        ++digits;
      }
      if (i < n && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' ||
                    css[i] == '\r' || css[i] == '\f')) {
        ++i;
      }
      AppendCode(code, &out);
    } else if (css[i] == '\n' || css[i] == '\r' || css[i] == '\f') {
      ++i;  // an escaped line end continues the line
    } else {
      out.push_back(css[i++]);
    }
  }
  return out;
}

bool IsInList(std::string_view name, const std::string_view* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (EqualsNoCase(name, list[i])) return true;
  }
  return false;
}

template <size_t N>
bool IsInList(std::string_view name, const std::string_view (&list)[N]) {
  return IsInList(name, list, N);
}

bool IsEventHandler(std::string_view name) {
  return name.size() >= 3 && (name[0] == 'o' || name[0] == 'O') &&
         (name[1] == 'n' || name[1] == 'N');
}

const boost::regex& UploadImagePattern() {
  static const boost::regex pattern("/upload/image/([0-9]+)");
  return pattern;
}

void CollectImageId(std::string_view src, std::set<int>* image_ids) {
  boost::match_results<std::string_view::const_iterator> match;
  if (!boost::regex_search(src.begin(), src.end(), match, UploadImagePattern())) {
    return;
  }
  long long id = 0;
  for (auto it = match[1].first; it != match[1].second; ++it) {
    id = id * 10 + (*it - '0');
    if (id > INT_MAX) return;  // no image has such an id
  }
  if (id != 0) image_ids->insert(static_cast<int>(id));
}

// A comment that a browser ends before its "-->" would expose what follows.
bool IsSafeComment(std::string_view comment) {
  if (comment.compare(0, 4, "<!--") != 0) return true;  // declarations
  const std::string_view body = comment.substr(4, comment.size() - 7);
  if (body.compare(0, 1, ">") == 0 || body.compare(0, 2, "->") == 0) return false;
  return comment.find("--!>") == std::string_view::npos;
}

bool IsSafeElement(const HtmlNode& node, std::set<int>* image_ids) {
  if (node.NameIsNoCase("script")) return false;
  if (node.NameIsNoCase("img")) {
    for (const HtmlAttribute& attribute : node.attributes) {
      if (EqualsNoCase(attribute.name, "src")) CollectImageId(attribute.value, image_ids);
    }
  }
  if (!node.IsClosingTag() && IsInList(node.text, kRefusedElements)) return false;
  for (const HtmlAttribute& attribute : node.attributes) {
    const std::string_view name = attribute.name;
    if (IsEventHandler(name) || IsInList(name, kRefusedAttributes)) return false;
    if (IsInList(name, kUrlAttributes) && !IsSafeUrlValue(attribute.value)) return false;
    if (EqualsNoCase(name, "style") && !IsSafeStyleValue(attribute.value)) return false;
  }
  return true;
}

}  // namespace

bool IsSafeUrlValue(std::string_view value) {
  const std::string url = DropSpaceAndControls(DecodeReferences(value));
  const size_t end = url.find_first_of(":/?#");
  const std::string_view head = std::string_view(url).substr(0, end);
  // A reference left undecoded may still turn into a scheme's ":" in a
  // browser.
  if (head.find('&') != std::string_view::npos) return false;
  if (end == std::string::npos || url[end] != ':') return true;  // relative
  const std::string scheme = AsciiLowerCopy(head);
  for (std::string_view safe : kSafeSchemes) {
    if (scheme == safe) return true;
  }
  return false;
}

bool IsSafeStyleValue(std::string_view value) {
  const std::string css =
      AsciiLowerCopy(DropSpaceAndControls(ResolveCss(DecodeReferences(value))));
  for (std::string_view part : kUnsafeStyleParts) {
    if (css.find(part) != std::string::npos) return false;
  }
  return true;
}

const char* CheckPostedHtml(std::set<int>* image_ids, std::string_view html) {
  std::vector<HtmlNode> tokens;
  if (!HtmlTokenize(&tokens, html, /*flat=*/true)) return kHtmlFormatMessage;
  for (const HtmlNode& token : tokens) {
    switch (token.Kind()) {
      case kHtmlCData:
        return kHtmlScriptMessage;
      case kHtmlComment:
        if (!IsSafeComment(token.text)) return kHtmlScriptMessage;
        break;
      case kHtmlElement:
        if (!IsSafeElement(token, image_ids)) return kHtmlScriptMessage;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace vorn
