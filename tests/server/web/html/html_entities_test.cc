#include "server/web/html/html_entities.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace vorn {
namespace {

TEST(HtmlEntitiesTest, MapsHoldTheHtml4Table) {
  InitHtmlEntities();
  InitHtmlEntities();  // a second call changes nothing
  EXPECT_EQ(HtmlEntityCodes().size(), 252u);
  EXPECT_EQ(HtmlEntityNames().size(), 252u);  // no code point twice
  EXPECT_EQ(HtmlEntityCodes().count("apos"), 0u);
  EXPECT_EQ(HtmlEntityCodes().at("nbsp"), 160);
  EXPECT_EQ(HtmlEntityCodes().at("yuml"), 255);
  EXPECT_EQ(HtmlEntityCodes().at("euro"), 8364);
  EXPECT_EQ(HtmlEntityCodes().at("Alpha"), 913);
  EXPECT_EQ(HtmlEntityCodes().at("alpha"), 945);
  EXPECT_EQ(HtmlEntityCodes().at("diams"), 9830);
  // Only the four markup characters lie below 128.
  std::set<uint16_t> ascii;
  for (const auto& [code, name] : HtmlEntityNames()) {
    if (code < 128) ascii.insert(code);
    EXPECT_EQ(HtmlEntityCodes().at(name), code) << name;
  }
  EXPECT_EQ(ascii, (std::set<uint16_t>{34, 38, 60, 62}));
}

TEST(HtmlEscapeTest, Cases) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"\"&<>", "&quot;&amp;&lt;&gt;"},
      {"it's", "it's"},
      {"a\nb", "a<br/>b"},
      {"a\r\nb", "a&#xd;<br/>b"},
      {"\t", "&#x9;"},
      {std::string("a\0b", 3), "a&#x0;b"},
      {"\x1f\x7f", "&#x1f;\x7f"},
      {"中文", "中文"},
      {"\xc2\xa0", "\xc2\xa0"},  // no-break space stays bytes, not &nbsp;
      {"<script>alert('x')</script>", "&lt;script&gt;alert('x')&lt;/script&gt;"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
  }
}

TEST(HtmlEscapeTest, WideFormConvertsThenEscapes) {
  EXPECT_EQ(HtmlEscapeWide(u""), "");
  EXPECT_EQ(HtmlEscapeWide(u"<b>张三</b>\n"), "&lt;b&gt;张三&lt;/b&gt;<br/>");
  // An unpaired surrogate becomes U+FFFD, as the system conversion does.
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(WideToUtf8(u"\U00010041"), "\xf0\x90\x81\x81");
}

TEST(HtmlDecodeTest, Cases) {
  const struct {
    std::string in;
    std::u16string out;
  } kCases[] = {
      {"", u""},
      {"&amp;", u"&"},
      {"a&lt;b&gt;c", u"a<b>c"},
      {"&quot;&nbsp;&euro;", u"\"\u00a0\u20ac"},
      {"&unknown;", u"&unknown;"},
      {"&LT;", u"&LT;"},  // names are case-sensitive
      {"&amp", u"&amp"},  // no ";" before the end
      {"&amp &lt;", u"&amp <"},
      {"&#x41;", u"A"},
      {"&#x6a;&#x6A;", u"jj"},
      {"&#X41;", u"&#X41;"},  // upper-case X is not a reference
      {"&#65;", u"A"},
      {"&#x20AC;", u"\u20ac"},
      {"&#x10041;", u"&#x10041;"},  // five hex digits: not read
      {"&#123456;", u"&#123456;"},  // six decimal digits: not read
      {"&#65601;", u"\U00010041"},  // the code point, not its low 16 bits
      {"&#65596;", u"\U0001003c"},  // never a '<' from a number
      {"&#;", std::u16string(1, u'\0')},
      {"&#x;", std::u16string(1, u'\0')},
      {"&#0;", std::u16string(1, u'\0')},
      {"&#12a;", u"&#12a;"},
      {"&", u"&"},
      {"&&amp;", u"&&"},
      {"\r\n", u"\r\n"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // Each byte is one unit: UTF-8 is not decoded.
      {"\xe4\xb8\xad", u"\u00e4\u00b8\u00ad"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HtmlDecode(c.in), c.out) << c.in;
  }
}

TEST(HtmlDecodeTest, ManyAmpersandsWithoutASemicolonAreLinear) {
  // Scanning to the next ';' from every '&' made this quadratic: a million
  // '&' would take hours and end in the test's time-out.
  const std::string ampersands(1000000, '&');
  EXPECT_EQ(HtmlDecode(ampersands + "&lt;"),
            std::u16string(ampersands.begin(), ampersands.end()) + u"<");
  std::string names;
  for (int i = 0; i < 200000; ++i) names += "&thetasymx";
  const std::u16string decoded =
      HtmlDecodeWide(std::u16string(names.begin(), names.end()) + u"&thetasym;");
  EXPECT_EQ(decoded.size(), names.size() + 1);
  EXPECT_EQ(decoded.back(), u'\u03d1');
}

TEST(HtmlDecodeTest, WideNamesEndAtUnitsAbove255) {
  EXPECT_EQ(HtmlDecodeWide(u"&amp;&#x41;中"), u"&A中");
  EXPECT_EQ(HtmlDecodeWide(u"&am中p;"), u"&am中p;");
  EXPECT_EQ(HtmlDecodeWide(u"&eacute;"), u"\u00e9");
}

TEST(XmlEscapeTest, Cases) {
  EXPECT_EQ(XmlEscapeWide(u"a\"b&c'd<e>f"), u"a&quot;b&amp;c&apos;d&lt;e&gt;f");
  EXPECT_EQ(XmlEscapeWide(u"\n\t\x1f"), u"&#xa;&#x9;&#x1f;");
  EXPECT_EQ(XmlEscapeWide(u"中文"), u"中文");
}

}  // namespace
}  // namespace vorn
