/*
 * Checks how a program folder's config.xml becomes server settings, and how the XML element parser
 * builds its tree. The configuration tests write a file into a temporary folder, load it through
 * CServerConfig, then compare the getters and, in the load tests, the files left in the folder. A
 * file that parses is left as it is, and a setting with an unusable value keeps what it had
 * before. A file that is absent or does not parse makes Load answer false, with the default text
 * written in its place.
 */
#include "server/vornserver/server_config.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

using test::CTempFolder;

constexpr const char* kDigestA = "00112233445566778899aabbccddeeff";

// Here port is the value after Load, and 9001 is the default. A row with read true and port 9001
// therefore describes a file that parsed but whose port was not taken.
struct LoadCase {
  const char* name;
  std::string file;
  bool read;  // Load's result
  int port;
};

// Values apply in document order and a bad one is skipped, not treated as a reset: 8001, 8002,
// 8003, then 0 leaves 8003. The rows that fail to parse carry ports such as 8007 before the damage
// and still expect 9001, so nothing may be taken from a file that is malformed further on.
TEST(ServerConfigTest, LoadTable) {
  const LoadCase cases[] = {
      {"byte-order mark, one line",
       "\xEF\xBB\xBF<CONFIG><SERVER><PORT>8080</PORT></SERVER></CONFIG>", true, 8080},
      {"port 0 ignored", "<CONFIG><SERVER><PORT>0</PORT></SERVER></CONFIG>", true, 9001},
      {"port 70000 ignored", "<CONFIG><SERVER><PORT>70000</PORT></SERVER></CONFIG>", true, 9001},
      {"no digits ignored", "<CONFIG><SERVER><PORT>abc</PORT></SERVER></CONFIG>", true, 9001},
      {"leading digits read", "<CONFIG><SERVER><PORT> 8081xyz </PORT></SERVER></CONFIG>", true,
       8081},
      {"later valid port wins",
       "<CONFIG><SERVER><PORT>8001</PORT><PORT>8002</PORT></SERVER><SERVER><PORT>8003</"
       "PORT><PORT>0</PORT>"
       "</SERVER></CONFIG>",
       true, 8003},
      {"declaration and comments first",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- set by hand -->\r\n<CONFIG>\r\n<!-- x "
       "-->"
       "<SERVER a='1' b><PORT>8004</PORT></SERVER></CONFIG>",
       true, 8004},
      {"other root accepted, port kept", "<SETTINGS><SERVER><PORT>8005</PORT></SERVER></SETTINGS>",
       true, 9001},
      {"empty PORT element", "<CONFIG><SERVER><PORT/><PORT></PORT></SERVER></CONFIG>", true, 9001},
      {"text after the root ignored", "<CONFIG><SERVER><PORT>8006</PORT></SERVER></CONFIG> junk <",
       true, 8006},
      {"unclosed root", "<CONFIG><SERVER><PORT>8007</PORT></SERVER>", false, 9001},
      {"wrong closing name", "<CONFIG><SERVER><PORT>8008</PORT></SERVER></CONFIGX>", false, 9001},
      {"closing name with a trailing blank", "<CONFIG><SERVER></SERVER ></CONFIG>", false, 9001},
      {"unterminated comment", "<CONFIG><!-- </CONFIG>", false, 9001},
      {"attribute without closing quote", "<CONFIG a=\"1><SERVER/></CONFIG>", false, 9001},
      {"attribute value without quotes", "<CONFIG a=1></CONFIG>", false, 9001},
      {"empty file", "", false, 9001},
      {"only a byte-order mark", "\xEF\xBB\xBF", false, 9001},
      {"nested beyond the limit", std::string(200, '<') + "A>", false, 9001},
  };
  for (const LoadCase& c : cases) {
    // Each row needs its own folder: a config.xml.bak left by an unreadable row would break the
    // check that a readable one makes no backup.
    CTempFolder temp;
    ASSERT_TRUE(temp.WriteFile("config.xml", c.file));
    CServerConfig config;
    EXPECT_EQ(config.Load(temp.path()), c.read) << c.name;
    EXPECT_EQ(config.port(), c.port) << c.name;
    if (c.read) {
      // The comparison is byte for byte, so a byte-order mark, comments and line ends must survive
      // loading too.
      EXPECT_EQ(temp.ReadFile("config.xml"), c.file) << c.name << ": a readable file was rewritten";
      EXPECT_FALSE(temp.Exists("config.xml.bak")) << c.name;
    } else {
      EXPECT_EQ(temp.ReadFile("config.xml"), kDefaultConfigText) << c.name;
      EXPECT_EQ(temp.ReadFile("config.xml.bak"), c.file) << c.name;
    }
  }
}

// False from Load also covers a first start without a file. The expected text is spelled out here
// because the table above compares with kDefaultConfigText itself and would not notice a change to
// that constant.
TEST(ServerConfigTest, MissingFileIsWrittenAsTheDefaultWithCrLf) {
  CTempFolder temp;
  CServerConfig config;
  EXPECT_FALSE(config.Load(temp.path()));
  EXPECT_EQ(config.port(), 9001);
  EXPECT_EQ(temp.ReadFile("config.xml"),
            "<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>9001</PORT>\r\n\t</SERVER>\r\n</CONFIG>\r\n");
  EXPECT_FALSE(temp.Exists("config.xml.bak"));
  // The default reads back as itself.
  CServerConfig again;
  EXPECT_TRUE(again.Load(temp.path()));
  EXPECT_EQ(again.port(), 9001);
}

