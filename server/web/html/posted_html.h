// CheckPostedHtml: the server's gate for rich text that users post
// (documents, comments, forum topics and replies, mail, short messages).
//
// Posted rich text is later written into pages, so this check is the
// portal's only defence against script in it, and against markup that makes
// a reader's browser send one of the portal's commands (they are GET
// requests, and a picture or a link on the portal's own page carries the
// reader's cookie). It accepts what a rich-text editor produces (p, div,
// span, font, b, i, u, s, strike, sub, sup, strong, em, h1-h6, lists, br,
// hr, a, img, blockquote, pre, tables, style attributes with plain CSS) and
// refuses everything a browser could run:
//   - markup it cannot read the way a browser does (kHtmlFormatMessage);
//   - script and the elements that load or embed other documents or change
//     how the rest of the page is parsed: iframe, frame, frameset, object,
//     embed, applet, base, meta, link, style, form, svg, math, template,
//     and the raw-text elements title, textarea, xmp, noembed, noframes,
//     noscript, plaintext;
//   - character-data sections, and comments that a browser ends earlier
//     than "-->" ("<!-->", "<!--->", "--!>");
//   - event-handler attributes (a name of 3 or more bytes starting with
//     "on", any case), srcdoc, formaction, ping and attributionsrc;
//   - addresses that a browser loads by itself (src, srcset, background,
//     poster, data, lowsrc, dynsrc, codebase) other than the server's own
//     pictures ("/upload/image/<digits>", relative or on the server's host)
//     and http or https addresses of other hosts;
//   - addresses that a browser follows (href, action, cite, longdesc,
//     xlink:href) with a scheme other than http, https or mailto, or that
//     lead to the server's host (relative ones included) with a path
//     segment naming one of its command routes;
//   - style values with "expression(", "url(", "image-set(", "image(",
//     "behavior", "-moz-binding", "@import" or a script scheme, after CSS
//     comments and escapes are resolved.
// All of these give kHtmlScriptMessage. Addresses are read with character
// references and %-escapes decoded, white space and control bytes dropped,
// "\" read as "/" and ASCII case ignored, as a browser would resolve them.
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
#include <vector>

namespace vorn {

// The two answers (UTF-8), sent back as the request's answer.
extern const char kHtmlFormatMessage[];  // "文档内容格式不正确。"
extern const char kHtmlScriptMessage[];  // "文档中含有不支持的脚本内容。"

// Where posted links must not lead.
struct PostedLinkRules {
  // The host the posting request named ("Host", a port allowed); links to
  // it, to "localhost", to any IP address and to names without a dot count
  // as the server's own. Empty: only those others do.
  std::string_view own_host;
  // The first path segments of the routes whose GETs change state
  // ("set_password", "project"), in lower case. Null: none.
  const std::vector<std::string>* command_names = nullptr;
};

// Checks posted HTML. Null when it is accepted; otherwise one of the two
// messages above. Inserts into *image_ids the non-zero ids of uploaded
// images that "img" elements show (a "src" holding "/upload/image/<digits>",
// the first such match of each value). When the text cannot be read nothing
// is inserted; on a script refusal the ids found before it stay, and the
// caller discards them with the text. When accepted and `stored` is not
// null, *stored receives the text to keep: `html` without its "id" and
// "name" attributes.
const char* CheckPostedHtml(std::set<int>* image_ids, std::string_view html, const PostedLinkRules& rules,
                            std::string* stored);

// True when a browser would treat `value` of a URL attribute as an http,
// https or mailto URL, or as a URL without a scheme (relative).
bool IsSafeUrlValue(std::string_view value);

// True when a style attribute's value holds nothing that loads or runs
// code.
bool IsSafeStyleValue(std::string_view value);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTML_POSTED_HTML_H_
