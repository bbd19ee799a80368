#include "server/web/html/posted_html.h"

#include <algorithm>
#include <atomic>
#include <boost/regex.hpp>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "server/web/html/html_entities.h"
#include "server/web/html/html_tokenizer.h"

namespace vorn {

const char kHtmlFormatMessage[] = "文档内容格式不正确。";
const char kHtmlScriptMessage[] = "文档中不能含有脚本（script 元素）。";
const char kHtmlEmbedMessage[] =
    "文档中不能嵌入其他页面或插件（iframe、frame、object、embed 等元素）。";
const char kHtmlFormMessage[] =
    "文档中不能含有表单或提交按钮（form、button、input 等元素，form 开头的属性）。";
const char kHtmlPageMarkupMessage[] =
    "文档中不能含有改变整个页面的元素（base、meta、link、style）。";
const char kHtmlForeignMarkupMessage[] =
    "文档中不能含有 "
    "SVG、MathML、模板或原样文本元素（svg、math、template、title、textarea、noscript 等）。";
const char kHtmlCommentMessage[] = "文档中含有浏览器会提前结束的注释或 CDATA 段。";
const char kHtmlEventMessage[] = "文档中不能含有事件处理属性（如 onclick、onerror）。";
const char kHtmlRequestAttributeMessage[] =
    "文档中不能含有另发请求或内嵌页面的属性（srcdoc、ping、attributionsrc）。";
const char kHtmlLinkMessage[] = "文档中的链接只能指向 http、https 或 mailto 地址。";
const char kHtmlPictureMessage[] = "文档中的图片和媒体只能来自 http 或 https 地址。";
const char kHtmlStyleMessage[] =
    "文档中的样式不能加载地址或运行代码（url()、expression()、@import 等）。";
const char kHtmlCommandMessage[] =
    "文档中的链接和图片不能指向本服务器会修改数据或登录的地址（命令）。";
const char kHtmlReferrerMessage[] =
    "文档中的链接和图片不能隐去来源页（referrerpolicy 属性、rel=\"noreferrer\"）。";

const char* const kPostedHtmlRefusals[] = {
    kHtmlFormatMessage,   kHtmlScriptMessage,     kHtmlEmbedMessage,
    kHtmlFormMessage,     kHtmlPageMarkupMessage, kHtmlForeignMarkupMessage,
    kHtmlCommentMessage,  kHtmlEventMessage,      kHtmlRequestAttributeMessage,
    kHtmlLinkMessage,     kHtmlPictureMessage,    kHtmlStyleMessage,
    kHtmlReferrerMessage, kHtmlCommandMessage,    nullptr,
};

namespace {

std::atomic<const CCommandTargetTest*> g_command_targets{nullptr};

// Elements refused, each with what its refusal says.
struct RefusedElement {
  std::string_view name;
  const char* message;
};
constexpr RefusedElement kRefusedElements[] = {
    {"script", kHtmlScriptMessage},
    // Load or embed another document or a plug-in.
    {"iframe", kHtmlEmbedMessage},
    {"frame", kHtmlEmbedMessage},
    {"frameset", kHtmlEmbedMessage},
    {"object", kHtmlEmbedMessage},
    {"embed", kHtmlEmbedMessage},
    {"applet", kHtmlEmbedMessage},
    {"portal", kHtmlEmbedMessage},
    {"fencedframe", kHtmlEmbedMessage},
    // Submit, or join a form of the page the text is shown in.
    {"form", kHtmlFormMessage},
    {"button", kHtmlFormMessage},
    {"input", kHtmlFormMessage},
    {"select", kHtmlFormMessage},
    {"isindex", kHtmlFormMessage},
    {"keygen", kHtmlFormMessage},
    // Change every link, the referrer or the look of the whole page.
    {"base", kHtmlPageMarkupMessage},
    {"meta", kHtmlPageMarkupMessage},
    {"link", kHtmlPageMarkupMessage},
    {"style", kHtmlPageMarkupMessage},
    // Make a browser read what follows as something other than markup.
    {"svg", kHtmlForeignMarkupMessage},
    {"math", kHtmlForeignMarkupMessage},
    {"template", kHtmlForeignMarkupMessage},
    {"title", kHtmlForeignMarkupMessage},
    {"textarea", kHtmlForeignMarkupMessage},
    {"xmp", kHtmlForeignMarkupMessage},
    {"noembed", kHtmlForeignMarkupMessage},
    {"noframes", kHtmlForeignMarkupMessage},
    {"noscript", kHtmlForeignMarkupMessage},
    {"plaintext", kHtmlForeignMarkupMessage},
};

// "srcdoc" is a whole document, "ping" makes a click send a POST to each of
// its addresses, and "attributionsrc" a picture or a click a request to
// each of its own.
constexpr std::string_view kRefusedAttributes[] = {"srcdoc", "ping", "attributionsrc"};

// Attributes that let an element outside a form submit one ("formaction",
// "form" naming a form of the page).
constexpr std::string_view kFormAttributes[] = {"form", "formaction", "formmethod", "formtarget",
                                                "formenctype"};

// Attributes whose value a browser loads or follows as a URL.
constexpr std::string_view kUrlAttributes[] = {
    "href", "src",        "action", "data",   "background", "poster",
    "cite", "xlink:href", "lowsrc", "dynsrc", "longdesc",   "codebase",
};

// Of those, the ones a browser loads as soon as the element is shown,
// without the reader doing anything ("srcset" is a list of them).
constexpr std::string_view kLoadedUrlAttributes[] = {
    "src", "background", "poster", "data", "lowsrc", "dynsrc", "codebase",
};

// Dropped from accepted text: the pages' scripts find their own elements by
// id (and the document object exposes named elements as its properties).
constexpr std::string_view kDroppedAttributes[] = {"id", "name"};

constexpr std::string_view kSafeSchemes[] = {"http", "https", "mailto"};

// What in a style value can load or run code. Matched against the value
// with references and CSS escapes resolved, lower-cased, white space gone.
// image-set() and image() load a quoted string as an address, without url().
constexpr std::string_view kUnsafeStyleParts[] = {
    "expression(", "url(",        "behavior", "-moz-binding", "@import", "javascript:",
    "vbscript:",   "livescript:", "mocha:",   "image-set(",   "image(",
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
    {"Tab", '\t'},         {"NewLine", '\n'},
    {"excl", '!'},         {"QUOT", '"'},
    {"num", '#'},          {"dollar", '$'},
    {"percnt", '%'},       {"AMP", '&'},
    {"apos", '\''},        {"lpar", '('},
    {"rpar", ')'},         {"ast", '*'},
    {"midast", '*'},       {"plus", '+'},
    {"comma", ','},        {"period", '.'},
    {"sol", '/'},          {"colon", ':'},
    {"semi", ';'},         {"LT", '<'},
    {"equals", '='},       {"GT", '>'},
    {"quest", '?'},        {"commat", '@'},
    {"lsqb", '['},         {"lbrack", '['},
    {"bsol", '\\'},        {"rsqb", ']'},
    {"rbrack", ']'},       {"Hat", '^'},
    {"lowbar", '_'},       {"UnderBar", '_'},
    {"grave", '`'},        {"DiacriticalGrave", '`'},
    {"lcub", '{'},         {"lbrace", '{'},
    {"verbar", '|'},       {"vert", '|'},
    {"VerticalLine", '|'}, {"rcub", '}'},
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
        const int d =
            hex ? HexDigit(value[j]) : (value[j] >= '0' && value[j] <= '9' ? value[j] - '0' : -1);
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
      if (i < n &&
          (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' || css[i] == '\r' || css[i] == '\f')) {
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

// Reads the scheme of a URL attribute's value as a browser resolves it
// into *scheme (lower case; empty for a relative address). False when it is
// not one of kSafeSchemes, or might become another in a browser.
bool ReadScheme(std::string_view value, std::string* scheme) {
  const std::string url = DropSpaceAndControls(DecodeReferences(value));
  const size_t end = url.find_first_of(":/?#");
  const std::string_view head = std::string_view(url).substr(0, end);
  // A reference left undecoded may still turn into a scheme's ":" in a
  // browser.
  if (head.find('&') != std::string_view::npos) return false;
  scheme->clear();
  if (end == std::string::npos || url[end] != ':') return true;  // relative
  *scheme = AsciiLowerCopy(head);
  for (std::string_view safe : kSafeSchemes) {
    if (*scheme == safe) return true;
  }
  return false;
}

// An address a browser loads by itself: http, https or relative (the
// portal's own pages and pictures), never another scheme.
bool IsSafeLoadedUrl(std::string_view value) {
  std::string scheme;
  return ReadScheme(value, &scheme) && scheme != "mailto";
}

// Whether the address, resolved as a browser resolves it on a page at the
// root (from where a relative address reaches every route), names one of
// the server's commands under any host name. The cross-site guard refuses
// such a request from a picture or a link; this refuses it once more where
// the text is posted, so that it never reaches a reader's browser.
bool NamesServerCommand(std::string_view value) {
  const CCommandTargetTest* test = g_command_targets.load(std::memory_order_acquire);
  if (test == nullptr) return false;
  RequestTarget readings[2];
  const size_t count =
      ResolveBrowserAddress(DropSpaceAndControls(DecodeReferences(value)), "/", readings);
  for (size_t i = 0; i < count; ++i) {
    if (test->NamesCommand(readings[i])) return true;
  }
  return false;
}

// A srcset list: each candidate's address must pass, its descriptors
// ("2x", "100w") are skipped. Cutting at every comma, not only at those a
// browser would cut at, only makes more pieces to check.
bool IsSafeSrcset(std::string_view value) {
  const std::string decoded = DecodeReferences(value);
  size_t begin = 0;
  while (begin < decoded.size()) {
    const size_t end = std::min(decoded.size(), decoded.find_first_of(" \t\n\f\r,", begin));
    const std::string_view piece = std::string_view(decoded).substr(begin, end - begin);
    const bool descriptor = !piece.empty() &&
                            piece.find_first_not_of("0123456789.") == piece.size() - 1 &&
                            std::string_view("wxh").find(piece.back()) != std::string_view::npos;
    if (!piece.empty() && !descriptor && (!IsSafeLoadedUrl(piece) || NamesServerCommand(piece)))
      return false;
    begin = end + 1;
  }
  return true;
}

// A "rel" value that makes the browser send no "Referer" for the link, read
// as a browser reads it: character references decoded, then split at HTML
// white space ("noreferrer&#9;", "nore&#102;errer" are still noreferrer).
bool DropsReferrer(std::string_view rel) {
  const std::string tokens = AsciiLowerCopy(DecodeReferences(rel));
  size_t begin = 0;
  while (begin < tokens.size()) {
    const size_t end = std::min(tokens.size(), tokens.find_first_of(" \t\n\f\r", begin));
    if (std::string_view(tokens).substr(begin, end - begin) == "noreferrer") return true;
    begin = end + 1;
  }
  return false;
}

// Null when the element may stand, else what its refusal says.
const char* CheckElement(const HtmlNode& node, std::set<int>* image_ids) {
  if (node.NameIsNoCase("img")) {
    for (const HtmlAttribute& attribute : node.attributes) {
      if (EqualsNoCase(attribute.name, "src")) CollectImageId(attribute.value, image_ids);
    }
  }
  if (node.NameIsNoCase("script")) return kHtmlScriptMessage;
  if (!node.IsClosingTag()) {
    for (const RefusedElement& refused : kRefusedElements) {
      if (EqualsNoCase(node.text, refused.name)) return refused.message;
    }
  }
  for (const HtmlAttribute& attribute : node.attributes) {
    const std::string_view name = attribute.name;
    if (IsEventHandler(name)) return kHtmlEventMessage;
    if (IsInList(name, kRefusedAttributes)) return kHtmlRequestAttributeMessage;
    if (IsInList(name, kFormAttributes)) return kHtmlFormMessage;
    // Commands of the project routes are told from a client's by the
    // "Referer" that a browser sends with them: posted text keeps it.
    if (EqualsNoCase(name, "referrerpolicy")) return kHtmlReferrerMessage;
    if (EqualsNoCase(name, "rel") && DropsReferrer(attribute.value)) return kHtmlReferrerMessage;
    if (IsInList(name, kLoadedUrlAttributes)) {
      if (!IsSafeLoadedUrl(attribute.value)) return kHtmlPictureMessage;
    } else if (IsInList(name, kUrlAttributes) && !IsSafeUrlValue(attribute.value)) {
      return kHtmlLinkMessage;
    }
    if ((IsInList(name, kLoadedUrlAttributes) || IsInList(name, kUrlAttributes)) &&
        NamesServerCommand(attribute.value)) {
      return kHtmlCommandMessage;
    }
    if (EqualsNoCase(name, "srcset") && !IsSafeSrcset(attribute.value)) return kHtmlPictureMessage;
    if (EqualsNoCase(name, "style") && !IsSafeStyleValue(attribute.value)) return kHtmlStyleMessage;
  }
  return nullptr;
}

}  // namespace

void SetPostedHtmlCommandTest(const CCommandTargetTest* test) {
  g_command_targets.store(test, std::memory_order_release);
}

bool IsSafeUrlValue(std::string_view value) {
  std::string scheme;
  return ReadScheme(value, &scheme);
}

bool IsSafeStyleValue(std::string_view value) {
  const std::string css = AsciiLowerCopy(DropSpaceAndControls(ResolveCss(DecodeReferences(value))));
  for (std::string_view part : kUnsafeStyleParts) {
    if (css.find(part) != std::string::npos) return false;
  }
  return true;
}

// Where `attribute` of a tag read from `html` ends: after its value and the
// value's closing quote.
size_t AttributeEnd(std::string_view html, const HtmlAttribute& attribute) {
  if (!attribute.has_value)
    return static_cast<size_t>(attribute.name.data() - html.data()) + attribute.name.size();
  const size_t value_begin = static_cast<size_t>(attribute.value.data() - html.data());
  size_t end = value_begin + attribute.value.size();
  if (value_begin > 0 && end < html.size() &&
      (html[value_begin - 1] == '"' || html[value_begin - 1] == '\'') &&
      html[end] == html[value_begin - 1]) {
    ++end;
  }
  return end;
}

const char* CheckPostedHtml(std::set<int>* image_ids, std::string_view html, std::string* stored) {
  std::vector<HtmlNode> tokens;
  if (!HtmlTokenize(&tokens, html, /*flat=*/true)) return kHtmlFormatMessage;
  std::vector<std::pair<size_t, size_t>> dropped;  // [begin, end) in html, in order
  for (const HtmlNode& token : tokens) {
    switch (token.Kind()) {
      case kHtmlCData:
        return kHtmlCommentMessage;
      case kHtmlComment:
        if (!IsSafeComment(token.text)) return kHtmlCommentMessage;
        break;
      case kHtmlElement:
        if (const char* refusal = CheckElement(token, image_ids)) return refusal;
        for (const HtmlAttribute& attribute : token.attributes) {
          if (IsInList(attribute.name, kDroppedAttributes)) {
            dropped.emplace_back(static_cast<size_t>(attribute.name.data() - html.data()),
                                 AttributeEnd(html, attribute));
          }
        }
        break;
      default:
        break;
    }
  }
  if (stored != nullptr) {
    stored->clear();
    size_t kept = 0;
    for (const auto& [begin, end] : dropped) {
      stored->append(html.substr(kept, begin - kept));
      kept = end;
    }
    stored->append(html.substr(kept));
  }
  return nullptr;
}

}  // namespace vorn
