// The one reading of a request's target, and of an address a browser
// resolves before it asks for it.

#include "server/web/request_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// The brackets make empty segments visible: "/project/2/" gives "[project][2][]", while
// "/project/2" would give "[project][2]". The root path has no segments and gives an empty string.
std::string Joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& segment : segments) out += "[" + segment + "]";
  return out;
}

TEST(RequestTargetTest, ThePathEndsAtTheFirstMarkAndOnlyPlainPathsHaveNoFault) {
  struct Case {
    const char* target;
    const char* segments;
    const char* query;
    bool plain;
  };
  // Segments are kept as sent, without decoding: "2%2Fstore_tm" stays one segment and ".." is not
  // resolved. Such a path is marked by a fault instead. A "#" does not end the query either; it
  // stays in it, as in "sl=1#", and is a fault.
  const Case cases[] = {
      {"/", "", "", true},
      {"/login?username=a&password=b", "[login]", "username=a&password=b", true},
      {"/project/2/store_tm?sl=1", "[project][2][store_tm]", "sl=1", true},
      // Nothing after the first "?" is path.
      {"/project/2?x/store_tm?sl=1", "[project][2]", "x/store_tm?sl=1", true},
      {"/project/2?/store_tm", "[project][2]", "/store_tm", true},
      {"/project/2/STORE_TM", "[project][2][STORE_TM]", "", true},
      // What a server or a browser may read in two ways.
      {"/project/2/store_tm%3Fsl=1", "[project][2][store_tm%3Fsl=1]", "", false},
      {"/project/2%2Fstore_tm", "[project][2%2Fstore_tm]", "", false},
      {"/project/2//store_tm", "[project][2][][store_tm]", "", false},
      {"/project/2/./store_tm", "[project][2][.][store_tm]", "", false},
      {"/project/2/x/../store_tm", "[project][2][x][..][store_tm]", "", false},
      {"/project/2/store_tm;x", "[project][2][store_tm;x]", "", false},
      {"/project/2/store_tm?sl=1#", "[project][2][store_tm]", "sl=1#", false},
      {"/project/2/%73tore_tm", "[project][2][%73tore_tm]", "", false},
      {"/project/2/", "[project][2][]", "", false},
      {"/a\\b", "[a\\b]", "", false},
  };
  for (const Case& c : cases) {
    RequestTarget target;
    // The result and the fault are separate answers: a doubtful path still parses and returns
    // true, with its segments filled in, so a caller must look at the fault too.
    EXPECT_TRUE(ParseRequestTarget(c.target, &target)) << c.target;
    EXPECT_EQ(Joined(target.segments), c.segments) << c.target;
    EXPECT_EQ(target.query, c.query) << c.target;
    EXPECT_EQ(target.fault == nullptr, c.plain) << c.target;
  }
  RequestTarget target;
  // A target that does not begin with "/" is no path at all: the call fails, sets a fault and
  // leaves no segments.
  EXPECT_FALSE(ParseRequestTarget("http://host/project/2", &target));
  EXPECT_NE(target.fault, nullptr);
  EXPECT_TRUE(target.segments.empty());
  EXPECT_FALSE(ParseRequestTarget("*", &target));
}

// As Chromium resolves an address on a page at the root before it sends
// it; the host is dropped, whichever it is.
TEST(RequestTargetTest, AddressesResolveAsABrowserResolvesThem) {
  struct Case {
    const char* address;
    std::vector<std::string> targets;  // path "?" query of each reading
  };
  // Unlike the parser above, this resolves: ".." at the root stays there, "%2e" counts as a dot
  // segment, "%72" becomes "r" and backslashes act as slashes, but "%2F" stays encoded and splits
  // nothing. Another scheme, such as mailto, gives no reading.
  const Case cases[] = {
      {"/project/2/remove_tm?record=1", {"/project/2/remove_tm?record=1"}},
      {"project/2/remove_tm", {"/project/2/remove_tm"}},
      {"../../project/2/remove_tm", {"/project/2/remove_tm"}},
      {"/a/./b/../../project/2/remove_tm", {"/project/2/remove_tm"}},
      {"/project/2/%2e/remove_tm", {"/project/2/remove_tm"}},
      {"/project/2/%72emove_tm", {"/project/2/remove_tm"}},
      {"/project/2%2Fremove_tm", {"/project/2%2Fremove_tm"}},
      {"/project/2/remove_tm#x", {"/project/2/remove_tm"}},
      {"/project/2?x/remove_tm#y", {"/project/2?x/remove_tm"}},
      {"\\project\\2\\remove_tm", {"/project/2/remove_tm"}},
      {"//vorn.lan:9001/project/2/remove_tm", {"/project/2/remove_tm"}},
      {"\\\\vorn.lan/project/2/remove_tm", {"/project/2/remove_tm"}},
      {"HTTP://vorn.lan/project/2/remove_tm?x=1", {"/project/2/remove_tm?x=1"}},
      {"https:///vorn.lan/logout", {"/logout"}},
      {"http://vorn.lan", {"/"}},
      {"http://vorn.lan?x", {"/?x"}},
      // On an https page "project" is the host; on an http page, a path.
      {"http:project/2/remove_tm", {"/2/remove_tm", "/project/2/remove_tm"}},
      {"http:/project/2/remove_tm", {"/2/remove_tm", "/project/2/remove_tm"}},
      {"?x=1", {"/?x=1"}},
      {"#top", {"/"}},
      {"mailto:a@b", {}},
      {"javascript:x", {}},
  };
  for (const Case& c : cases) {
    // Two slots are enough for the table: an address has two readings when its scheme is followed
    // by fewer than two slashes, and the order counts, the https reading first.
    RequestTarget readings[2];
    const size_t count = ResolveBrowserAddress(c.address, "/", readings);
    std::vector<std::string> got;
    for (size_t i = 0; i < count; ++i) {
      // The mark is added by has_query, not by whether the query is empty, so a bare "?" would not
      // pass for no query.
      got.push_back(readings[i].path + (readings[i].has_query ? "?" + readings[i].query : ""));
    }
    EXPECT_EQ(got, c.targets) << c.address;
  }
  // A relative address replaces the last segment of the page's path: browse_tm goes, "/project/2/"
  // stays. The count is asserted first because readings[0] means nothing when there is no reading.
  RequestTarget readings[2];
  ASSERT_EQ(ResolveBrowserAddress("remove_tm", "/project/2/browse_tm", readings), 1u);
  EXPECT_EQ(readings[0].path, "/project/2/remove_tm");
}

}  // namespace
}  // namespace vorn
