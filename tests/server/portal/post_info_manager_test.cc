// Splitting multipart bodies and the boundary search.

#include "server/portal/post_info_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// Checks, on literal buffers and without a server, the substring search and the splitting of a
// multipart body into parts. The search answers with a pointer into the buffer or null; the
// splitter fills a vector and returns the number of parts, each read through its data pointer and
// length.
TEST(BoyerMooreHorspoolTest, FindsTheFirstMatch) {
  struct Case {
    std::string pattern;
    std::string buffer;
    long position;  // -1: none
  };
  // Overlaps are the hard cases: "bcb" stands at 1 and at 3 in "abcbcb", and a shift that is too
  // long would miss the 1.
  const Case cases[] = {
      {"abc", "xxabcabc", 2}, {"abc", "ab", -1}, {"aab", "aaaab", 2},  {"x", "abc", -1},
      {"--b", "a--b--b", 1},  {"abc", "abc", 0}, {"bcb", "abcbcb", 1},
  };
  for (const Case& c : cases) {
    CBoyerMooreHorspool finder(c.pattern);
    const char* found = finder.Find(c.buffer.data(), c.buffer.size());
    EXPECT_EQ(found == nullptr ? -1 : found - c.buffer.data(), c.position)
        << c.pattern << " in " << c.buffer;
  }
  CBoyerMooreHorspool finder("lo");
  EXPECT_NE(finder.Find("hello", 0), nullptr) << "length 0: a NUL-terminated text";
}

TEST(PostInfoManagerTest, SplitsMultipartBodies) {
  // The CR LF between line1 and line2 is data, while the one before each delimiter belongs to the
  // delimiter. The preamble and the X-Other header must leave no trace.
  const std::string two_parts =
      "preamble\r\n--XY\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Other: "
      "1\r\n\r\nline1\r\nline2\r\n"
      "--XY\r\nContent-Type:  image/png \r\nContent-Disposition:  form-data; name=\"f\"  "
      "\r\n\r\n\x01\x02\r\n"
      "--XY--\r\n";
  std::vector<PostPart> parts;
  // Fatal on a mismatch, because the lines below index both parts.
  ASSERT_EQ(CPostInfoManager::SplitMultipart(&parts, "XY", two_parts.data(), two_parts.size()), 2u);
  EXPECT_EQ(parts[0].disposition, "form-data; name=\"a\"");
  EXPECT_EQ(parts[0].type, "");
  EXPECT_EQ(std::string(parts[0].data, parts[0].length), "line1\r\nline2");
  EXPECT_EQ(parts[1].disposition, "form-data; name=\"f\"");
  EXPECT_EQ(parts[1].type, "image/png");
  EXPECT_EQ(std::string(parts[1].data, parts[1].length), "\x01\x02");

  struct Case {
    const char* name;
    std::string body;
    size_t parts;
  };
  // A complete part is lost when the last delimiter lacks its CR LF, yet a part with zero bytes of
  // data still counts.
  const Case cases[] = {
      {"closing delimiter without CR LF", "--XY\r\n\r\nv\r\n--XY--", 0},
      {"part without an empty line", "--XY\r\nContent-Type: a\r\nv\r\n--XY--\r\n", 0},
      {"empty data", "--XY\r\nA: b\r\n\r\n\r\n--XY--\r\n", 1},
      {"no boundary in the body", "--ZZ\r\n\r\nv\r\n--ZZ--\r\n", 0},
      {"empty body", "", 0},
  };
  for (const Case& c : cases) {
    // The vector still holds entries from the call before, so a count of 0 also shows that
    // leftovers are not counted.
    EXPECT_EQ(CPostInfoManager::SplitMultipart(&parts, "XY", c.body.data(), c.body.size()), c.parts)
        << c.name;
  }
  // A quoted boundary is taken with its quotes and not found.
  std::string body = "--XY\r\n\r\nv\r\n--XY--\r\n";
  EXPECT_EQ(CPostInfoManager::SplitMultipart(&parts, "\"XY\"", body.data(), body.size()), 0u);
  // Nothing is cut at the semicolon, so a caller must pass the bare boundary value.
  EXPECT_EQ(CPostInfoManager::SplitMultipart(&parts, "XY; charset=x", body.data(), body.size()),
            0u);
}

}  // namespace
}  // namespace vorn
