// The server's configuration file "config.xml" in the program folder, and
// the small XML reader it is read with.
//
// The file (UTF-8, a byte-order mark allowed):
//
//   <CONFIG>
//   	<SERVER>
//   		<PORT>9001</PORT>
//   		<ADMIN_DIGEST>5e0a9c71d24b8f36a1c07e92b4d5f318</ADMIN_DIGEST>
//   	</SERVER>
//   </CONFIG>
//
// Every "PORT" of every "SERVER" of a "CONFIG" root is read in order: a
// value from 1 to 65535 becomes the port, so a later valid one overrides an
// earlier one; other values (0, 70000, no digits) are ignored. A root of
// another name is accepted as it is and leaves the defaults.
//
// "ADMIN_DIGEST" (optional, next to the port) is the MD5 digest, as 32 hex
// digits, of the password the built-in administrator account gets when the
// server starts on an empty account database; it is read the same way as
// the port (a later valid one wins, anything that is not 32 hex digits is
// ignored). Nobody knows a password for the default digest: whoever lays out
// a program folder sets this element to the digest of a password of their
// own before the first start (`make run` does it).
//
// "LOG_REFUSALS" (optional, next to the port): 1 writes every refused
// request (answered 400) with its route, its user and the reason into the
// server log; 0, the default, leaves them out. Read like the port.
//
// A missing file is written as the default below. A file that is not
// well-formed XML is first copied to "config.xml.bak" (it may hold the only
// record of a port or digest someone chose) and then replaced by the
// default. The default is five lines ending in CR LF, indented by tabs.
//
// Threads: the configuration is read once by the main thread before the
// engine starts; afterwards it is only read.

#ifndef VORN_SERVER_VORNSERVER_SERVER_CONFIG_H_
#define VORN_SERVER_VORNSERVER_SERVER_CONFIG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/password_hash.h"

namespace vorn {

constexpr int kDefaultServerPort = 9001;
// The bytes written when the file is missing or not well-formed.
constexpr std::string_view kDefaultConfigText =
    "<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>9001</PORT>\r\n\t</SERVER>\r\n</CONFIG>\r\n";

// One node of the reader's tree. Names and texts point into the buffer that
// was parsed; nothing is copied, so the tree lives only as long as it.
struct XmlNode {
  enum Kind { kElement = 0, kText = 1, kCharacterData = 3 };
  struct Attribute {
    std::string_view name;
    std::string_view value;
    bool has_value = false;
  };

  std::string_view name;  // element name, or the text of a text node
  Kind kind = kElement;
  std::vector<Attribute> attributes;
  std::vector<XmlNode> children;

  // Equal length and bytes.
  bool NameIs(std::string_view other) const { return name == other; }
};

// Blank, tab, line feed, vertical tab, form feed, carriage return; never a
// byte of 128 or more.
bool XmlIsSpace(unsigned char byte);
// Moves *position past white space; false when the end of the buffer is
// reached.
bool XmlSkipSpace(const char* buffer, size_t length, size_t* position);

// Reads one element (after an optional prolog of white space, comments and
// an XML declaration) starting at *position into *node; *position ends
// behind it. Entities and character references are not decoded; what
// follows the element is not looked at. Children nest at most
// kMaxXmlDepth deep (a deeper file counts as not well-formed, so a hostile
// file cannot exhaust the stack).
constexpr int kMaxXmlDepth = 64;
bool XmlParseElement(XmlNode* node, const char* buffer, size_t length, size_t* position);

class CServerConfig {
 public:
  using Digest = PasswordDigest;

  CServerConfig();

  // Reads `folder` + "config.xml" (folder ends in '/'). True when the file
  // was read as XML, whatever it held; false when the default file was
  // written instead (or could not be written). The values keep what they
  // had unless the file gave valid ones.
  bool Load(const std::string& folder);

  int port() const { return port_; }
  const Digest& admin_digest() const { return admin_digest_; }
  bool log_refusals() const { return log_refusals_; }

 private:
  int port_ = kDefaultServerPort;
  bool log_refusals_ = false;
  Digest admin_digest_{};
};

}  // namespace vorn

#endif  // VORN_SERVER_VORNSERVER_SERVER_CONFIG_H_
