// CheckPostedHtml: the server's gate for rich text that users post
// (documents, comments, forum topics and replies, mail, short messages).
//
// Posted rich text is later written into pages unchanged, so this check is
// the portal's only defence against script in it. It accepts what a
// rich-text editor produces (p, div, span, font, b, i, u, s, strike, sub,
// sup, strong, em, h1-h6, lists, br, hr, a, img, blockquote, pre, tables,
// style attributes with plain CSS) and refuses everything a browser could
// run:
//   - markup it cannot read the way a browser does (kHtmlFormatMessage);
//   - script and the elements that load or embed other documents or change
//     how the rest of the page is parsed: iframe, frame, frameset, object,
//     embed, applet, base, meta, link, style, form, svg, math, template,
//     and the raw-text elements title, textarea, xmp, noembed, noframes,
//     noscript, plaintext;
//   - character-data sections, and comments that a browser ends earlier
//     than "-->" ("<!-->", "<!--->", "--!>");
//   - event-handler attributes (a name of 3 or more bytes starting with
//     "on", any case), srcdoc and formaction;
//   - URL attributes (href, src, action, data, background, poster, cite,
//     xlink:href, lowsrc, dynsrc, longdesc, codebase) whose value, with
//     character references decoded and white space and control bytes
//     dropped, has a scheme other than http, https or mailto;
//   - style values with "expression(", "url(", "behavior", "-moz-binding",
//     "@import" or a script scheme, after CSS comments and escapes are
//     resolved.
// All of these give kHtmlScriptMessage.
//
// Accepted text is stored unchanged: the check never rewrites it.
//
// Thread-safety: runs on many request threads at once; all state is on the
// stack and the shared compiled pattern is only read.

#ifndef VORN_SERVER_WEB_HTML_POSTED_HTML_H_
#define VORN_SERVER_WEB_HTML_POSTED_HTML_H_

#include <set>
#include <string_view>

namespace vorn {

// The two answers (UTF-8), sent back as the request's answer.
extern const char kHtmlFormatMessage[];  // "文档内容格式不正确。"
extern const char kHtmlScriptMessage[];  // "文档中含有不支持的脚本内容。"

// Checks posted HTML. Null when it is accepted; otherwise one of the two
// messages above. Inserts into *image_ids the non-zero ids of uploaded
// images that "img" elements show (a "src" holding "/upload/image/<digits>",
// the first such match of each value). When the text cannot be read nothing
// is inserted; on a script refusal the ids found before it stay, and the
// caller discards them with the text.
const char* CheckPostedHtml(std::set<int>* image_ids, std::string_view html);

// True when a browser would treat `value` of a URL attribute as an http,
// https or mailto URL, or as a URL without a scheme (relative).
bool IsSafeUrlValue(std::string_view value);

// True when a style attribute's value holds nothing that loads or runs
// code.
bool IsSafeStyleValue(std::string_view value);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTML_POSTED_HTML_H_
