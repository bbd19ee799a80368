#include "server/portal/text_limits.h"

#include <array>

namespace vorn {
namespace {

constexpr size_t kKinds = static_cast<size_t>(PostedText::kReply) + 1;

struct Limit {
  size_t max_chars;
  const char* what;
};

Limit LimitOf(PostedText kind) {
  switch (kind) {
    case PostedText::kTitle: return {kMaxTitleChars, "标题"};
    case PostedText::kTag: return {kMaxTagChars, "标签"};
    case PostedText::kNote: return {kMaxNoteChars, "备注"};
    case PostedText::kMail: return {kMaxMailChars, "邮件内容"};
    case PostedText::kChatMessage: return {kMaxChatMessageChars, "消息"};
    case PostedText::kComment: return {kMaxCommentChars, "评论"};
    case PostedText::kReply: return {kMaxReplyChars, "回复"};
  }
  return {0, ""};
}

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

size_t MaxChars(PostedText kind) { return LimitOf(kind).max_chars; }

size_t Utf8CharCount(std::string_view text) {
  size_t count = 0;
  for (char byte : text) count += IsContinuation(byte) ? 0 : 1;
  return count;
}

const char* RefuseLongText(PostedText kind, std::string_view text) {
  const Limit limit = LimitOf(kind);
  // A text within the limit in bytes is within it in characters: the
  // common case needs no count.
  if (text.size() <= limit.max_chars || Utf8CharCount(text) <= limit.max_chars) return nullptr;
  static const std::array<std::string, kKinds> kRefusals = [] {
    std::array<std::string, kKinds> refusals;
    for (size_t i = 0; i < kKinds; ++i) {
      const Limit each = LimitOf(static_cast<PostedText>(i));
      refusals[i] = std::string(each.what) + "太长，最多" + std::to_string(each.max_chars) + "个字符。";
    }
    return refusals;
  }();
  return kRefusals[static_cast<size_t>(kind)].c_str();
}

const char* RefuseLongHeader(std::string_view title, std::string_view tag) {
  if (const char* refusal = RefuseLongText(PostedText::kTitle, title)) return refusal;
  return RefuseLongText(PostedText::kTag, tag);
}

std::string ClipForList(std::string_view text) {
  if (text.size() <= kMaxTitleChars) return std::string(text);
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (IsContinuation(text[at])) continue;
    if (count == kMaxTitleChars) return std::string(text.substr(0, at)) + "…";
    ++count;
  }
  return std::string(text);
}

}  // namespace vorn
