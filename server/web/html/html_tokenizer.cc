#include "server/web/html/html_tokenizer.h"

#include <algorithm>
#include <utility>

namespace vorn {
namespace {

struct TagLevel {
  const char* name;
  int level;
};

// Sorted by case-insensitive name for binary search.
constexpr TagLevel kHtmlTagLevels[] = {
    {"A", 13},       {"ABBR", 13},       {"ACRONYM", 13}, {"ADDRESS", 13},  {"APPLET", 10},
    {"AREA", 90},    {"B", 95},          {"BASE", 90},    {"BASEFONT", 90}, {"BDO", 13},
    {"BIG", 95},     {"BLOCKQUOTE", 11}, {"BODY", 2},     {"BR", 90},       {"BUTTON", 15},
    {"CAPTION", 12}, {"CENTER", 10},     {"CITE", 12},    {"CODE", 11},     {"COL", 90},
    {"COLGROUP", 9}, {"DD", 13},         {"DEL", 13},     {"DFN", 13},      {"DIR", 13},
    {"DIV", 10},     {"DL", 13},         {"DT", 12},      {"EM", 13},       {"FIELDSET", 12},
    {"FONT", 17},    {"FORM", 9},        {"FRAME", 90},   {"FRAMESET", 4},  {"H1", 13},
    {"H2", 13},      {"H3", 13},         {"H4", 13},      {"H5", 13},       {"H6", 13},
    {"HEAD", 3},     {"HR", 90},         {"HTML", 1},     {"I", 95},        {"IFRAME", 8},
    {"IMG", 90},     {"INPUT", 90},      {"INS", 13},     {"ISINDEX", 90},  {"KBD", 15},
    {"LABEL", 14},   {"LEGEND", 13},     {"LI", 12},      {"LINK", 90},     {"MAP", 13},
    {"MENU", 13},    {"META", 90},       {"NOFRAMES", 8}, {"NOSCRIPT", 5},  {"OBJECT", 12},
    {"OL", 11},      {"OPTGROUP", 14},   {"OPTION", 15},  {"P", 16},        {"PARAM", 90},
    {"PRE", 11},     {"Q", 13},          {"S", 95},       {"SAMP", 13},     {"SCRIPT", 5},
    {"SELECT", 15},  {"SMALL", 95},      {"SPAN", 11},    {"STRIKE", 95},   {"STRONG", 95},
    {"STYLE", 12},   {"SUB", 95},        {"SUP", 95},     {"TABLE", 6},     {"TBODY", 7},
    {"TD", 10},      {"TEXTAREA", 11},   {"TFOOT", 8},    {"TH", 9},        {"THEAD", 8},
    {"TITLE", 12},   {"TR", 9},          {"TT", 95},      {"U", 95},        {"UL", 11},
    {"VAR", 13},
};
static_assert(sizeof(kHtmlTagLevels) / sizeof(kHtmlTagLevels[0]) == 91);

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// White space inside a tag, as a browser's tokenizer has it (no VT).
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

int CompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && EqualsNoCase(text.substr(at, prefix.size()), prefix);
}

void SkipSpace(std::string_view text, size_t* p) {
  while (*p < text.size() && HtmlIsSpace(text[*p])) ++*p;
}

void SkipTagSpace(std::string_view text, size_t* p) {
  while (*p < text.size() && IsTagSpace(text[*p])) ++*p;
}

// Finds the first closing script tag ("</script>", any case) at or after
// `from`.
size_t FindScriptEnd(std::string_view text, size_t from) {
  for (size_t at = text.find("</", from); at != std::string_view::npos;
       at = text.find("</", at + 1)) {
    if (StartsWithNoCase(text, at, "</script>")) return at;
  }
  return std::string_view::npos;
}

// Reads the markup that starts with "<" at `start`: comment, section,
// declaration or tag. On success *end is the position behind it.
bool ReadMarkup(HtmlNode* node, std::string_view text, size_t start, size_t* end) {
  const size_t n = text.size();
  if (text.compare(start, 4, "<!--") == 0) {
    const size_t close = text.find("-->", start + 4);
    if (close == std::string_view::npos) return false;
    node->kind = kHtmlComment;
    *end = close + 3;
    node->text = text.substr(start, *end - start);
    return true;
  }
  if (StartsWithNoCase(text, start, "<![CDATA[")) {
    const size_t close = text.find("]]>", start + 9);
    if (close == std::string_view::npos) return false;
    node->kind = kHtmlCData;
    *end = close + 3;
    node->text = text.substr(start, *end - start);
    return true;
  }
  if (text.compare(start, 2, "<!") == 0 || text.compare(start, 2, "<?") == 0) {
    // "<!DOCTYPE ...>", and the forms a browser reads as a bogus comment,
    // end at the first ">" (quotes do not hide it).
    const size_t close = text.find('>', start + 2);
    if (close == std::string_view::npos) return false;
    node->kind = kHtmlComment;
    *end = close + 1;
    node->text = text.substr(start, *end - start);
    return true;
  }

  // A tag. A browser reads "<" followed by anything but a letter or "/" as
  // text, so such a "<" cannot be read here either.
  size_t p = start + 1;
  if (p >= n) return false;
  node->kind = kHtmlElement;
  if (text[p] == '/') {
    const size_t name_start = p++;
    while (p < n && !IsTagSpace(text[p]) && text[p] != '>' && text[p] != '/') ++p;
    if (p >= n || text[p] != '>') return false;
    node->text = text.substr(name_start, p - name_start);
    *end = p + 1;
    return true;
  }
  if (!IsAsciiLetter(text[p])) return false;
  const size_t name_start = p;
  while (p < n && !IsTagSpace(text[p]) && text[p] != '>' && text[p] != '/') ++p;
  node->text = text.substr(name_start, p - name_start);

  bool self_closed = false;
  for (;;) {
    // Between attributes: white space, and "/" unless it ends the tag.
    while (p < n) {
      if (IsTagSpace(text[p])) {
        ++p;
      } else if (text[p] == '/' && p + 1 < n && text[p + 1] == '>') {
        break;
      } else if (text[p] == '/') {
        ++p;
      } else {
        break;
      }
    }
    if (p >= n) return false;
    if (text[p] == '>') {
      ++p;
      break;
    }
    if (text[p] == '/') {  // "/>"
      self_closed = true;
      p += 2;
      break;
    }
    if (text[p] == '=') return false;  // an attribute without a name

    HtmlAttribute attribute;
    const size_t attr_start = p;
    while (p < n && !IsTagSpace(text[p]) && text[p] != '/' && text[p] != '>' && text[p] != '=') {
      ++p;
    }
    attribute.name = text.substr(attr_start, p - attr_start);
    SkipTagSpace(text, &p);
    if (p >= n) return false;
    if (text[p] == '=') {
      ++p;
      SkipTagSpace(text, &p);
      if (p >= n) return false;
      attribute.has_value = true;
      const char quote = text[p];
      if (quote == '"' || quote == '\'') {
        const size_t close = text.find(quote, p + 1);
        if (close == std::string_view::npos) return false;
        attribute.value = text.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        const size_t value_start = p;
        while (p < n && !IsTagSpace(text[p]) && text[p] != '>') ++p;
        if (p >= n) return false;
        attribute.value = text.substr(value_start, p - value_start);
      }
    }
    node->attributes.push_back(attribute);
  }

  if (self_closed) {
    node->kind |= kHtmlClosedFlag;
  } else if (node->NameIsNoCase("script")) {
    // The content of a script element is not markup: read it up to the
    // closing tag in one piece.
    size_t content = p;
    SkipSpace(text, &content);
    const size_t close = FindScriptEnd(text, content);
    if (close == std::string_view::npos) return false;
    if (close > content) {
      HtmlNode child;
      child.kind = kHtmlText;
      child.text = text.substr(content, close - content);
      node->children.push_back(std::move(child));
    }
    node->kind |= kHtmlClosedFlag;
    p = close + 9;
  }
  *end = p;
  return true;
}

bool ClosesOpenElement(std::string_view closing,
                       const std::vector<std::pair<HtmlNode*, int>>& stack) {
  for (size_t i = 1; i < stack.size(); ++i) {
    const std::string_view open = stack[i].first->text;
    if (closing.size() == open.size() + 1 && closing.substr(1) == open) return true;
  }
  return false;
}

// Arranges the flat tokens into a tree: an opening tag whose level is below
// kHtmlLeafLevel holds the tokens up to its closing tag, or up to a closing
// tag of an outer open element. Iterative, so deep nesting cannot exhaust
// the stack.
void BuildTree(std::vector<HtmlNode>* tokens) {
  if (tokens->size() < 2) return;
  HtmlNode root;
  std::vector<std::pair<HtmlNode*, int>> stack = {{&root, 0}};
  size_t i = 0;
  while (i < tokens->size()) {
    HtmlNode& token = (*tokens)[i];
    HtmlNode* parent = stack.back().first;
    const int parent_level = stack.back().second;
    const bool open_element = token.Kind() == kHtmlElement && !token.IsClosed();
    if (open_element && token.IsClosingTag() && stack.size() > 1) {
      const std::string_view name = token.text;
      if (name.size() == parent->text.size() + 1 && name.substr(1) == parent->text) {
        parent->kind |= kHtmlClosedFlag;
        stack.pop_back();
        ++i;
        continue;
      }
      if (GetHtmlTagLevel(token) < parent_level && ClosesOpenElement(name, stack)) {
        stack.pop_back();  // an outer level takes this closing tag
        continue;
      }
      parent->children.push_back(std::move(token));
      ++i;
      continue;
    }
    const int level = GetHtmlTagLevel(token);
    if (open_element && !token.IsClosingTag() && level < kHtmlLeafLevel) {
      parent->children.push_back(std::move(token));
      stack.emplace_back(&parent->children.back(), level);
      ++i;
      continue;
    }
    parent->children.push_back(std::move(token));
    ++i;
  }
  *tokens = std::move(root.children);
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool HtmlNode::NameIsNoCase(std::string_view name) const { return EqualsNoCase(text, name); }

HtmlNode::~HtmlNode() {
  if (children.empty()) return;
  // Each node taken out leaves its children here, so every destructor that
  // runs meets an empty list.
  std::vector<HtmlNode> pending = std::move(children);
  while (!pending.empty()) {
    std::vector<HtmlNode> grandchildren = std::move(pending.back().children);
    pending.pop_back();
    for (HtmlNode& child : grandchildren) pending.push_back(std::move(child));
  }
}

bool HtmlIsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool HtmlReadToken(HtmlNode* node, std::string_view text, size_t* position) {
  *node = HtmlNode();
  size_t p = *position;
  SkipSpace(text, &p);
  if (p >= text.size()) {
    node->text = std::string_view();
    node->kind = kHtmlText;
    *position = p;
    return true;
  }
  if (text[p] != '<') {
    const size_t next = std::min(text.find('<', p), text.size());
    node->kind = kHtmlText;
    node->text = text.substr(p, next - p);
    *position = next;
    return true;
  }
  size_t end = p;
  if (!ReadMarkup(node, text, p, &end)) return false;
  SkipSpace(text, &end);
  *position = end;
  return true;
}

bool HtmlTokenize(std::vector<HtmlNode>* tokens, std::string_view text, bool flat) {
  tokens->clear();
  // A default string_view has a null data pointer, which would read as
  // the end token: keep every run pointing into a real buffer.
  if (text.data() == nullptr) text = std::string_view("", 0);
  size_t position = 0;
  for (;;) {
    HtmlNode node;
    if (!HtmlReadToken(&node, text, &position)) {
      tokens->clear();
      return false;
    }
    if (node.text.data() == nullptr) break;
    tokens->push_back(std::move(node));
  }
  if (!flat) BuildTree(tokens);
  return true;
}

int GetHtmlTagLevel(const HtmlNode& node) {
  std::string_view name = node.text;
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  if (name.empty()) return kHtmlLeafLevel;
  const auto* begin = std::begin(kHtmlTagLevels);
  const auto* end = std::end(kHtmlTagLevels);
  const auto* found = std::lower_bound(
      begin, end, name,
      [](const TagLevel& row, std::string_view key) { return CompareNoCase(row.name, key) < 0; });
  if (found == end || CompareNoCase(found->name, name) != 0) return kHtmlLeafLevel;
  return found->level;
}

}  // namespace vorn
