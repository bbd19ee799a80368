#include "server/web/html/html_template.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/files.h"

namespace vorn {
namespace {

class HtmlTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeTempFolder("/tmp/vorn_template_", &folder_)); }
  void TearDown() override { RemoveTree(folder_); }

  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = folder_ + "/" + name;
    CFile file;
    EXPECT_TRUE(file.Open(path, CFile::Mode::kCreate));
    EXPECT_TRUE(file.Write(contents.data(), contents.size()));
    return path;
  }

  std::string folder_;
};

constexpr std::string_view kNav = "<!--#include page_nav-->";
constexpr std::string_view kName = "<!--#include project_name-->";

TEST_F(HtmlTemplateTest, LoadDropsByteOrderMarkAndRenders) {
  CHtmlTemplate page;
  ASSERT_TRUE(page.Load(
      WriteFile("home.htm",
                "\xEF\xBB\xBF<html><!--#include page_nav--><h1><!--#include project_name--></h1>"
                "&amp; \xE4\xB8\xAD</html>")));
  page.RegisterPlaceholders({kNav, kName});
  EXPECT_TRUE(page.HasMarker(kNav));
  std::string out;
  EXPECT_EQ(page.Render(&out, {{std::string(kNav), "<nav/>"}, {std::string(kName), "P&1"}}),
            "<html><nav/><h1>P&1</h1>&amp; \xE4\xB8\xAD</html>");
}

TEST_F(HtmlTemplateTest, ByteOrderMarkOnlyLoadsAsEmptyText) {
  CHtmlTemplate page;
  ASSERT_TRUE(page.Load(WriteFile("bom.htm", "\xEF\xBB\xBF")));
  EXPECT_EQ(page.text(), "");
  std::string out = "old";
  EXPECT_EQ(page.Render(&out, {}), "");
}

TEST_F(HtmlTemplateTest, MissingOrEmptyFileKeepsThePreviousTemplate) {
  CHtmlTemplate page;
  EXPECT_FALSE(page.Load(folder_ + "/missing.htm"));
  std::string out = "old";
  EXPECT_EQ(page.Render(&out, {}), "");  // an empty template renders empty

  ASSERT_TRUE(page.Load(WriteFile("a.htm", "x<!--#include page_nav-->y")));
  page.RegisterPlaceholders({kNav});
  EXPECT_FALSE(page.Load(WriteFile("empty.htm", "")));
  EXPECT_FALSE(page.Load(folder_ + "/missing.htm"));
  EXPECT_EQ(page.Render(&out, {{std::string(kNav), "N"}}), "xNy");

  // A successful load forgets the markers: they must be registered again.
  ASSERT_TRUE(page.Load(WriteFile("b.htm", "<!--#include page_nav-->")));
  EXPECT_FALSE(page.HasMarker(kNav));
  EXPECT_EQ(page.Render(&out, {{std::string(kNav), "N"}}), "<!--#include page_nav-->");
}

TEST(HtmlTemplateRenderTest, Cases) {
  const struct {
    const char* text;
    std::vector<std::string> markers;
    TemplateValues values;
    const char* expected;
  } kCases[] = {
      // A marker three times gets the same value three times.
      {"[M]a[M]b[M]", {"[M]"}, {{"[M]", "v"}}, "vavbv"},
      // A marker without a value disappears.
      {"a[M]b", {"[M]"}, {}, "ab"},
      // A value for a marker that does not occur is not used.
      {"ab", {"[M]"}, {{"[M]", "v"}}, "ab"},
      // An unregistered marker stays as text.
      {"a[M]b", {}, {{"[M]", "v"}}, "a[M]b"},
      // Empty markers are ignored; registering twice adds nothing.
      {"a[M]b", {"", "[M]", "[M]"}, {{"[M]", "v"}}, "avb"},
      // Occurrences of one marker never overlap.
      {"aaaa", {"aa"}, {{"aa", "X"}}, "XX"},
      {"aaa", {"aa"}, {{"aa", "X"}}, "Xa"},
      // Markers at the very start and end.
      {"[M]", {"[M]"}, {{"[M]", "v"}}, "v"},
      // Overlapping markers of different names: the first in text order
      // wins and no text is written twice.
      {"x<abcd>y", {"<abcd>", "bc"}, {{"<abcd>", "1"}, {"bc", "2"}}, "x1y"},
      {"xabcdy", {"abc", "bcd"}, {{"abc", "1"}, {"bcd", "2"}}, "x1dy"},
      {"xabcdy", {"ab", "abcd"}, {{"ab", "1"}, {"abcd", "2"}}, "x1cdy"},
  };
  for (const auto& c : kCases) {
    CHtmlTemplate page;
    page.SetText(c.text);
    page.RegisterPlaceholders(c.markers);
    std::string out;
    EXPECT_EQ(page.Render(&out, c.values), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vorn
