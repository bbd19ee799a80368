/*
 * Checks posted texts by decoding their UTF-8 by hand. LimitOf gives each kind its limit and its
 * Chinese name, from which RefusePostedText builds its refusals once and hands out pointers to
 * them. SequenceLength is the one decoder beneath validation, counting and clipping, so all three
 * agree on what a character is.
 */
#include "server/portal/text_limits.h"

#include <array>
#include <cstdint>

namespace vorn {
namespace {

// Relies on kTopic being the last enumerator. A kind added after it would index past the end of
// the refusal table.
constexpr size_t kKinds = static_cast<size_t>(PostedText::kTopic) + 1;

struct Limit {
  size_t max_chars;
  const char* what;
};

Limit LimitOf(PostedText kind) {
  switch (kind) {
    case PostedText::kTitle:
      return {kMaxTitleChars, "标题"};
    case PostedText::kTag:
      return {kMaxTagChars, "标签"};
    case PostedText::kNote:
      return {kMaxNoteChars, "备注"};
    case PostedText::kMail:
      return {kMaxMailChars, "邮件内容"};
    case PostedText::kChatMessage:
      return {kMaxChatMessageChars, "消息"};
    case PostedText::kComment:
      return {kMaxCommentChars, "评论"};
    case PostedText::kReply:
      return {kMaxReplyChars, "回复"};
    case PostedText::kArticle:
      return {SIZE_MAX, "文档内容"};
    case PostedText::kTopic:
      return {SIZE_MAX, "帖子内容"};
  }
  return {0, ""};
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at text[at], or 0 when the bytes
// there form none (a stray continuation byte, a cut sequence, an overlong
// form, a surrogate, a value beyond U+10FFFF).
size_t SequenceLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The smallest code that needs this length; a lower result is an overlong form. C0 AF decodes to
  // 0x2F, below 0x80, and is rejected.
  uint32_t min = 0;
  uint32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop reads on, so a sequence cut off at the end of the text is not read past
  // it.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(byte)) return 0;
    // Each continuation byte adds six bits: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
    code = code << 6 | (byte & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The bytes of the character at text[at]: its sequence, or one byte that
// forms none.
size_t CharBytes(std::string_view text, size_t at) {
  size_t length = SequenceLength(text, at);
  // Never 0, so that loops stepping by it always move forward, even through invalid bytes.
  return length == 0 ? 1 : length;
}

}  // namespace

size_t MaxChars(PostedText kind) { return LimitOf(kind).max_chars; }

bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    size_t length = SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

size_t Utf8CharCount(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); at += CharBytes(text, at)) ++count;
  return count;
}

const char* RefusePostedText(PostedText kind, std::string_view text) {
  struct Refusals {
    std::string encoding;
    std::string length;
  };
  // Built on the first call and kept for the life of the process, which is why callers may hold
  // the returned pointers without freeing them.
  static const std::array<Refusals, kKinds> kRefusals = [] {
    std::array<Refusals, kKinds> refusals;
    for (size_t i = 0; i < kKinds; ++i) {
      const Limit each = LimitOf(static_cast<PostedText>(i));
      refusals[i].encoding = std::string(each.what) + "含有无效的字符编码，请使用UTF-8。";
      // Kinds without a limit keep an empty length text; it is never returned, as no size exceeds
      // SIZE_MAX.
      if (each.max_chars != SIZE_MAX) {
        refusals[i].length =
            std::string(each.what) + "太长，最多" + std::to_string(each.max_chars) + "个字符。";
      }
    }
    return refusals;
  }();
  const Refusals& refusal = kRefusals[static_cast<size_t>(kind)];
  // The encoding comes first, so a text that is both invalid and too long is refused for its
  // encoding.
  if (!IsValidUtf8(text)) return refusal.encoding.c_str();
  const size_t max_chars = LimitOf(kind).max_chars;
  // A text within the limit in bytes is within it in characters: the
  // common case needs no count.
  if (text.size() <= max_chars || Utf8CharCount(text) <= max_chars) return nullptr;
  return refusal.length.c_str();
}

const char* RefusePostedHeader(std::string_view title, std::string_view tag) {
  if (const char* refusal = RefusePostedText(PostedText::kTitle, title)) return refusal;
  return RefusePostedText(PostedText::kTag, tag);
}

std::string ClipForList(std::string_view text) {
  // No text has more characters than bytes, so this one needs no count.
  if (text.size() <= kMaxTitleChars) return std::string(text);
  size_t count = 0;
  for (size_t at = 0; at < text.size(); at += CharBytes(text, at)) {
    // Reached at the start of character 201, so the cut never splits a sequence. A text of exactly
    // 200 three-byte characters, 600 bytes, leaves the loop and is returned whole.
    if (count == kMaxTitleChars) return std::string(text.substr(0, at)) + "…";
    ++count;
  }
  return std::string(text);
}

}  // namespace vorn
