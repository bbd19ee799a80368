#include "server/web/request_target.h"

#include <algorithm>

#include "server/web/http_request.h"

namespace vorn {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

const char* PathFault(const std::vector<std::string>& segments, std::string_view path) {
  if (path.find_first_of("%;\\") != std::string_view::npos)
    return "a %-escape, \";\" or \"\\\" in the path";
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    // "/project/2/" ends in an empty segment as much as "/a//b" holds one.
    if (segment.empty()) return "an empty segment in the path";
    if (segment == "." || segment == "..") return "a dot segment in the path";
  }
  return nullptr;
}

// Decodes the %-escapes of unreserved characters, which Chromium writes as
// the characters themselves before it sends the path.
std::string DecodeUnreserved(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 &&
        HexValue(path[i + 2]) >= 0) {
      const char c = static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      if (IsUnreserved(c)) {
        out.push_back(c);
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

// Removes dot segments from an absolute path, as a browser does before it
// sends it.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string> kept;
  size_t begin = 1;
  bool trailing = false;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string segment(path.substr(begin, end - begin));
    trailing = false;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else if (end < path.size() || !segment.empty()) {
      kept.push_back(segment);
    }
    begin = end + 1;
  }
  std::string out;
  for (const std::string& segment : kept) out += "/" + segment;
  if (out.empty() || trailing || (!path.empty() && path.back() == '/')) out += "/";
  return out;
}

// The path and query of `address` resolved against `base_path`, or the
// absolute form when `address` starts with "/".
std::string JoinRelative(std::string_view address, std::string_view base_path) {
  if (!address.empty() && address[0] == '/') return std::string(address);
  if (!address.empty() && address[0] == '?') return std::string(base_path) + std::string(address);
  if (address.empty() || address[0] == '#') return std::string(base_path);
  const size_t last = base_path.rfind('/');
  return std::string(base_path.substr(0, last == std::string_view::npos ? 0 : last)) + "/" +
         std::string(address);
}

// The path and query after an authority ("host:port"), or "/".
std::string AfterAuthority(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && rest[i] == '/') ++i;
  const size_t end = rest.find_first_of("/?#", i);
  if (end == std::string_view::npos) return "/";
  std::string out(rest.substr(end));
  if (out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

// Reads a resolved "path?query#fragment" as a browser sends it.
void ReadResolved(std::string resolved, RequestTarget* out) {
  resolved.erase(std::min(resolved.size(), resolved.find('#')));
  const size_t mark = resolved.find('?');
  const std::string path = RemoveDotSegments(
      DecodeUnreserved(std::string_view(resolved).substr(0, std::min(mark, resolved.size()))));
  ParseRequestTarget(path + (mark == std::string::npos ? "" : resolved.substr(mark)), out);
}

}  // namespace

bool ParseRequestTarget(std::string_view target, RequestTarget* out) {
  *out = RequestTarget();
  const size_t mark = target.find('?');
  out->path = std::string(target.substr(0, mark));
  if (mark != std::string_view::npos) {
    out->has_query = true;
    out->query = std::string(target.substr(mark + 1));
  }
  if (target.empty() || target[0] != '/') {
    out->fault = "the target does not begin with \"/\"";
    return false;
  }
  // "/" names the root, with no segment at all.
  size_t begin = out->path.size() > 1 ? 1 : out->path.size() + 1;
  while (begin <= out->path.size()) {
    size_t end = out->path.find('/', begin);
    if (end == std::string::npos) end = out->path.size();
    out->segments.push_back(out->path.substr(begin, end - begin));
    begin = end + 1;
  }
  if (target.find('#') != std::string_view::npos) {
    out->fault = "a fragment (\"#\") in the target";
  } else {
    out->fault = PathFault(out->segments, out->path);
  }
  return true;
}

size_t ResolveBrowserAddress(std::string_view address, std::string_view base_path,
                             RequestTarget out[2]) {
  std::string text(address);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const size_t colon = text.find(':');
  const size_t delimiter = text.find_first_of("/?#");
  if (colon == std::string::npos || (delimiter != std::string::npos && delimiter < colon)) {
    if (text.compare(0, 2, "//") == 0) {
      ReadResolved(AfterAuthority(text), &out[0]);
    } else {
      ReadResolved(JoinRelative(text, base_path), &out[0]);
    }
    return 1;
  }
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) c = AsciiLower(c);
  if (scheme != "http" && scheme != "https") return 0;
  // For a browser on a page of the same scheme, "http:x" and "http:/x"
  // are relative; on one of the other, "x" is the host.
  const std::string rest = text.substr(colon + 1);
  ReadResolved(AfterAuthority(rest), &out[0]);
  if (rest.compare(0, 2, "//") == 0) return 1;
  ReadResolved(JoinRelative(rest, base_path), &out[1]);
  return 2;
}

std::string LoggedPathText(std::string_view path) {
  constexpr size_t kMaxLoggedPath = 200;  // bytes: a longer path is a probe, not a route
  const size_t end = std::min({path.find('?'), path.find('%'), kMaxLoggedPath});
  std::string text(path.substr(0, end));
  if (end < path.size() && path[end] == '%') text += "%...";
  return text;
}

}  // namespace vorn