// A digest counts only with exactly 32 hex digits, in either case. A bad one leaves the earlier
// value, which is the built-in default or, in the last row, the digest set just before it.
TEST(ServerConfigTest, AdministratorDigestSetting) {
  CServerConfig::Digest expected{};
  ASSERT_TRUE(ParseDigestHex(kDigestA, &expected));
  CServerConfig::Digest default_digest{};
  ASSERT_TRUE(ParseDigestHex(kDefaultInitialAdminDigestHex, &default_digest));
  EXPECT_EQ(CServerConfig().admin_digest(), default_digest);

  struct Case {
    std::string element;
    bool takes_a;
  } cases[] = {
      {std::string("<ADMIN_DIGEST>") + kDigestA + "</ADMIN_DIGEST>", true},
      {"<ADMIN_DIGEST>00112233445566778899AABBCCDDEEFF</ADMIN_DIGEST>", true},
      {"<ADMIN_DIGEST>00112233445566778899aabbccddeef</ADMIN_DIGEST>", false},    // 31 digits
      {"<ADMIN_DIGEST>00112233445566778899aabbccddeeff0</ADMIN_DIGEST>", false},  // 33 digits
      {"<ADMIN_DIGEST>g0112233445566778899aabbccddeeff</ADMIN_DIGEST>", false},
      {std::string("<ADMIN_DIGEST>") + kDigestA + "</ADMIN_DIGEST><ADMIN_DIGEST>bad</ADMIN_DIGEST>",
       true},
  };
  for (const Case& c : cases) {
    CTempFolder temp;
    temp.WriteFile("config.xml",
                   "<CONFIG><SERVER><PORT>8080</PORT>" + c.element + "</SERVER></CONFIG>");
    CServerConfig config;
    EXPECT_TRUE(config.Load(temp.path()));
    EXPECT_EQ(config.admin_digest(), c.takes_a ? expected : default_digest) << c.element;
    // A rejected digest must not cost the file its other settings.
    EXPECT_EQ(config.port(), 8080);
  }
}

// Only 1 and 0 change the switch; other text leaves it alone. So 1 then 0 ends off, while 1 then x
// stays on.
TEST(ServerConfigTest, RefusalLogSetting) {
  EXPECT_FALSE(CServerConfig().log_refusals());
  struct Case {
    std::string elements;
    bool on;
  } cases[] = {
      {"", false},
      {"<LOG_REFUSALS>1</LOG_REFUSALS>", true},
      {"<LOG_REFUSALS>0</LOG_REFUSALS>", false},
      {"<LOG_REFUSALS>yes</LOG_REFUSALS>", false},
      {"<LOG_REFUSALS>2</LOG_REFUSALS>", false},
      {"<LOG_REFUSALS>1</LOG_REFUSALS><LOG_REFUSALS>0</LOG_REFUSALS>", false},
      {"<LOG_REFUSALS>1</LOG_REFUSALS><LOG_REFUSALS>x</LOG_REFUSALS>", true},
  };
  for (const Case& c : cases) {
    CTempFolder temp;
    temp.WriteFile("config.xml",
                   "<CONFIG><SERVER><PORT>8080</PORT>" + c.elements + "</SERVER></CONFIG>");
    CServerConfig config;
    EXPECT_TRUE(config.Load(temp.path()));
    EXPECT_EQ(config.log_refusals(), c.on) << c.elements;
  }
}

TEST(XmlParseTest, TreeOfAnElement) {
  const std::string text =
      "  <A x=\"1\" y='two' z>  hello  <B/><![CDATA[<raw>]]><C>t</C> tail </A>rest";
  XmlNode root;
  size_t position = 0;
  ASSERT_TRUE(XmlParseElement(&root, text.data(), text.size(), &position));
  // The position ends just past the closing tag, so the caller can judge what follows the element.
  EXPECT_EQ(text.substr(position), "rest");
  EXPECT_TRUE(root.NameIs("A"));
  ASSERT_EQ(root.attributes.size(), 3u);
  EXPECT_EQ(root.attributes[0].value, "1");
  EXPECT_EQ(root.attributes[1].value, "two");
  EXPECT_FALSE(root.attributes[2].has_value);
  // The five are the text hello, B, the character data, C and the text tail. Blanks around text
  // are trimmed, and the count is asserted because the lines below index into the list.
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(root.children[0].kind, XmlNode::kText);
  EXPECT_EQ(root.children[0].name, "hello");
  EXPECT_TRUE(root.children[1].NameIs("B"));
  EXPECT_EQ(root.children[2].kind, XmlNode::kCharacterData);
  // Character data keeps its markers in name, and the tag-like text inside is not parsed as an
  // element.
  EXPECT_EQ(root.children[2].name, "<![CDATA[<raw>]]>");
  EXPECT_EQ(root.children[3].children.at(0).name, "t");
  EXPECT_EQ(root.children[4].name, "tail");
  EXPECT_FALSE(root.NameIs(""));
}

TEST(XmlParseTest, SpaceBytes) {
  // Covers the bytes from 128 up as well: 0xA0, for example, can be part of a UTF-8 character and
  // must not count as a blank.
  for (int byte = 0; byte < 256; ++byte) {
    bool space =
        byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
    EXPECT_EQ(XmlIsSpace(static_cast<unsigned char>(byte)), space) << byte;
  }
}

}  // namespace
}  // namespace vorn
