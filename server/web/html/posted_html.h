// CheckPostedHtml: the server's gate for rich text that users post
// (documents, comments, forum topics and replies, mail, short messages).
//
// Posted rich text is later written into pages, so this check is the
// portal's only defence against script in it. It accepts what a rich-text
// editor produces (p, div, span, font, b, i, u, s, strike, sub, sup,
// strong, em, h1-h6, lists, br, hr, a, img, blockquote, pre, tables, style
// attributes with plain CSS), links and pictures to any http(s) host and
// the portal's own pages and pictures, and refuses what a browser could use
// to run or load script or to submit a form, each with its own message:
//   - markup it cannot read the way a browser does (kHtmlFormatMessage);
//   - script (kHtmlScriptMessage);
//   - elements that embed another document or a plug-in: iframe, frame,
//     frameset, object, embed, applet, portal, fencedframe;
//   - forms and their controls (form, button, input, select, isindex,
//     keygen) and the attributes that tie an element to a form or submit
//     one ("form", "formaction", ...);
//   - elements that change the whole page: base, meta, link, style;
//   - elements after which a browser reads text as something other than
//     markup: svg, math, template, title, textarea, xmp, noembed, noframes,
//     noscript, plaintext;
//   - character-data sections, and comments that a browser ends earlier
//     than "-->" ("<!-->", "<!--->", "--!>");
//   - event-handler attributes (a name of 3 or more bytes starting with
//     "on", any case); srcdoc, ping and attributionsrc;
//   - addresses a browser follows (href, action, cite, longdesc,
//     xlink:href) with a scheme other than http, https or mailto, and
//     addresses it loads by itself (src, srcset, background, poster, data,
//     lowsrc, dynsrc, codebase) with one other than http or https;
//   - style values with "expression(", "url(", "image-set(", "image(",
//     "behavior", "-moz-binding", "@import" or a script scheme, after CSS
//     comments and escapes are resolved;
//   - "referrerpolicy" and a "rel" holding "noreferrer": browsers mark
//     their requests by the "Referer" they send, and the project routes
//     serve requests without any browser mark as a translation client's.
//   - addresses (of any attribute above, and srcset) that name one of the
//     server's commands (kHtmlCommandMessage): resolved as a browser
//     resolves them (ResolveBrowserAddress: relative, "//host", "\", dot
//     segments, %-escapes) and judged by the server's route table, under
//     any host name. The cross-site guard refuses such a request from a
//     picture or a link as well; this keeps it from ever being shown.
// Addresses are read with character references decoded, white space and
// control bytes dropped and ASCII case ignored in their scheme, as a
// browser would resolve them.
//
// Accepted text is stored with every "id" and "name" attribute dropped: the
// pages' scripts find their own elements by id, and a posted element with
// the same id (or a name, which the document object exposes too) would come
// first. Nothing else is rewritten.
//
// Thread-safety: runs on many request threads at once; all state is on the
// stack and the shared compiled pattern is only read.

#ifndef VORN_SERVER_WEB_HTML_POSTED_HTML_H_
#define VORN_SERVER_WEB_HTML_POSTED_HTML_H_

#include <set>
#include <string>
#include <string_view>

#include "server/web/request_target.h"

namespace vorn {

// The answers (UTF-8), sent back as the request's answer; each says what
// was refused.
extern const char kHtmlFormatMessage[];            // "文档内容格式不正确。"
extern const char kHtmlScriptMessage[];            // script
extern const char kHtmlEmbedMessage[];             // frames, plug-ins
extern const char kHtmlFormMessage[];              // forms and their controls
extern const char kHtmlPageMarkupMessage[];        // base, meta, link, style
extern const char kHtmlForeignMarkupMessage[];     // svg, math, raw text
extern const char kHtmlCommentMessage[];           // comments, CDATA
extern const char kHtmlEventMessage[];             // on... attributes
extern const char kHtmlRequestAttributeMessage[];  // srcdoc, ping, attributionsrc
extern const char kHtmlLinkMessage[];              // a followed address's scheme
extern const char kHtmlPictureMessage[];           // a loaded address's scheme
extern const char kHtmlStyleMessage[];             // style values
extern const char kHtmlReferrerMessage[];          // referrerpolicy, rel=noreferrer
extern const char kHtmlCommandMessage[];           // an address naming a command
// All of the above, ended by null.
extern const char* const kPostedHtmlRefusals[];

// Checks posted HTML. Null when it is accepted; otherwise one of the
// messages above. Inserts into *image_ids the non-zero ids of uploaded
// images that "img" elements show (a "src" holding "/upload/image/<digits>",
// the first such match of each value). When the text cannot be read nothing
// is inserted; on another refusal the ids found before it stay, and the
// caller discards them with the text. When accepted and `stored` is not
// null, *stored receives the text to keep: `html` without its "id" and
// "name" attributes.
const char* CheckPostedHtml(std::set<int>* image_ids, std::string_view html, std::string* stored);

// The route table that judges which addresses name commands; null (the
// start) judges none. The server sets it before it serves and clears it
// before the table goes; the checks may run on any thread meanwhile.
void SetPostedHtmlCommandTest(const CCommandTargetTest* test);

// True when a browser would treat `value` of a URL attribute as an http,
// https or mailto URL, or as a URL without a scheme (relative).
bool IsSafeUrlValue(std::string_view value);

// True when a style attribute's value holds nothing that loads or runs
// code.
bool IsSafeStyleValue(std::string_view value);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTML_POSTED_HTML_H_
