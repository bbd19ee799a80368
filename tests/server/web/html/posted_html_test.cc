/*
 * Runs posted HTML through CheckPostedHtml and compares the verdict, the image ids it collects and
 * the text it gives back for storage. A verdict is a null pointer for accepted text or one of the
 * refusal messages, so the tables pair an input with the exact message expected. Check supplies
 * the arguments a test leaves out, and Describe makes verdicts comparable and printable.
 * IsSafeUrlValue is also tested by itself. The last tests call HtmlTokenize directly, in its flat
 * and its tree form, and check the tag levels that go with the nesting.
 */
#include "server/web/html/posted_html.h"

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/web/html/html_tokenizer.h"

namespace vorn {
namespace {

// Lets a test name only the outputs it looks at. CheckPostedHtml gets a real id set in either
// case, while a null stored is passed on as it is. Ids gathered in scratch are lost on return, so
// a test that wants them must pass its own set.
const char* Check(std::string_view html, std::set<int>* ids = nullptr,
                  std::string* stored = nullptr) {
  std::set<int> scratch;
  return CheckPostedHtml(ids != nullptr ? ids : &scratch, html, stored);
}

// Maps the null verdict to a word, since a std::string must not be built from a null pointer.
// Returning std::string also makes EXPECT_EQ compare characters; on two char pointers it would
// compare addresses and print less useful output.
std::string Describe(const char* result) { return result == nullptr ? "accepted" : result; }

// One table row. The tables compare the whole message and not just accepted or refused, so a text
// refused for the wrong reason fails too.
struct Case {
  std::string html;
  const char* expected;  // null: accepted
};

// Short aliases that keep a table row on one line. They hold the same pointers as the constants
// they are set from.
const char* const kFormat = kHtmlFormatMessage;
const char* const kScript = kHtmlScriptMessage;
const char* const kEmbed = kHtmlEmbedMessage;
const char* const kForm = kHtmlFormMessage;
const char* const kPage = kHtmlPageMarkupMessage;
const char* const kForeign = kHtmlForeignMarkupMessage;
const char* const kComment = kHtmlCommentMessage;
const char* const kEvent = kHtmlEventMessage;
const char* const kRequest = kHtmlRequestAttributeMessage;
const char* const kLink = kHtmlLinkMessage;
const char* const kPicture = kHtmlPictureMessage;
const char* const kStyle = kHtmlStyleMessage;
const char* const kReferrer = kHtmlReferrerMessage;

TEST(CheckPostedHtmlTest, MessagesAreTheSystemsTexts) {
  // EXPECT_STREQ compares the characters, so this pins the wording itself; the other tests would
  // follow a changed text without failing.
  EXPECT_STREQ(kHtmlFormatMessage, "文档内容格式不正确。");
  // Every refusal says what it refused, and no two say the same.
  std::set<std::string> texts;
  size_t count = 0;
  // The list ends with a null entry, which the loop doesn't count. Without that entry the loop
  // would run past the end of the array.
  for (const char* const* message = kPostedHtmlRefusals; *message != nullptr; ++message, ++count) {
    texts.insert(*message);
  }
  // A fixed number, so adding or removing a refusal means changing it here as well.
  EXPECT_EQ(count, 14u);
  // The set keeps equal texts once: if two of the 14 messages were the same, it would hold 13 and
  // this would fail.
  EXPECT_EQ(texts.size(), count);
}

TEST(CheckPostedHtmlTest, BasicCases) {
  // An unreadable text is reported as such even when it also holds a script: the unclosed script
  // row expects the format message, the closed ones the script message. Event handlers are
  // recognized by name, in either case and with or without a value. The name needs something after
  // "on": "onward" is refused although no such event exists, while a bare "on" passes.
  const Case kCases[] = {
      {"", nullptr},
      {" \t\r\n\v\f ", nullptr},
      {"plain text", nullptr},
      {"<p>a &amp; b</p>", nullptr},
      // Unreadable texts.
      {"a < b", kFormat},
      {"a <b", kFormat},
      {"<!-- open comment", kFormat},
      {"<>", kFormat},
      {"<p>x</p >", kFormat},
      {"<a title=\"x>y</a>", kFormat},
      {"<a title='x>y</a>", kFormat},
      {"<p", kFormat},
      {"<a href=x", kFormat},
      {"< p>", kFormat},
      {"<1>", kFormat},
      {"<img =x>", kFormat},
      // Script elements.
      {"<script>alert(1)</script>", kScript},
      {"<SCRIPT>alert(1)</SCRIPT>", kScript},
      {"<Script></Script>", kScript},
      {"<script src=x />", kScript},
      {"<script>alert(1)", kFormat},  // no closing tag: unreadable
      {"<p>x</p><script>\n a<b </script>", kScript},
      // Mentions of script that are not elements.
      {"<!-- <script>alert(1)</script> -->", nullptr},
      {"</script>", nullptr},
      {"<p>script</p>", nullptr},
      {"</p></div>", nullptr},  // closing tags need no opening tag
      // Event handlers.
      {"<p onclick=\"x()\">a</p>", kEvent},
      {"<IMG ONERROR=x src=y>", kEvent},
      {"<a onward=1>x</a>", kEvent},
      {"<a on=1>x</a>", nullptr},
      {"<a on>x</a>", nullptr},
      {"<div ONMOUSEOVER>", kEvent},
      {"<br/>", nullptr},
      {"<br />", nullptr},
      {"<!DOCTYPE html><p>x</p>", nullptr},
  };
  for (const Case& c : kCases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // html tells which row failed.
    EXPECT_EQ(Describe(Check(c.html)), Describe(c.expected)) << c.html;
  }
}

TEST(CheckPostedHtmlTest, BypassesAreRefused) {
  // The element is judged before its attributes: svg with onload gives the foreign markup message,
  // not the event one, and a form with a script address gives the form message. For other elements
  // the attribute picks the message, so the same script address is a link refusal in href and a
  // picture refusal in src, background or poster. Values are judged after decoding: in
  // "&#0000106avascript" the digits stop at "a", 106 is "j", and the result is "javascript". In
  // styles the escape \72 is "r", so "u\72l(" reads as "url(".
  const Case kCases[] = {
      // "/" and every kind of white space separate attributes.
      {"<img/onerror=alert(1) src=x>", kEvent},
      {"<img src=http://example.com/x/onerror=alert(1)>", nullptr},  // one value, as in a browser
      {"<img src=x\tonerror=alert(1)>", kEvent},
      {"<img src=x\nonerror=alert(1)>", kEvent},
      {"<img src=x\fonerror=alert(1)>", kEvent},
      {"<img src=x\ronerror=alert(1)>", kEvent},
      {"<img src=\"x\"onerror=alert(1)>", kEvent},
      {"<img src='x'/onerror=alert(1)>", kEvent},
      {"<svg/onload=alert(1)>", kForeign},
      // Comments that a browser ends early.
      {"<!--><img src=x onerror=alert(1)>-->", kComment},
      {"<!---><img src=x onerror=alert(1)>-->", kComment},
      {"<!-- a --!><img src=x onerror=alert(1)>-->", kComment},
      {"<![CDATA[><img src=x onerror=alert(1)>]]>", kComment},
      {"<![CDATA[just text]]>", kComment},
      // Bogus comments end at the first ">" as in a browser.
      {"<!x a=\"><img src=x onerror=alert(1)>\">", kEvent},
      {"<?x a=\"><img src=x onerror=alert(1)>\">", kEvent},
      {"</1 a=\"><img src=x onerror=alert(1)>\">", kFormat},
      // A "<" a browser reads as text cannot hide a tag in a quoted value.
      {"< a title=\"<img src=x onerror=alert(1)>\">", kFormat},
      // Script schemes, however written.
      {"<a href=\"javascript:alert(1)\">x</a>", kLink},
      {"<a href=\"JaVaScRiPt:alert(1)\">x</a>", kLink},
      {"<a href=\" javascript:alert(1)\">x</a>", kLink},
      {"<a href=\"java\tscript:alert(1)\">x</a>", kLink},
      {"<a href=\"java&#x09;script:alert(1)\">x</a>", kLink},
      {"<a href=\"&#106;avascript:alert(1)\">x</a>", kLink},
      {"<a href=\"&#0000106avascript:alert(1)\">x</a>", kLink},
      {"<a href=\"&#x6A;avascript:alert(1)\">x</a>", kLink},
      {"<a href=\"javascript&colon;alert(1)\">x</a>", kLink},
      {"<a href=\"javascript&#58;alert(1)\">x</a>", kLink},
      {"<a href=\"java&Tab;script:alert(1)\">x</a>", kLink},
      {"<a href=\"javascript&unknownname;alert(1)\">x</a>", kLink},
      {"<a href=vbscript:msgbox(1)>x</a>", kLink},
      {"<a href=\"data:text/html,<script>alert(1)</script>\">x</a>", kLink},
      {"<img src=\"data:image/png;base64,AAAA\">", kPicture},
      {"<form action=\"javascript:alert(1)\"><input></form>", kForm},
      {"<table background=\"javascript:alert(1)\"></table>", kPicture},
      {"<video poster=javascript:alert(1)></video>", kPicture},
      {"<blockquote cite=javascript:alert(1)>q</blockquote>", kLink},
      {"<a xlink:href=javascript:alert(1)>x</a>", kLink},
      {"<img lowsrc=javascript:alert(1)>", kPicture},
      // Elements and attributes that run or embed documents.
      {"<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", kEmbed},
      {"<p srcdoc=x>", kRequest},
      {"<button formaction=javascript:alert(1)>x</button>", kForm},
      {"<iframe src=\"http://example.com\"></iframe>", kEmbed},
      {"<frameset><frame src=x></frameset>", kEmbed},
      {"<object data=x></object>", kEmbed},
      {"<embed src=x>", kEmbed},
      {"<applet code=x></applet>", kEmbed},
      {"<base href=\"http://evil.example/\">", kPage},
      {"<meta http-equiv=refresh content=\"0;url=javascript:alert(1)\">", kPage},
      {"<link rel=stylesheet href=http://x/a.css>", kPage},
      {"<style>body{}</style>", kPage},
      {"<form><input></form>", kForm},
      {"<svg><a>x</a></svg>", kForeign},
      {"<math></math>", kForeign},
      {"<template><img src=x onerror=alert(1)></template>", kForeign},
      {"<title><a title=\"</title><img src=x onerror=alert(1)>\"></title>", kForeign},
      {"<textarea><a title=\"</textarea><img src=x onerror=alert(1)>\">", kForeign},
      {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", kForeign},
      {"<xmp>x</xmp>", kForeign},
      {"<plaintext>", kForeign},
      // Styles that load or run code.
      {"<p style=\"width:expression(alert(1))\">", kStyle},
      {"<p style=\"width:EXPRESSION (alert(1))\">", kStyle},
      {"<p style=\"background:url(javascript:alert(1))\">", kStyle},
      {"<p style=\"background:url(http://x/a.png)\">", kStyle},
      {"<p style=\"background:u\\72l(x)\">", kStyle},
      {"<p style=\"background:ur/**/l(x)\">", kStyle},
      {"<p style=\"x:expr&#x65;ssion(alert(1))\">", kStyle},
      {"<p style=\"behavior:url(x.htc)\">", kStyle},
      {"<p style=\"-moz-binding:url(x)\">", kStyle},
      {"<p style=\"@import 'x'\">", kStyle},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Describe(Check(c.html)), Describe(c.expected)) << c.html;
  }
}

TEST(CheckPostedHtmlTest, SafeUrlsPass) {
  // Schemes match in any case, and an address without a scheme passes. A colon makes a scheme only
  // if no "/", "?" or "#" stands before it: "a/b:c" is a relative path, and the colon in the last
  // address belongs to its query.
  for (const char* url : {"http://example.com/a?b=1&amp;c=2", "HTTPS://example.com", "mailto:a@b.c",
                          "/upload/image/12", "page.htm", "#top", "?q=1", "//example.com/x", "",
                          "a/b:c", "http://x/?u=javascript:1"}) {
    EXPECT_TRUE(IsSafeUrlValue(url)) << url;
  }
  // Refusal isn't limited to script schemes: ftp, file and the drive letter in "c:\x" fail too.
  // "a&b:c" fails because "&" doesn't turn the text before the colon into a path. References are
  // decoded first, so "jav&#x61;script" is read with 0x61 as "a". The control character between
  // "java" and "script" doesn't help the address through either.
  for (const char* url : {"javascript:", "ftp://x", "file:///etc/passwd", "a&b:c", "c:\\x",
                          "jav&#x61;script:x", "java\x01script:x"}) {
    EXPECT_FALSE(IsSafeUrlValue(url)) << url;
  }
}

TEST(CheckPostedHtmlTest, EditorOutputPassesWithItsImages) {
  // A broad sample of formatting that must stay accepted, so a stricter rule that hits ordinary
  // posts shows up here. It includes less obvious forms: quotes written as &quot; inside a style,
  // a conditional comment with markup in it, an element name with a colon, and a "<?xml"
  // declaration whose "urn:" text is not judged as a link.
  const std::string kEditorHtml =
      "<h1 style=\"text-align:center;\">标题</h1>\r\n"
      "<p style=\"text-indent:2em;\"><span style=\"color:#ff0000;font-family:&quot;"
      "Microsoft YaHei&quot;, 宋体;font-size:14px;background-color:rgb(255, 255, 0);\">"
      "红色</span>&nbsp;<font face=\"Arial\" color=\"#0000ff\" size=\"3\">blue</font></p>\n"
      "<div class=\"note\" align=\"left\"><b>b</b><i>i</i><u>u</u><s>s</s><strike>st"
      "</strike><sub>2</sub><sup>3</sup><strong>s</strong><em>e</em></div>\n"
      "<h2>h2</h2><h3>h3</h3><h4>h4</h4><h5>h5</h5><h6>h6</h6>\n"
      "<ul><li>one</li><li>two</li></ul><ol start=\"3\"><li>three</li></ol>\n"
      "<p><a href=\"http://example.com/x?a=1&amp;b=2\" target=\"_blank\" title=\"t\">"
      "link</a> <a href=\"mailto:someone@example.com\">mail</a> "
      "<a href=\"#anchor\" name=\"anchor\">here</a></p>\n"
      "<p><img src=\"/upload/image/12\" alt=\"\" width=\"100\" height=\"50\" border=\"0\" />"
      "<img src=\"http://server:9001/upload/image/34\" title=\"pic\"><br />"
      "<IMG SRC=\"/upload/image/12\"><img src='/upload/image/0'>"
      "<img src=\"http://example.com/upload/image/abc\"><img alt=\"/upload/image/99\" "
      "src=\"http://example.com/x.png\"></p>\n"
      "<hr /><blockquote><p>quoted</p></blockquote>\n"
      "<pre class=\"prettyprint lang-cpp\">int a = 1 &lt; 2;</pre>\n"
      "<table border=\"1\" cellpadding=\"2\" cellspacing=\"0\" style=\"width:100%;\" "
      "bordercolor=\"#000000\"><caption>c</caption><thead><tr><th>h</th></tr></thead>"
      "<tbody><tr><td colspan=\"2\" valign=\"top\">cell</td></tr></tbody></table>\n"
      "<p><br></p>"
      "<!--[if gte mso 9]><xml>word</xml><![endif]-->"
      "<p class=\"MsoNormal\"><span lang=\"EN-US\"><o:p></o:p></span></p>"
      "<?xml:namespace prefix = o ns = \"urn:schemas-microsoft-com:office:office\" />";
  std::set<int> ids;
  EXPECT_EQ(Describe(Check(kEditorHtml, &ids)), "accepted");
  // 12 occurs twice, once in upper-case markup, and the set keeps it once; 34 comes from an
  // absolute address. The others give nothing: 0 is not an id, "abc" is not a number, and 99
  // stands in an alt text and not in an address.
  EXPECT_EQ(ids, (std::set<int>{12, 34}));
}

TEST(CheckPostedHtmlTest, ImageIds) {
  // The id is the run of decimal digits after the path, so "123?x=1" gives 123 and "007" gives 7.
  // In the last row both spellings of the src attribute count, although a browser uses only the
  // first, and the result is 4 and 9.
  const struct {
    std::string html;
    std::set<int> ids;
  } kCases[] = {
      {"<img src=\"/upload/image/123\">", {123}},
      {"<img src=\"https://host:9001/upload/image/123?x=1\">", {123}},
      {"<img src=\"/upload/image/0\">", {}},
      {"<img src=\"/upload/image/007\">", {7}},
      {"<img src=\"http://example.com/upload/image/x1\">", {}},
      {"<img src=http://example.com/upload/image/5/upload/image/6>", {5}},  // first match only
      {"<img src=\"/upload/image/99999999999999999999\">", {}},             // no such id
      {"<a href=\"/upload/image/8\">x</a>", {}},                            // only images count
      {"<img SRC=\"/upload/image/4\" src=\"/upload/image/9\">", {4, 9}},
  };
  for (const auto& c : kCases) {
    // A new set for each row, so ids from one row can't satisfy or spoil the next.
    std::set<int> ids;
    EXPECT_EQ(Check(c.html, &ids), nullptr) << c.html;
    EXPECT_EQ(ids, c.ids) << c.html;
  }
  // Unreadable text: nothing is collected.
  std::set<int> ids;
  // The image stands before the broken tag and its id is still not reported, so a format refusal
  // leaves the set as it was. Here EXPECT_EQ compares two pointers: the function must return this
  // very constant, not just an equal text.
  EXPECT_EQ(Check("<img src=\"/upload/image/5\"><p", &ids), kHtmlFormatMessage);
  EXPECT_TRUE(ids.empty());
  // On a script refusal the ids found before it stay (the caller drops them).
  EXPECT_EQ(Check("<img src=\"/upload/image/5\" onerror=x>", &ids), kHtmlEventMessage);
  // src comes before onerror in the tag, so 5 was added before the refusal. Ids are therefore
  // meaningful only together with a null verdict.
  EXPECT_EQ(ids, (std::set<int>{5}));
}

// What a team posts: addresses are not judged by their host or by the words
// in their path, since no picture or link can make the server run a
// command. What can run or load script, submit a form or drop the
// referrer is refused, each with its own message.
TEST(CheckPostedHtmlTest, OrdinaryPostsAndTheirRefusals) {
  // The kind of address matters: mailto passes in a link and is refused for a picture. In a srcset
  // each candidate is judged, so one data address spoils a list whose first entry is fine. A rel
  // value is decoded and then split into words: "nore&#102;errer" becomes "noreferrer" because 102
  // is "f", and a tab, written directly or as "&#9;", ends a word. An input of type image is
  // refused as a form control, although its picture address would pass in an img.
  const Case kCases[] = {
      // Pictures and links to LAN hosts, dotless names, IP addresses.
      {"<img src=\"http://192.168.1.20/images/screen.png\">", nullptr},
      {"<img src=\"http://intranet/images/a.png\" width=\"20\">", nullptr},
      {"<a href=\"http://192.168.1.20:8080/login\">工具</a>", nullptr},
      {"<a href=\"http://intranet/docs/Login\">说明</a>", nullptr},
      {"<a href=\"http://localhost:9001/articles/5\">x</a>", nullptr},
      {"<a href=\"//intranet/wiki/project\">x</a>", nullptr},
      // The portal's own pages and pictures, whatever their path says.
      {"<a href=\"/project/2\">项目</a>", nullptr},
      {"<a href=\"/project/2/browse_tm?src=1&amp;tar=2\">记忆库</a>", nullptr},
      {"<a href=\"/articles/5\">x</a>", nullptr},
      {"<a href=\"/forum/public/list?page=2\">x</a>", nullptr},
      {"<a href=\"https://wiki.example.com/login?next=/project\">x</a>", nullptr},
      {"<img src=\"/upload/image/5\">", nullptr},
      {"<img src=\"x.png\">", nullptr},
      {"<img srcset=\"/upload/image/3 1x, http://192.168.1.20/b.png 2x, /upload/image/4 640w\">",
       nullptr},
      {"<table><tr><td background=\"http://intranet/bg.png\">x</td></tr></table>", nullptr},
      {"<video poster=\"http://intranet/p.png\"></video>", nullptr},
      {"<a href=\"mailto:someone@example.com?subject=login\">x</a>", nullptr},
      {"<a href=\"#top\">x</a><a href=\"?page=2\">y</a>", nullptr},
      {"<a href=\"http://example.com\" rel=\"nofollow noopener\" target=\"_blank\">x</a>", nullptr},
      // Tables, lists and code blocks.
      {"<table border=\"1\"><thead><tr><th>原文</th><th>译文</th></tr></thead>"
       "<tbody><tr><td>login</td><td>登录</td></tr></tbody></table>",
       nullptr},
      {"<ul><li>project</li><li>set_password</li></ul><ol><li>a</li></ol>", nullptr},
      {"<pre><code>curl http://vorn.lan:9001/login &amp;&amp; echo ok</code></pre>", nullptr},
      // What stays refused, each saying what.
      {"<img src=\"javascript:alert(1)\">", kPicture},
      {"<img src=\"mailto:a@b.c\">", kPicture},
      {"<img srcset=\"/upload/image/3 1x, data:image/png,x 2x\">", kPicture},
      {"<a href=\"file:///etc/passwd\">x</a>", kLink},
      {"<a href=\"http://intranet/\" referrerpolicy=\"no-referrer\">x</a>", kReferrer},
      {"<img src=\"/upload/image/5\" referrerpolicy=\"no-referrer\">", kReferrer},
      {"<a href=\"/project/2\" rel=\"NoReferrer\">x</a>", kReferrer},
      {"<a href=\"/project/2\" rel=\"nofollow\tnoreferrer\">x</a>", kReferrer},
      {"<area href=\"/project/2\" rel=\"noreferrer\">", kReferrer},
      // As a browser reads the value: references decoded, then split at
      // white space.
      {"<a href=\"/x\" rel=\"noreferrer&#9;\">x</a>", kReferrer},
      {"<a href=\"/x\" rel=\"nore&#102;errer\">x</a>", kReferrer},
      {"<a href=\"/x\" rel=\"noopener &#110;oreferrer\">x</a>", kReferrer},
      {"<a href=\"/x\" rel=\"noopener&#x0A;NOREFERRER\">x</a>", kReferrer},
      {"<a href=\"/x\" rel=\"&NewLine;noreferrer\">x</a>", kReferrer},
      {"<a href=\"/x\" rel='nor&#101;ferrer'>x</a>", kReferrer},
      {"<a href=\"/x\" rel=noreferrer&Tab;>x</a>", kReferrer},
      {"<input type=\"image\" src=\"/upload/image/5\">", kForm},
      {"<button form=\"search_form\">x</button>", kForm},
      {"<p form=\"search_form\">x</p>", kForm},
      {"<select><option>a</option></select>", kForm},
      {"<a href=\"/articles/5\" ping=\"/logout\">x</a>", kRequest},
      {"<img src=\"/upload/image/5\" attributionsrc=\"/logout\">", kRequest},
      {"<link rel=\"prefetch\" href=\"/project/2\">", kPage},
      {"<p style=\"background:url(http://intranet/a.png)\">x</p>", kStyle},
      {"<p style=\"background-image:image-set(&quot;/x.png&quot; 1x)\">x</p>", kStyle},
      {"<portal src=\"http://intranet/\"></portal>", kEmbed},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Describe(Check(c.html)), Describe(c.expected)) << c.html;
  }
}

// The pages' scripts find their elements by id; posted ids and names go.
TEST(CheckPostedHtmlTest, IdAndNameAttributesAreDropped) {
  // The cut runs from the attribute's name to the end of its value, including blanks around "=",
  // and leaves the white space before it. That is why two blanks remain in "<div  class". The
  // blank is needed: in the row where title follows the closing quote directly, removing it too
  // would join the tag name and the attribute into "<ptitle".
  const struct {
    std::string html;
    std::string stored;
  } kCases[] = {
      {"<p id=\"input\">x</p>", "<p >x</p>"},
      {"<div ID='pageNav' class=\"a\">x</div>", "<div  class=\"a\">x</div>"},
      {"<a name=anchor href=\"#anchor\">x</a>", "<a  href=\"#anchor\">x</a>"},
      {"<img name=\"cookie\" src=\"/upload/image/1\">", "<img  src=\"/upload/image/1\">"},
      {"<p id>x</p>", "<p >x</p>"},
      {"<p id = \"a\" title=t>x</p>", "<p  title=t>x</p>"},
      {"<p id=\"\">x</p><p name=''>y</p>", "<p >x</p><p >y</p>"},
      {"<p id=\"a\" id=\"b\"/>", "<p  />"},
      {"<p id=\"a\"title=\"b\">x</p>", "<p title=\"b\">x</p>"},
      // Mentions of the words that are not those attributes stay.
      {"<p title=\"id=x\" data-id=\"y\" idx=\"z\">id=\"w\" name</p>",
       "<p title=\"id=x\" data-id=\"y\" idx=\"z\">id=\"w\" name</p>"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    // A filled string shows that the output is replaced and not appended to, also for the empty
    // input.
    std::string stored = "garbage";
    EXPECT_EQ(Check(c.html, nullptr, &stored), nullptr) << c.html;
    EXPECT_EQ(stored, c.stored) << c.html;
    // What is kept passes again unchanged.
    std::string again;
    // Storing is stable: text that was read back and posted again must neither be refused nor lose
    // anything more.
    EXPECT_EQ(Check(stored, nullptr, &again), nullptr) << stored;
    EXPECT_EQ(again, stored);
  }
}

TEST(HtmlTokenizeTest, FlatTokens) {
  std::vector<HtmlNode> tokens;
  // The blanks at the start make no token, and those before "tail" are dropped while the one after
  // it stays. The "<b>" inside the script must not be read as a tag, and the script ends at its
  // closing tag in whatever case that is written.
  const std::string text =
      "  <p class=\"a b\" id=x hidden>Hi there <br/><!-- c --></p>"
      "<script>\n var a = '<b>'; </SCRIPT> tail ";
  // With true, tokens come in text order without nesting, so "/p" is a token of its own.
  ASSERT_TRUE(HtmlTokenize(&tokens, text, true));
  // ASSERT, because the lines below index the vector and would read past its end if it were
  // shorter. The seven are p, its text, br, the comment, /p, script and the tail.
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(tokens[0].text, "p");
  EXPECT_EQ(tokens[0].Kind(), kHtmlElement);
  ASSERT_EQ(tokens[0].attributes.size(), 3u);
  EXPECT_EQ(tokens[0].attributes[0].name, "class");
  EXPECT_EQ(tokens[0].attributes[0].value, "a b");
  EXPECT_EQ(tokens[0].attributes[1].value, "x");
  // An attribute without "=" is told apart by this flag and not by an empty value.
  EXPECT_FALSE(tokens[0].attributes[2].has_value);
  EXPECT_EQ(tokens[1].text, "Hi there ");
  EXPECT_EQ(tokens[1].Kind(), kHtmlText);
  EXPECT_EQ(tokens[2].text, "br");
  EXPECT_TRUE(tokens[2].IsClosed());
  EXPECT_EQ(tokens[3].text, "<!-- c -->");
  EXPECT_EQ(tokens[3].Kind(), kHtmlComment);
  EXPECT_EQ(tokens[4].text, "/p");
  EXPECT_EQ(tokens[5].text, "script");
  EXPECT_TRUE(tokens[5].IsClosed());
  // Even in the flat form a script keeps its body as a child, and its closing tag is taken in with
  // it: the next token is the tail, not "/script".
  ASSERT_EQ(tokens[5].children.size(), 1u);
  EXPECT_EQ(tokens[5].children[0].text, "var a = '<b>'; ");
  EXPECT_EQ(tokens[6].text, "tail ");
  // Every token points into the text.
  for (const HtmlNode& token : tokens) {
    // Tokens hold views and no copies, so the source text must stay alive and unchanged for as
    // long as they are read.
    EXPECT_GE(token.text.data(), text.data());
    EXPECT_LE(token.text.data() + token.text.size(), text.data() + text.size());
  }
}

TEST(HtmlTokenizeTest, TreePassNestsByLevel) {
  std::vector<HtmlNode> tokens;
  const std::string text = "<table><tr><td>a<b>b</b></td></tr></table><p>x<br>y</p></div>z";
  // With false, elements hold what they enclose, and a closing tag that matches is used up: table
  // and p have no "/table" or "/p" beside them.
  ASSERT_TRUE(HtmlTokenize(&tokens, text, false));
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].text, "table");
  EXPECT_TRUE(tokens[0].IsClosed());
  ASSERT_EQ(tokens[0].children.size(), 1u);
  // tr and td refer into tokens. The next HtmlTokenize call refills that vector, so they must not
  // be used after it.
  const HtmlNode& tr = tokens[0].children[0];
  EXPECT_EQ(tr.text, "tr");
  ASSERT_EQ(tr.children.size(), 1u);
  const HtmlNode& td = tr.children[0];
  // "b" has level 95 and never holds tokens: its text and closing tag are
  // siblings.
  ASSERT_EQ(td.children.size(), 4u);
  EXPECT_EQ(td.children[1].text, "b");
  EXPECT_EQ(td.children[3].text, "/b");
  EXPECT_EQ(tokens[1].text, "p");
  // The text x, the br and the text y: br holds nothing, so y is its sibling.
  EXPECT_EQ(tokens[1].children.size(), 3u);
  EXPECT_EQ(tokens[2].text, "/div");  // stray closing tag stays a token
  EXPECT_EQ(tokens[3].text, "z");

