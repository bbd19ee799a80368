// HtmlTokenize: the small HTML reader behind the posted-HTML check.
//
// It cuts a text into a flat list of tokens (text runs, tags with their
// attributes, comments, character-data sections, declarations) without
// copying anything: every name, value and run is a view into the caller's
// text, valid while that text lives. Optionally it arranges the tokens into
// a tree by tag levels (HtmlTagLevels); the posted-HTML check does not use
// that pass.
//
// Inside a tag the reader splits names and values exactly where a browser
// does (TAB, LF, FF, CR and blank separate; "/" ends a name and is skipped
// between attributes; an unquoted value ends at white space or ">"), so
// that every attribute a browser would see is seen here too. It refuses
// (returns false) markup that a browser would read as text or as something
// else entirely: a "<" that is not followed by a letter, "/" or "!".
//
// Token forms:
//   element:  text = tag name ("p", "/p" for a closing tag), attributes;
//             kClosedFlag set for "<br/>" and for a script element read
//             together with its content (a text child);
//   text:     text = the run up to the next "<" (leading white space is
//             skipped between tokens, trailing white space is kept);
//   comment:  text = the whole "<!--...-->"; also a document-type
//             declaration "<!DOCTYPE ...>" and the other "<!...>" and
//             "<?...>" forms, which end at the first ">" as in a browser;
//   cdata:    text = the whole "<![CDATA[...]]>".
//
// Thread-safety: no shared state; any number of threads may read at once.

#ifndef VORN_SERVER_WEB_HTML_HTML_TOKENIZER_H_
#define VORN_SERVER_WEB_HTML_HTML_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

enum HtmlNodeKind : uint16_t {
  kHtmlElement = 0,
  kHtmlText = 1,
  kHtmlComment = 2,  // comments and declarations
  kHtmlCData = 3,
};
// Set on an element that needs no closing tag (see above), and in the tree
// pass on an element whose closing tag was found.
constexpr uint16_t kHtmlClosedFlag = 0x8000;

struct HtmlAttribute {
  std::string_view name;
  std::string_view value;  // without its quotes; empty without "="
  bool has_value = false;  // false when the attribute had no "="
};

struct HtmlNode {
  std::string_view text;  // data() == nullptr only for the end token
  uint16_t kind = kHtmlText;
  std::vector<HtmlAttribute> attributes;
  std::vector<HtmlNode> children;  // script content; the tree pass

  HtmlNode() = default;
  HtmlNode(const HtmlNode&) = default;
  HtmlNode(HtmlNode&&) noexcept = default;
  HtmlNode& operator=(const HtmlNode&) = default;
  HtmlNode& operator=(HtmlNode&&) noexcept = default;
  // Takes the tree apart without recursion: the tree pass nests as deep as
  // the text does, and the implicit destructor would take a stack frame a
  // level.
  ~HtmlNode();

  int Kind() const { return kind & ~kHtmlClosedFlag; }
  bool IsClosed() const { return (kind & kHtmlClosedFlag) != 0; }
  bool IsClosingTag() const { return Kind() == kHtmlElement && !text.empty() && text[0] == '/'; }
  // True when the text equals `name` ignoring ASCII case (an empty name
  // matches only an empty text).
  bool NameIsNoCase(std::string_view name) const;
  std::string ToString() const { return std::string(text); }
};

// The six white-space bytes between tokens: blank, TAB, LF, VT, FF, CR.
bool HtmlIsSpace(char c);

// Reads one token at *position into *node and advances *position past it
// and the white space behind it. At the end of the text the node becomes
// the end token (a text node whose text has a null data pointer). False
// when the text cannot be read there.
bool HtmlReadToken(HtmlNode* node, std::string_view text, size_t* position);

// Clears *tokens and fills it with the tokens of `text`; false when the text
// cannot be read. With `flat` off the tokens are then arranged into a tree
// by HtmlTagLevels.
bool HtmlTokenize(std::vector<HtmlNode>* tokens, std::string_view text, bool flat);

// The level of the node's tag name (a leading "/" ignored, ASCII case
// ignored): a smaller level is an outer element; 90 and above never contain
// other tokens; unknown and empty names have 90.
int GetHtmlTagLevel(const HtmlNode& node);
constexpr int kHtmlLeafLevel = 90;

// True when a and b are equal ignoring ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTML_HTML_TOKENIZER_H_
