// How long the texts that users post may be, and how much one list or poll
// answer may carry.
//
// Lists, start pages and chat polls repeat what users posted to every
// reader, often without a session, so one account with long texts would
// otherwise make every reader's pages huge. Each kind of posted text has a
// limit that fits its use; a longer one is refused with a Chinese text
// that names the limit ("标题太长，最多200个字符。"). Limits count
// characters (Unicode code points of the UTF-8 text as posted); for rich
// text the markup counts as well, since that is what is stored and sent.
// Every posted text must be valid UTF-8: bytes that form no character
// would pass any count of characters and reach every reader as they are,
// so such a text is refused with its own Chinese text
// ("标题含有无效的字符编码，请使用UTF-8。").
//
// Texts stored before the limits existed are clipped where lists show them
// (ClipForList), and a chat poll carries at most kMaxPollTextBytes of
// message text.
//
// Thread-safe: constants and pure functions.

#ifndef VORN_SERVER_PORTAL_TEXT_LIMITS_H_
#define VORN_SERVER_PORTAL_TEXT_LIMITS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// Article, topic and mail titles, in characters.
constexpr size_t kMaxTitleChars = 200;
// A document's tag or an entry of a tag list, in characters.
constexpr size_t kMaxTagChars = 40;
// An account's or a group's note, in characters.
constexpr size_t kMaxNoteChars = 1000;
// A mail's rich text, in characters.
constexpr size_t kMaxMailChars = 100000;
// One chat message's rich text, in characters: a chat line, not a letter.
constexpr size_t kMaxChatMessageChars = 4000;
// An article comment's rich text, in characters.
constexpr size_t kMaxCommentChars = 20000;
// A forum reply's rich text, in characters.
constexpr size_t kMaxReplyChars = 100000;

// The message text one chat poll answer carries at most, in bytes. The
// newest messages go first; older new ones beyond it are left to the
// history pages (the poll already leaves those beyond its message count).
constexpr size_t kMaxPollTextBytes = 256 * 1024;

// The entries of one tag list (a user's, a group's or the public forum's).
constexpr size_t kMaxTagListEntries = 100;

// Kinds of posted text. An article's and a topic's body have no limit of
// their own (the request's size bounds them); they are checked for their
// encoding only.
enum class PostedText {
  kTitle,
  kTag,
  kNote,
  kMail,
  kChatMessage,
  kComment,
  kReply,
  kArticle,
  kTopic
};

// The limit of a kind, in characters; SIZE_MAX for none.
size_t MaxChars(PostedText kind);
// The refusal when `text` is not valid UTF-8 or is longer than its kind's
// limit, else null.
const char* RefusePostedText(PostedText kind, std::string_view text);

// The refusal for a document's title or tag (title first), else null.
const char* RefusePostedHeader(std::string_view title, std::string_view tag);

// True when the text is valid UTF-8: shortest forms only, no surrogates,
// nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The number of characters of a UTF-8 text. A byte that is not part of a
// valid sequence counts as one, so that texts stored before the check are
// still measured by what a reader gets.
size_t Utf8CharCount(std::string_view text);

// A stored title or tag as a list shows it: at most kMaxTitleChars
// characters, cut ones ending in "…".
std::string ClipForList(std::string_view text);

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_TEXT_LIMITS_H_