  // An unclosed inner element ends where an outer closing tag appears.
  ASSERT_TRUE(HtmlTokenize(&tokens, "<div><p>a</div>b", false));
  // Two, not six: the call replaces the four tokens of the earlier text.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_TRUE(tokens[0].IsClosed());
  ASSERT_EQ(tokens[0].children.size(), 1u);
  // The div's closing tag ends the p as well, but only the div counts as closed. The text after it
  // belongs to neither and lands at the top level.
  EXPECT_FALSE(tokens[0].children[0].IsClosed());
  EXPECT_EQ(tokens[1].text, "b");

  // Deep nesting does not exhaust the stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  ASSERT_TRUE(HtmlTokenize(&tokens, deep, false));
  // None of the tags is closed, so the later ones all lie somewhere below the first and the top
  // level has one entry. The tree is also destroyed when the test ends, so freeing it has to cope
  // with the depth that was built.
  EXPECT_EQ(tokens.size(), 1u);
}

TEST(HtmlTokenizeTest, TagLevels) {
  HtmlNode node;
  node.kind = kHtmlElement;
  // Names match in any case and a leading "/" is skipped, so "/Table" has the level of table, 6.
  // Unknown and empty names get 90, the same as img; "/" has no name left after the slash and gets
  // 90 too. The outer structure has the low numbers, such as 1 for html, 6 for table and 10 for
  // td.
  const struct {
    const char* name;
    int level;
  } kCases[] = {{"html", 1}, {"BODY", 2},   {"/Table", 6}, {"td", 10},  {"a", 13},
                {"h6", 13},  {"p", 16},     {"font", 17},  {"img", 90}, {"b", 95},
                {"var", 13}, {"blink", 90}, {"", 90},      {"/", 90}};
  for (const auto& c : kCases) {
    node.text = c.name;
    EXPECT_EQ(GetHtmlTagLevel(node), c.level) << c.name;
  }
}

}  // namespace
}  // namespace vorn
