/*
 * Turns a request body into parts and a posted form into parameters. ParseBody goes by the
 * Content-Type value: with "boundary=" in it, SplitMultipart cuts the body, otherwise the whole
 * body becomes one part. SplitMultipart moves from boundary to boundary with CBoyerMooreHorspool
 * and gives each stretch between two of them to ReadSegment, which may reject it. ReadPostedForm
 * uses the first part alone.
 */
#include "server/portal/post_info_manager.h"

#include <algorithm>

namespace vorn {

namespace {

std::string TrimAscii(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool IsCrLf(const char* data, size_t at, size_t length) {
  return at + 1 < length && data[at] == '\r' && data[at + 1] == '\n';
}

// One segment between two delimiters: its header lines, an empty line, the
// data up to the CR LF before the next delimiter. False when the segment
// has no such end or no empty line.
bool ReadSegment(const char* segment, size_t length, PostPart* part) {
  // The data ends before the last CR LF of the segment (the "--" of the
  // delimiter comes after it).
  size_t end = length;
  bool found_end = false;
  // Searches from the back, since the data may hold CR LF itself. In a segment ending "1\r\n--"
  // the first hit is the CR LF after "1", and end comes to rest on its CR, just behind the data.
  while (end > 2) {
    --end;
    if (segment[end - 1] == '\r' && segment[end] == '\n') {
      end -= 1;
      found_end = true;
      break;
    }
  }
  if (!found_end) return false;
  constexpr std::string_view kDisposition = "Content-Disposition:";
  constexpr std::string_view kType = "Content-Type:";
  size_t line = 0;
  for (size_t i = 0; i + 4 < length; ++i) {
    if (!IsCrLf(segment, i, length)) continue;
    std::string_view text(segment + line, i - line);
    if (text.substr(0, kDisposition.size()) == kDisposition) {
      part->disposition = std::string(text.substr(kDisposition.size()));
    } else if (text.substr(0, kType.size()) == kType) {
      part->type = std::string(text.substr(kType.size()));
    }
    // Two CR LF in a row are the end of a header line and the empty line, so the data starts four
    // bytes on.
    if (IsCrLf(segment, i + 2, length)) {
      size_t start = i + 4;
      // When the empty line's own CR LF is the last in the segment, end is i + 2 and start is i +
      // 4; the subtraction below would wrap.
      if (start > end) return false;
      part->data = segment + start;
      part->length = static_cast<uint32_t>(end - start);
      part->disposition = TrimAscii(part->disposition);
      if (!part->type.empty()) part->type = TrimAscii(part->type);
      return true;
    }
    line = i + 2;
  }
  return false;
}

}  // namespace

CBoyerMooreHorspool::CBoyerMooreHorspool(std::string_view pattern) : pattern_(pattern) {
  uint32_t n = static_cast<uint32_t>(pattern_.size());
  shift_.fill(n);
  // The last character is left out, as its shift would be 0 and the search would stand still. For
  // "XY", X gets 1 and all other bytes, Y included, keep 2. The cast keeps bytes from 0x80 up from
  // giving a negative index.
  for (uint32_t j = 0; j + 1 < n; ++j) shift_[static_cast<unsigned char>(pattern_[j])] = n - 1 - j;
}

const char* CBoyerMooreHorspool::Find(const char* buffer, size_t length) const {
  if (length == 0) length = std::char_traits<char>::length(buffer);
  size_t n = pattern_.size();
  if (n == 0 || length < n) return nullptr;
  for (size_t k = 0; k <= length - n;) {
    size_t i = n;
    while (i > 0 && buffer[k + i - 1] == pattern_[i - 1]) --i;
    if (i == 0) return buffer + k;
    // Shifts by the window's last byte, matched or not. Looking for "XY" in "aXY", the window "aX"
    // ends in X, moves by 1 and then matches.
    k += shift_[static_cast<unsigned char>(buffer[k + n - 1])];
  }
  return nullptr;
}

size_t CPostInfoManager::SplitMultipart(std::vector<PostPart>* parts, std::string_view boundary,
                                        const char* body, size_t length) {
  parts->clear();
  CBoyerMooreHorspool finder(boundary);
  size_t p = 0;
  const size_t boundary_length = boundary.size();
  while (length >= p + boundary_length) {
    const char* found = finder.Find(body + p, length - p);
    if (found == nullptr || length - p == 0) break;
    size_t at = static_cast<size_t>(found - body);
    // Passes over the rest of the delimiter line, such as the "--" of the closing one.
    size_t crlf = at;
    while (crlf < length && !IsCrLf(body, crlf, length)) ++crlf;
    if (crlf >= length) break;
    // p is 0 only until the first delimiter is passed, so text before that delimiter makes no
    // part.
    if (p > 0) {
      PostPart part;
      if (ReadSegment(body + p, at - p, &part)) parts->push_back(std::move(part));
    }
    p = crlf + 2;
  }
  return parts->size();
}

size_t CPostInfoManager::ParseBody(std::vector<PostPart>* parts, const CHttpRequest& request) {
  parts->clear();
  const std::string* type = request.GetHeader("Content-Type");
  if (type == nullptr) return 0;
  const std::string& body = request.body();
  size_t at = type->find("boundary=");
  if (at != std::string::npos) {
    return SplitMultipart(parts, std::string_view(*type).substr(at + 9), body.data(), body.size());
  }
  if (body.empty()) return 0;
  PostPart part;
  part.type = *type;
  part.data = body.data();
  part.length = static_cast<uint32_t>(body.size());
  parts->push_back(std::move(part));
  return 1;
}

bool ReadPostedForm(const CHttpRequest& request, QueryParamList* params) {
  std::vector<PostPart> parts;
  if (CPostInfoManager::ParseBody(&parts, request) == 0) return false;
  // Blanks are made before the %-decoding, so an encoded plus survives: "a=1%2B1+2" gives "1+1 2".
  return ParseQueryString(params, PlusAsBlank(std::string_view(parts[0].data, parts[0].length))) !=
         0;
}

}  // namespace vorn
