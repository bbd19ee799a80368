// HTML character entities and the escaping of user text for pages.
//
// Pages and fragments are built by joining template text with user data
// (names, titles, notes, list cells); every such piece goes through
// HtmlEscape (or HtmlEscapeWide for UTF-16 data) first, so that it shows as
// text and cannot open markup.
//
// Behind the functions stand two process-wide maps of the 252 named
// character entities of HTML 4.01 ("apos" is not among them). They are
// built once, by InitHtmlEntities at start-up or at the latest by the first
// call that needs them, and only read afterwards, so every function here is
// thread-safe.
//
// HtmlDecode, HtmlDecodeWide and XmlEscapeWide are offered for completeness;
// the server itself does not call them.

#ifndef VORN_SERVER_WEB_HTML_HTML_ENTITIES_H_
#define VORN_SERVER_WEB_HTML_HTML_ENTITIES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vorn {

// Entity name (case-sensitive) -> code point, and code point -> name.
const std::map<std::string, uint16_t, std::less<>>& HtmlEntityCodes();
const std::map<uint16_t, std::string>& HtmlEntityNames();

// Builds both maps. Called once by the program entry before any thread that
// serves requests exists; calling it again does nothing.
void InitHtmlEntities();

// The escaped copy of UTF-8 text, byte by byte:
//   - bytes of 128 or more are copied (UTF-8 sequences pass through whole,
//     so a no-break space is never turned into "&nbsp;");
//   - LF becomes "<br/>";
//   - '"', '&', '<' and '>' become "&quot;", "&amp;", "&lt;", "&gt;";
//   - other bytes from 32 to 127 are copied (the apostrophe too: callers
//     never put escaped text into single-quoted attributes);
//   - other bytes below 32 (CR, TAB, NUL, ...) become "&#x" + lower-case hex
//     + ";", so CR LF becomes "&#xd;<br/>".
std::string HtmlEscape(std::string_view text);

// WideToUtf8, then HtmlEscape.
std::string HtmlEscapeWide(std::u16string_view text);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text);

// Replaces character references by their characters. In the 8-bit form each
// byte is one character and becomes the code unit of the same value (no
// UTF-8 decoding). Character by character:
//   - "&#x" (lower-case x only), 0 to 4 hex digits (either case) and ";"
//     give the code unit of that value;
//   - "&#", 0 to 5 decimal digits and ";" give that code point; a value
//     above FFFF becomes its surrogate pair (65601 gives U+10041, never the
//     "A" of its low 16 bits), a value above 10FFFF becomes U+FFFD;
//   - an empty number ("&#;", "&#x;") gives the code unit 0;
//   - "&" + name + ";" gives the entity's code point when the name is in
//     HtmlEntityCodes;
//   - otherwise (no ";" where one is needed, unknown name, "&#X41;") the
//     "&" is copied and reading goes on with the next character.
// In HtmlDecodeWide an entity name also ends at the first code unit of 256
// or more, and then no replacement is made.
std::u16string HtmlDecode(std::string_view text);
std::u16string HtmlDecodeWide(std::u16string_view text);

// Escaping for XML attribute values: units below 32 as "&#x" + lower-case
// hex + ";", and '"', '&', '\'', '<', '>' as "&quot;", "&amp;", "&apos;",
// "&lt;", "&gt;"; a line feed is not turned into "<br/>".
std::u16string XmlEscapeWide(std::u16string_view text);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTML_HTML_ENTITIES_H_
