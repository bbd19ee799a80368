/*
 * Fills the port, the administrator digest and the refusal switch from config.xml, using a small
 * recursive-descent XML reader. Load reads the whole file into a string, has XmlParseElement build
 * a tree over it, and then looks two levels below the root for the items it knows. ParseElementAt
 * reads a start tag and leaves what follows to ParseContent, which calls back for each nested
 * element. Both work on a local position and store it through the caller's pointer only on
 * success. The tree holds views into the string, so the string has to outlive it.
 */
#include "server/vornserver/server_config.h"

#include <cstring>

#include "platform/files.h"

namespace vorn {

namespace {

// Needs position <= length: the subtraction is unsigned and would wrap otherwise. The callers meet
// this by testing only after XmlSkipSpace returned true.
bool StartsWith(const char* buffer, size_t length, size_t position, std::string_view prefix) {
  return length - position >= prefix.size() &&
         std::memcmp(buffer + position, prefix.data(), prefix.size()) == 0;
}

// Position of `needle` at or after `from`, or npos.
size_t FindText(const char* buffer, size_t length, size_t from, std::string_view needle) {
  std::string_view haystack(buffer, length);
  return haystack.find(needle, from);
}

// Declared ahead because the two parse functions call each other.
bool ParseElementAt(XmlNode* node, const char* buffer, size_t length, size_t* position, int depth);

// Reads the content of an element whose start tag ended at *position.
bool ParseContent(XmlNode* node, const char* buffer, size_t length, size_t* position, int depth) {
  size_t p = *position;
  for (;;) {
    // Running out of bytes here means the end tag is missing, so the whole parse fails.
    if (!XmlSkipSpace(buffer, length, &p)) return false;
    if (buffer[p] != '<') {
      size_t end = FindText(buffer, length, p, "<");
      if (end == std::string_view::npos) return false;
      size_t text_end = end;
      // The skip above dropped the leading blanks and this drops the trailing ones, so "<PORT>
      // 9001 </PORT>" yields the text "9001". Blanks between elements make no node at all.
      while (text_end > p && XmlIsSpace(static_cast<unsigned char>(buffer[text_end - 1])))
        --text_end;
      if (text_end > p) {
        XmlNode text;
        text.kind = XmlNode::kText;
        text.name = std::string_view(buffer + p, text_end - p);
        node->children.push_back(std::move(text));
      }
      p = end;
      continue;
    }
    if (StartsWith(buffer, length, p, "</")) {
      p += 2;
      if (!XmlSkipSpace(buffer, length, &p)) return false;
      size_t end = FindText(buffer, length, p, ">");
      if (end == std::string_view::npos) return false;
      // The end tag must repeat the start tag's name byte for byte, case included.
      if (std::string_view(buffer + p, end - p) != node->name) return false;
      *position = end + 1;
      return true;
    }
    if (StartsWith(buffer, length, p, "<!--")) {
      // The search begins behind the four opening characters, so "<!-->" does not close itself. A
      // comment also splits text: "90<!-- x -->01" becomes the two nodes "90" and "01".
      size_t end = FindText(buffer, length, p + 4, "-->");
      if (end == std::string_view::npos) return false;
      p = end + 3;
      continue;
    }
    XmlNode child;
    if (!ParseElementAt(&child, buffer, length, &p, depth + 1)) return false;
    node->children.push_back(std::move(child));
  }
}

bool ParseElementAt(XmlNode* node, const char* buffer, size_t length, size_t* position, int depth) {
  // The root has depth 0, so an element at depth 64 is still read and one at depth 65 fails the
  // whole file.
  if (depth > kMaxXmlDepth) return false;
  size_t p = *position;
  // Prolog: white space, comments and an XML declaration before the element.
  for (;;) {
    if (!XmlSkipSpace(buffer, length, &p)) return false;
    if (buffer[p] != '<') return false;
    // Twelve is the nine characters of the opening marker plus the three of "]]>". The node's name
    // keeps both markers, unlike a text node's.
    if (length - p >= 12 && StartsWith(buffer, length, p, "<![CDATA[")) {
      size_t end = FindText(buffer, length, p + 9, "]]>");
      if (end == std::string_view::npos) return false;
      node->kind = XmlNode::kCharacterData;
      node->name = std::string_view(buffer + p, end + 3 - p);
      *position = end + 3;
      return true;
    }
    if (StartsWith(buffer, length, p, "<!--")) {
      size_t end = FindText(buffer, length, p + 4, "-->");
      if (end == std::string_view::npos) return false;
      p = end + 3;
      continue;
    }
    // The length test keeps buffer[p + 5] inside the buffer. The blank is required so that a
    // longer name such as "<?xml-stylesheet" is not taken for the declaration.
    if (StartsWith(buffer, length, p, "<?xml") && length - p > 5 &&
        XmlIsSpace(static_cast<unsigned char>(buffer[p + 5]))) {
      size_t end = FindText(buffer, length, p + 6, "?>");
      if (end == std::string_view::npos) return false;
      p = end + 2;
      continue;
    }
    break;
  }

  ++p;  // the "<"
  if (!XmlSkipSpace(buffer, length, &p)) return false;
  size_t name_start = p;
  // Stopping at '/' lets "<A/>" give the name "A" and leaves "/>" for the loop below.
  while (p < length && !XmlIsSpace(static_cast<unsigned char>(buffer[p])) && buffer[p] != '>' &&
         buffer[p] != '/') {
    ++p;
  }
  if (p == name_start || p == length) return false;
  node->kind = XmlNode::kElement;
  node->name = std::string_view(buffer + name_start, p - name_start);

  for (;;) {
    if (!XmlSkipSpace(buffer, length, &p)) return false;
    if (buffer[p] == '>') {
      ++p;
      break;
    }
    if (StartsWith(buffer, length, p, "/>")) {
      *position = p + 2;
      // A self-closed element has no content, so ParseContent must not run: it would look for an
      // end tag that never comes.
      return true;
    }
    size_t attr_start = p;
    while (p < length && !XmlIsSpace(static_cast<unsigned char>(buffer[p])) && buffer[p] != '=' &&
           buffer[p] != '>') {
      ++p;
    }
    if (p == attr_start || p == length) return false;
    XmlNode::Attribute attribute;
    attribute.name = std::string_view(buffer + attr_start, p - attr_start);
    if (!XmlSkipSpace(buffer, length, &p)) return false;
    // An attribute without "=" is kept, with has_value left false.
    if (buffer[p] == '=') {
      ++p;
      if (!XmlSkipSpace(buffer, length, &p)) return false;
      char quote = buffer[p];
      if (quote != '"' && quote != '\'') return false;
      // The value ends at the same kind of quote that opened it, so the other kind may stand
      // inside.
      size_t end = FindText(buffer, length, p + 1, std::string_view(&quote, 1));
      if (end == std::string_view::npos) return false;
      attribute.value = std::string_view(buffer + p + 1, end - p - 1);
      attribute.has_value = true;
      p = end + 1;
    }
    node->attributes.push_back(attribute);
  }

  if (!ParseContent(node, buffer, length, &p, depth)) return false;
  *position = p;
  return true;
}

// Leading blanks, an optional sign, then decimal digits up to the first
// other character, as the C library's conversion reads them; false without
// digits. Values beyond the int range are clamped, which keeps them out of
// the port range.
bool ReadDecimal(std::string_view text, long long* value) {
  size_t i = 0;
  while (i < text.size() && XmlIsSpace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits_start = i;
  long long result = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Once the result reaches 10000000000 further digits are consumed but not added. It therefore
    // stays below 100000000000, cannot overflow, and cannot wrap round into a valid port.
    if (result < 10000000000LL) result = result * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digits_start) return false;
  *value = negative ? -result : result;
  return true;
}

// The text of an element whose first child is a text node, or null.
const std::string_view* FirstText(const XmlNode& element) {
  // Only the first child counts: an element that begins with a nested element or a CDATA section
  // gives null, and Load then passes over it. The pointer returned is into the tree.
  if (element.children.empty() || element.children.front().kind != XmlNode::kText) return nullptr;
  return &element.children.front().name;
}

bool WriteDefaultFile(const std::string& path) {
  CFile file;
  return file.Open(path, CFile::Mode::kCreate) &&
         file.Write(kDefaultConfigText.data(), kDefaultConfigText.size()) && file.Sync();
}

}  // namespace

bool XmlIsSpace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

bool XmlSkipSpace(const char* buffer, size_t length, size_t* position) {
  // True promises that buffer[*position] can be read and is not white space; the parse functions
  // index it right afterwards without another check.
  while (*position < length && XmlIsSpace(static_cast<unsigned char>(buffer[*position])))
    ++*position;
  return *position < length;
}

bool XmlParseElement(XmlNode* node, const char* buffer, size_t length, size_t* position) {
  *node = XmlNode();
  // After a failure *position is unchanged, but the node may be partly filled.
  return ParseElementAt(node, buffer, length, position, 0);
}

CServerConfig::CServerConfig() { ParseDigestHex(kDefaultInitialAdminDigestHex, &admin_digest_); }

bool CServerConfig::Load(const std::string& folder) {
  const std::string path = folder + "config.xml";
  std::string contents;
  if (ReadFileToString(path, &contents)) {
    size_t position = 0;
    // The byte-order mark has to be stepped over, since the parser accepts nothing but white space
    // before the first "<".
    if (contents.size() >= 3 && contents.compare(0, 3, "\xEF\xBB\xBF") == 0) position = 3;
    XmlNode root;
    if (XmlParseElement(&root, contents.data(), contents.size(), &position)) {
      if (root.NameIs("CONFIG")) {
        for (const XmlNode& server : root.children) {
          if (server.kind != XmlNode::kElement || !server.NameIs("SERVER")) continue;
          for (const XmlNode& item : server.children) {
            if (item.kind != XmlNode::kElement) continue;
            const std::string_view* text = FirstText(item);
            if (text == nullptr) continue;
            long long value = 0;
            // A value out of range fails the condition and falls through to the other names, which
            // do not match, so port_ keeps its value.
            if (item.NameIs("PORT") && ReadDecimal(*text, &value) && value >= 1 && value <= 65535) {
              port_ = static_cast<int>(value);
            } else if (item.NameIs("ADMIN_DIGEST")) {
              ParseDigestHex(*text, &admin_digest_);
            } else if (item.NameIs("LOG_REFUSALS") && ReadDecimal(*text, &value) &&
                       (value == 0 || value == 1)) {
              log_refusals_ = value == 1;
            }
          }
        }
      }
      // Well-formed XML is never overwritten, even when it held no usable item.
      return true;
    }
    // Not well-formed: keep what was there before writing the default over it.
    CopyFile(path, path + ".bak", false);
  }
  // The result is not passed on: false is returned whether or not the default could be written,
  // and the server goes on with the values in memory.
  WriteDefaultFile(path);
  return false;
}

}  // namespace vorn
