// CMessageStore: mail between users and the groups' chat, in
// database/message.dbf (schema in message_database_format.h), plus, in
// memory, each group's chat message count, last chat id and chat presence.
//
// Owned by the server object. CreateDatabase runs once on the main thread
// at start. Every statement runs on the calling thread's own connection:
// each thread that reaches the store calls OpenThreadMessageConnection at
// its start and CloseThreadMessageConnection at its end (the request
// threads from the engine's thread hooks). A thread without a connection
// gets the failure value (0, false or no rows) and the error is reported
// (sqlite/sqlite_database.h).
//
// Reads take MessageDbLock() shared and run in a deferred transaction, so
// any number of threads list at once; writes take it exclusively and begin
// with BEGIN IMMEDIATE. Every wait for the lock is bounded by
// kMailStoreLockTimeoutMs; a time-out gives the failure value and changes
// nothing. Lists that show "newest first" order by message_id DESC.
//
// Thread-safety: thread-safe. The store's mutex guards only the chat caches
// and the presence map. Lock order: the store's mutex before
// MessageDbLock() (SendChatMessage, ClearChat and the first-use reads of the
// chat count and last id hold it across their statements); nothing else
// waits for MessageDbLock() while holding the mutex.

#ifndef VORN_SERVER_STORE_MESSAGE_STORE_H_
#define VORN_SERVER_STORE_MESSAGE_STORE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/sqlite/sqlite_database.h"
#include "shared/packed_time.h"
#include "shared/read_write_lock.h"

namespace vorn {

class CSqliteConnection;

// MailState bits.
constexpr int32_t kMailRemovedBySender = 0x1;
constexpr int32_t kMailRemovedByReceiver = 0x2;
constexpr int32_t kMailRead = 0x100;

// A user who has not polled the chat for longer than this leaves its
// presence list, in milliseconds.
constexpr uint32_t kChatPresenceTimeoutMs = 30000;

struct CMailInfo {
  int64_t id = 0;
  int32_t state = 0;
  PackedTime date = 0;
  int32_t sender = 0;
  int32_t receiver = 0;
  std::string title;  // UTF-8
};

struct CMailDetail {
  int64_t id = 0;
  int32_t state = 0;
  int32_t sender = 0;
  int32_t receiver = 0;
  PackedTime date = 0;
  std::string title;  // UTF-8
  std::string text;   // UTF-8
};

struct CChatMessage {
  int64_t id = 0;
  int32_t group_id = 0;
  int32_t sender = 0;
  PackedTime date = 0;
  std::string text;  // UTF-8
};

// The one lock over every statement on message.dbf in this process.
CReadWriteLock& MessageDbLock();

// The row offset of page `page` (counted from 1; anything smaller counts
// as 1) with `page_size` rows a page, computed without overflow.
int64_t MessagePageOffset(int64_t page, int32_t page_size);

class CMessageStore {
 public:
  CMessageStore() : database_("message.dbf") {}
  CMessageStore(const CMessageStore&) = delete;
  CMessageStore& operator=(const CMessageStore&) = delete;

  // Opens (creating when missing) the file at `path`, normally <program
  // folder>database/message.dbf, and creates what the schema lacks. False
  // when the file can be neither opened nor created, or is not SQLite.
  bool CreateDatabase(const std::string& path);
  void Close() { database_.Close(); }

  // The calling thread's connection, with every statement prepared. False
  // (and no connection) when it cannot be opened.
  bool OpenThreadMessageConnection();
  void CloseThreadMessageConnection();

  // ---- Mail.
  // The new mail's id, 0 on failure.
  int64_t SendMail(int32_t sender, int32_t receiver, PackedTime date, std::string_view title,
                   std::string_view text);
  // A page of the user's sent / received mail not removed by that side,
  // newest first; the number of such mails (0 on failure, with no rows).
  int32_t ListOutbox(std::vector<CMailInfo>* rows, int32_t user, int64_t offset, int32_t limit);
  int32_t ListInbox(std::vector<CMailInfo>* rows, int32_t user, int64_t offset, int32_t limit);
  // Received mail neither read nor removed by the receiver.
  int32_t CountNewMail(int32_t user);
  int32_t ListNewMail(std::vector<CMailInfo>* rows, int32_t user, int32_t limit);
  bool GetMail(CMailDetail* mail, int64_t id);
  bool GetMailParties(int64_t id, int32_t* sender, int32_t* receiver);
  // state = (state & ~clear) | set.
  bool SetMailState(int64_t id, int32_t set, int32_t clear);
  // Marks the mail removed by one side (kMailRemovedBySender or
  // kMailRemovedByReceiver) and deletes it once both sides removed it.
  bool RemoveMail(int32_t side, int64_t id);
  // Account removal: every mail the user sent or received counts as removed
  // by that side; mail removed by both sides is deleted.
  bool RemoveMailOfUser(int32_t user);

  // ---- Chat (group 0: the public chat).
  int64_t SendChatMessage(int32_t sender, int32_t group, PackedTime date, std::string_view text);
  int32_t GetChatCount(int32_t group);
  int64_t GetChatLastId(int32_t group);
  // A page of the group's messages, newest first; the group's count.
  int32_t ListChatMessages(std::vector<CChatMessage>* rows, int32_t group, int64_t offset,
                           int32_t limit);
  // Messages newer than `known_id`, newest first, at most `limit`; none when
  // `known_id` is the last id. When nothing is newer but the group has
  // messages (an id the client cannot know, say after a clear), the latest
  // ones. The number of rows.
  int32_t GetNewChatMessages(std::vector<CChatMessage>* rows, int32_t group, int64_t known_id,
                             int32_t limit);
  bool ClearChat(int32_t group);
  // Records that `user` polls `group` now, drops users silent for more than
  // kChatPresenceTimeoutMs and returns the group's presence version (raised
  // by one when anybody came or went). When it differs from `known_version`
  // the present user ids (ascending) are written to `*users`.
  int32_t UpdateChatPresence(std::vector<int32_t>* users, int32_t group, int32_t user,
                             int32_t known_version);

 private:
  struct Presence {
    std::map<int32_t, uint32_t> last_poll;  // user id -> tick
    int32_t version = 0;
  };

  // One mail box's statements: its kept count and its page, newest first
  // and from the oldest end (for pages nearer that end).
  struct MailBox {
    const char* count_sql;
    const char* page_sql;
    const char* page_from_the_end_sql;
    bool outbox;
  };
  int32_t ListMail(std::vector<CMailInfo>* rows, const MailBox& box, int32_t user, int64_t offset,
                   int32_t limit);
  enum class ChatQuery {
    kPage,       // `from` is the offset of the newest-first page
    kNewerThan,  // `from` is the id the rows must be newer than
  };
  int32_t ChatRows(std::vector<CChatMessage>* rows, int32_t group, ChatQuery query, int64_t from,
                   int32_t limit);
  // REQUIRES: mutex_ held. Fill the caches on first use; false when the
  // database cannot be read.
  bool EnsureChatCache(int32_t group);
  void ReportFailure(CSqliteConnection* connection, std::string_view what);

  CSqliteDatabase database_;
  std::mutex mutex_;
  std::map<int32_t, Presence> presence_;      // GUARDED_BY(mutex_)
  std::map<int32_t, int32_t> chat_counts_;    // GUARDED_BY(mutex_)
  std::map<int32_t, int64_t> chat_last_ids_;  // GUARDED_BY(mutex_)
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_MESSAGE_STORE_H_
