/*
 * Stores mail and chat in one SQLite file, each thread working through its own connection, which
 * has to be opened before the thread's first call. Readers take the process-wide lock shared and
 * writers take it exclusively; a call that cannot get it in time gives up with 0 or false. Mail
 * totals come from a table the schema's triggers maintain, while chat totals and last ids are
 * cached in memory under the store's mutex. Where both locks are needed the mutex is taken first.
 * Chat presence lives in memory alone and never touches the database.
 */
#include "server/store/message_store.h"

#include <algorithm>
#include <climits>

#include "platform/tick.h"
#include "server/store/message_database_format.h"
#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"

namespace vorn {
namespace {

using Result = CSqliteStatement::Result;

// Every statement of the store; a new thread's connection prepares them all
// so that a damaged file fails at the thread's start, not mid-request.
constexpr const char kInsertMail[] =
    "INSERT INTO message (sender, receiver, date, title, text)"
    " VALUES (?101, ?102, ?103, ?104, ?105)";
// The counts come from mail_count, which the triggers of the schema keep;
// each box's page is read through the partial index that holds exactly its
// mail (the filter must read as the index's does for SQLite to use it), from
// whichever end of the box is nearer.
constexpr const char kCountOutbox[] =
    "SELECT coalesce((SELECT outbox FROM mail_count WHERE user_id = ?101), 0)";
// Newest first. In SQL, unlike C, & binds tighter than =, so the filter reads (state & 1) = 0.
constexpr const char kListOutbox[] =
    "SELECT message_id, receiver, date, state, title FROM message"
    " WHERE sender = ?101 AND state & 1 = 0"
    " ORDER BY message_id DESC LIMIT ?102 OFFSET ?103";
// The same box read oldest first, for pages nearer its old end; ListMail turns the rows round
// afterwards.
constexpr const char kListOutboxFromTheEnd[] =
    "SELECT message_id, receiver, date, state, title FROM message"
    " WHERE sender = ?101 AND state & 1 = 0"
    " ORDER BY message_id LIMIT ?102 OFFSET ?103";
constexpr const char kCountInbox[] =
    "SELECT coalesce((SELECT inbox FROM mail_count WHERE user_id = ?101), 0)";
constexpr const char kListInbox[] =
    "SELECT message_id, sender, date, state, title FROM message"
    " WHERE receiver = ?101 AND state & 2 = 0"
    " ORDER BY message_id DESC LIMIT ?102 OFFSET ?103";
constexpr const char kListInboxFromTheEnd[] =
    "SELECT message_id, sender, date, state, title FROM message"
    " WHERE receiver = ?101 AND state & 2 = 0"
    " ORDER BY message_id LIMIT ?102 OFFSET ?103";
// Unread is state & 258 = 0, that is neither removed by the receiver (2) nor read (0x100). A mail
// its sender has removed (1) still counts.
constexpr const char kCountNewMail[] =
    "SELECT coalesce((SELECT unread FROM mail_count WHERE user_id = ?101), 0)";
constexpr const char kListNewMail[] =
    "SELECT message_id, sender, date, state, title FROM message"
    " WHERE receiver = ?101 AND state & 258 = 0"
    " ORDER BY message_id DESC LIMIT ?102";
constexpr const char kGetMail[] =
    "SELECT sender, receiver, date, state, title, text FROM message"
    " WHERE message_id = ?101";
constexpr const char kGetParties[] = "SELECT sender, receiver FROM message WHERE message_id = ?101";
// Bits are cleared before others are set, so a bit named in both masks ends up set. ?101 is the
// complement of the bits to clear.
constexpr const char kSetState[] =
    "UPDATE message SET state = (state & ?101) | ?102 WHERE message_id = ?103";
// Deletes the row once nobody can see it: state 0x103 & 3 is 3 and goes, state 0x102 & 3 is 2 and
// stays for the sender.
constexpr const char kDeleteIfBothRemoved[] =
    "DELETE FROM message WHERE message_id = ?101 AND state & 3 == 3";
constexpr const char kSetStateBySender[] =
    "UPDATE message SET state = (state & ?101) | ?102 WHERE sender = ?103";
constexpr const char kSetStateByReceiver[] =
    "UPDATE message SET state = (state & ?101) | ?102 WHERE receiver = ?103";
constexpr const char kDeleteReceivedBothRemoved[] =
    "DELETE FROM message WHERE receiver = ?101 AND state & 3 == 3";
constexpr const char kDeleteSentBothRemoved[] =
    "DELETE FROM message WHERE sender = ?101 AND state & 3 == 3";
constexpr const char kInsertChat[] =
    "INSERT INTO chat (group_id, sender, date, text)"
    " VALUES (?101, ?102, ?103, ?104)";
// Walks every message of the group, unlike the mail counts, which are single-row reads; the chat
// cache spares repeating it.
constexpr const char kCountChat[] = "SELECT count(*) FROM chat WHERE group_id = ?101";
constexpr const char kListChat[] =
    "SELECT message_id, sender, date, text FROM chat WHERE group_id = ?101"
    " ORDER BY message_id DESC LIMIT ?102 OFFSET ?103";
// With more new messages than the limit, the newest are returned and the older ones are left out.
constexpr const char kNewChat[] =
    "SELECT message_id, sender, date, text FROM chat"
    " WHERE group_id = ?101 AND message_id > ?102"
    " ORDER BY message_id DESC LIMIT ?103";
constexpr const char kLastChatId[] = "SELECT max(message_id) FROM chat WHERE group_id = ?101";
constexpr const char kClearChat[] = "DELETE FROM chat WHERE group_id = ?101";

// A statement added above belongs in this list too; one left out would first be prepared by the
// request that needs it. The first four open and close transactions.
constexpr const char* kAllStatements[] = {"BEGIN",
                                          "BEGIN IMMEDIATE",
                                          "COMMIT",
                                          "ROLLBACK",
                                          kInsertMail,
                                          kCountOutbox,
                                          kListOutbox,
                                          kListOutboxFromTheEnd,
                                          kCountInbox,
                                          kListInbox,
                                          kListInboxFromTheEnd,
                                          kCountNewMail,
                                          kListNewMail,
                                          kGetMail,
                                          kGetParties,
                                          kSetState,
                                          kDeleteIfBothRemoved,
                                          kSetStateBySender,
                                          kSetStateByReceiver,
                                          kDeleteReceivedBothRemoved,
                                          kDeleteSentBothRemoved,
                                          kInsertChat,
                                          kCountChat,
                                          kListChat,
                                          kNewChat,
                                          kLastChatId,
                                          kClearChat};

// SQLite takes a negative LIMIT as no limit at all, so a negative value has to become 0 to mean no
// rows.
int32_t ClampLimit(int32_t limit) { return limit < 0 ? 0 : limit; }
// ListMail computes with the offset before SQLite sees it, so a negative one must be 0 by then.
int64_t ClampOffset(int64_t offset) { return offset < 0 ? 0 : offset; }

// Runs a one-row, one-column query; false on error.
bool QueryOne(CSqliteConnection* connection, const char* sql, int64_t key, int64_t* value) {
  CSqliteStatement read = connection->Prepare(sql);
  read.BindInt64(101, key);
  // The queries passed here yield one row even when nothing matches, through coalesce or an
  // aggregate, so a missing row means failure. `value` is then left as it was.
  if (read.Step() != Result::kRow) return false;
  *value = read.ColumnInt64(0);
  return true;
}

}  // namespace

// One lock for the whole process, built at first use; C++ makes that construction happen once even
// when threads race for it.
CReadWriteLock& MessageDbLock() {
  static CReadWriteLock lock;
  return lock;
}

// Turns a page number counted from 1 into a row offset: page 3 of 20 rows gives 40, and page 0 or
// below is read as page 1. A negative page size gives offset 0.
int64_t MessagePageOffset(int64_t page, int32_t page_size) {
  if (page < 1) page = 1;
  if (page_size < 0) page_size = 0;
  // Pages beyond any real mailbox: hold the product far below overflow.
  constexpr int64_t kMaxPage = int64_t{1} << 31;
  // The largest product is then below 2^31 * 2^31 = 2^62, which an int64_t holds.
  if (page > kMaxPage) page = kMaxPage;
  return (page - 1) * page_size;
}

// Opens the file and brings its schema up to date in one write transaction, so the tables, the
// triggers and the first filling of the counts are committed together.
bool CMessageStore::CreateDatabase(const std::string& path) {
  return database_.Open(path, [](CSqliteConnection& connection) {
    CSqliteTransaction transaction(&connection, CSqliteTransaction::kWrite);
    if (!transaction.IsActive()) return false;
    bool counts_are_new = true;
    {
      // Must come before the schema script: that creates mail_count, and afterwards an old file
      // could not be told from one whose counts are already kept. The block ends the statement
      // before the script runs.
      CSqliteStatement probe =
          connection.Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
      probe.BindText(1, kMailCountTable);
      counts_are_new = probe.Step() != Result::kRow;
    }
    if (!connection.Exec(kMessageDatabaseSchema)) return false;
    // Filling happens just once, since the triggers carry the counts on from there. A second run
    // would collide with the user_id keys already present.
    if (counts_are_new && !connection.Exec(kFillMailCounts)) return false;
    return transaction.Commit();
  });
}

// Attaches the calling thread and prepares every statement on its connection. If one fails the
// thread is detached again, so a false return leaves nothing to close.
bool CMessageStore::OpenThreadMessageConnection() {
  if (!database_.AttachThread()) return false;
  CSqliteConnection* connection = database_.ThreadConnection();
  for (const char* sql : kAllStatements) {
    if (connection == nullptr || !connection->Prepare(sql).IsValid()) {
      // Reported before detaching, because the message is read from the connection.
      ReportFailure(connection, "preparing the statements");
      database_.DetachThread();
      return false;
    }
  }
  return true;
}

void CMessageStore::CloseThreadMessageConnection() { database_.DetachThread(); }

// Call it directly after the failing step: it quotes the connection's last error, which later work
// on the same connection can replace. The text has the form "name: sending a mail failed: reason".
void CMessageStore::ReportFailure(CSqliteConnection* connection, std::string_view what) {
  if (connection == nullptr) return;  // reported already: no connection
  std::string text = database_.name() + ": ";
  text += what;
  text += " failed: ";
  text += connection->LastError();
  ReportStoreError(text);
}

// ---- Mail. ------------------------------------------------------------------

int64_t CMessageStore::SendMail(int32_t sender, int32_t receiver, PackedTime date,
                                std::string_view title, std::string_view text) {
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return 0;
  CExclusiveLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return 0;
  // The insert names no state, so the default 0 applies: the mail is unread and in both boxes, and
  // the insert trigger raises all three counts.
  CSqliteStatement insert = connection->Prepare(kInsertMail);
  insert.BindInt(101, sender).BindInt(102, receiver).BindUnsigned(103, date);
  insert.BindText(104, title).BindText(105, text);
  if (!insert.Run()) {
    ReportFailure(connection, "sending a mail");
    return 0;
  }
  // The trigger inserts rows into mail_count too, but SQLite restores the last row id when a
  // trigger ends, so this is the mail's id. 0 is left to mean failure.
  return connection->LastInsertRowId();
}

// Fills `rows` with one page, newest first, and returns the size of the whole box, not of the
// page. An offset past the end gives no rows but still the total; an error gives no rows and 0.
int32_t CMessageStore::ListMail(std::vector<CMailInfo>* rows, const MailBox& box, int32_t user,
                                int64_t offset, int32_t limit) {
  const bool outbox = box.outbox;
  rows->clear();
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return 0;
  CSharedLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return 0;
  // Count and page must come from one snapshot, as the offset from the far end is derived from the
  // count.
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) {
    ReportFailure(connection, "listing mail");
    return 0;
  }
  int64_t count = 0;
  if (!QueryOne(connection, box.count_sql, user, &count)) {
    ReportFailure(connection, "counting mail");
    return 0;
  }
  const int64_t first = ClampOffset(offset);
  // Cut to the box: offset 90 and limit 20 in a box of 95 give rows 90 to 94.
  const int64_t end = std::min<int64_t>(first + ClampLimit(limit), count);
  if (first < end) {
    rows->reserve(static_cast<size_t>(end - first));
    // Skipping rows costs a step each, so the read starts from the end with fewer to skip. With 95
    // mails and rows 60 to 79 wanted, 95 - 80 = 15 is less than 60: the oldest 15 are skipped and
    // the next 20 read.
    const bool from_the_end = count - end < first;
    CSqliteStatement page =
        connection->Prepare(from_the_end ? box.page_from_the_end_sql : box.page_sql);
    // The limit is the cut length, not the caller's. Reading from the old end, a longer one would
    // run on into newer mail that is not on this page.
    page.BindInt(101, user).BindInt64(102, end - first);
    page.BindInt64(103, from_the_end ? count - end : first);
    Result result;
    while ((result = page.Step()) == Result::kRow) {
      CMailInfo row;
      row.id = page.ColumnInt64(0);
      (outbox ? row.receiver : row.sender) = page.ColumnInt(1);
      (outbox ? row.sender : row.receiver) = user;
      row.date = page.ColumnUnsigned(2);
      row.state = page.ColumnInt(3);
      row.title = page.ColumnBytes(4);
      rows->push_back(std::move(row));
    }
    // Rows read before the error are dropped, so that a partial page is not taken for a whole one.
    if (result == Result::kError) {
      ReportFailure(connection, "listing mail");
      rows->clear();
      return 0;
    }
    // Rows read from the old end came oldest first; callers get the same order either way.
    if (from_the_end) std::reverse(rows->begin(), rows->end());
  }
  transaction.Commit();
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

int32_t CMessageStore::ListOutbox(std::vector<CMailInfo>* rows, int32_t user, int64_t offset,
                                  int32_t limit) {
  // The fields are positional: count, page, page from the end, and whether column 1 holds the
  // receiver (outbox) or the sender.
  static constexpr MailBox kOutbox = {kCountOutbox, kListOutbox, kListOutboxFromTheEnd, true};
  return ListMail(rows, kOutbox, user, offset, limit);
}

int32_t CMessageStore::ListInbox(std::vector<CMailInfo>* rows, int32_t user, int64_t offset,
                                 int32_t limit) {
  static constexpr MailBox kInbox = {kCountInbox, kListInbox, kListInboxFromTheEnd, false};
  return ListMail(rows, kInbox, user, offset, limit);
}

int32_t CMessageStore::CountNewMail(int32_t user) {
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return 0;
  CSharedLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return 0;
  int64_t count = 0;
  // A user without a mail_count row has never had mail and reads as 0, the same value a failure
  // gives.
  if (!QueryOne(connection, kCountNewMail, user, &count)) {
    ReportFailure(connection, "counting new mail");
    return 0;
  }
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

int32_t CMessageStore::ListNewMail(std::vector<CMailInfo>* rows, int32_t user, int32_t limit) {
  rows->clear();
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return 0;
  CSharedLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return 0;
  // A single statement sees one state of the database by itself, so no transaction is needed here,
  // unlike in ListMail.
  CSqliteStatement page = connection->Prepare(kListNewMail);
  page.BindInt(101, user).BindInt(102, ClampLimit(limit));
  Result result;
  while ((result = page.Step()) == Result::kRow) {
    CMailInfo row;
    row.id = page.ColumnInt64(0);
    row.sender = page.ColumnInt(1);
    row.receiver = user;
    row.date = page.ColumnUnsigned(2);
    row.state = page.ColumnInt(3);
    row.title = page.ColumnBytes(4);
    rows->push_back(std::move(row));
  }
  if (result == Result::kError) {
    ReportFailure(connection, "listing new mail");
    rows->clear();
  }
  return static_cast<int32_t>(rows->size());
}

// Reads one mail whatever its state, so a mail that one side has removed is still found while the
// row exists. `mail` is written only on success; an unknown id and a read error both give false.
bool CMessageStore::GetMail(CMailDetail* mail, int64_t id) {
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return false;
  CSharedLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return false;
  CSqliteStatement read = connection->Prepare(kGetMail);
  read.BindInt64(101, id);
  if (read.Step() != Result::kRow) return false;
  mail->id = id;
  mail->sender = read.ColumnInt(0);
  mail->receiver = read.ColumnInt(1);
  mail->date = read.ColumnUnsigned(2);
  mail->state = read.ColumnInt(3);
  mail->title = read.ColumnBytes(4);
  mail->text = read.ColumnBytes(5);
  return true;
}

// The light form of GetMail for callers that need just the two users: title and text are not read.
bool CMessageStore::GetMailParties(int64_t id, int32_t* sender, int32_t* receiver) {
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return false;
  CSharedLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return false;
  CSqliteStatement read = connection->Prepare(kGetParties);
  read.BindInt64(101, id);
  if (read.Step() != Result::kRow) return false;
  *sender = read.ColumnInt(0);
  *receiver = read.ColumnInt(1);
  return true;
}

// Clears, then sets, state bits of one mail; marking it read is set 0x100 and clear 0. The update
// trigger corrects the counts. The row is not deleted here even if both removal bits end up set;
// RemoveMail does that.
bool CMessageStore::SetMailState(int64_t id, int32_t set, int32_t clear) {
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return false;
  CExclusiveLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return false;
  CSqliteStatement update = connection->Prepare(kSetState);
  update.BindInt(101, ~clear).BindInt(102, set).BindInt64(103, id);
  if (update.Run()) return true;
  ReportFailure(connection, "setting a mail's state");
  return false;
}

// Marks the mail removed for one side, then deletes the row if the other side had removed it
// before. `side` is the removal bit itself: state 2 with side 1 becomes 3 and the row goes, while
// state 0 becomes 1 and the receiver keeps the mail.
bool CMessageStore::RemoveMail(int32_t side, int64_t id) {
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return false;
  CExclusiveLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return false;
  // Mark and delete share a transaction; with the mark alone committed, a mail removed by both
  // would stay in the file.
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  bool ok = transaction.IsActive();
  if (ok) {
    CSqliteStatement update = connection->Prepare(kSetState);
    update.BindInt(101, ~side).BindInt(102, side).BindInt64(103, id);
    ok = update.Run();
  }
  if (ok) {
    CSqliteStatement remove = connection->Prepare(kDeleteIfBothRemoved);
    remove.BindInt64(101, id);
    ok = remove.Run();
  }
  if (ok && transaction.Commit()) return true;
  ReportFailure(connection, "removing a mail");
  return false;
}

// Removes the user's side of all his mail, sent and received; what the other party still holds
// stays with that party. All four statements are committed together or the call returns false.
bool CMessageStore::RemoveMailOfUser(int32_t user) {
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return false;
  CExclusiveLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return false;
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  bool ok = transaction.IsActive();
  if (ok) {
    // Both marks must precede the deletes, which look for rows with both bits. A mail the user
    // sent to himself gets one bit from each update and so goes as well.
    CSqliteStatement update = connection->Prepare(kSetStateBySender);
    update.BindInt(101, ~kMailRemovedBySender).BindInt(102, kMailRemovedBySender);
    update.BindInt(103, user);
    ok = update.Run();
  }
  if (ok) {
    CSqliteStatement update = connection->Prepare(kSetStateByReceiver);
    update.BindInt(101, ~kMailRemovedByReceiver);
    update.BindInt(102, kMailRemovedByReceiver).BindInt(103, user);
    ok = update.Run();
  }
  // Both directions: a sent mail its receiver had removed would otherwise
  // stay forever, seen by nobody.
  for (const char* sql : {kDeleteReceivedBothRemoved, kDeleteSentBothRemoved}) {
    if (!ok) break;
    CSqliteStatement remove = connection->Prepare(sql);
    remove.BindInt(101, user);
    ok = remove.Run();
  }
  if (ok && transaction.Commit()) return true;
  ReportFailure(connection, "removing an account's mail");
  return false;
}

// ---- Chat. ------------------------------------------------------------------

bool CMessageStore::EnsureChatCache(int32_t group) {
  if (chat_counts_.count(group) != 0 && chat_last_ids_.count(group) != 0) return true;
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return false;
  CSharedLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return false;
  // Count and last id are read in one transaction so that they describe the same rows.
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  int64_t count = 0, last = 0;
  if (!transaction.IsActive() || !QueryOne(connection, kCountChat, group, &count) ||
      !QueryOne(connection, kLastChatId, group, &last)) {
    ReportFailure(connection, "reading the chat counters");
    return false;
  }
  transaction.Commit();
  chat_counts_[group] = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  chat_last_ids_[group] = last;  // max() of no rows reads as 0
  return true;
}

int64_t CMessageStore::SendChatMessage(int32_t sender, int32_t group, PackedTime date,
                                       std::string_view text) {
  // The store's mutex spans the insert so that the cached last id cannot
  // be set back by a slower concurrent send.
  std::lock_guard<std::mutex> guard(mutex_);
  // Has to come before the insert: filled afterwards, the count would already include the new
  // message and the increment below would count it twice. It also takes the database lock itself,
  // so it must precede the exclusive one.
  if (!EnsureChatCache(group)) return 0;
  CSqliteConnection* connection = database_.ThreadConnection();
  CExclusiveLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return 0;
  CSqliteStatement insert = connection->Prepare(kInsertChat);
  insert.BindInt(101, group).BindInt(102, sender).BindUnsigned(103, date);
  insert.BindText(104, text);
  if (!insert.Run()) {
    ReportFailure(connection, "sending a chat message");
    return 0;
  }
  int64_t id = connection->LastInsertRowId();
  // Only a stored message reaches this point, so the cache equals what a fresh read would give.
  // Ids are shared by all groups: after 41 messages with last id 90, the next may make it 42 and
  // 97.
  ++chat_counts_[group];
  chat_last_ids_[group] = id;
  return id;
}

// An empty chat and a failed read both give 0.
int32_t CMessageStore::GetChatCount(int32_t group) {
  std::lock_guard<std::mutex> guard(mutex_);
  return EnsureChatCache(group) ? chat_counts_[group] : 0;
}

int64_t CMessageStore::GetChatLastId(int32_t group) {
  std::lock_guard<std::mutex> guard(mutex_);
  return EnsureChatCache(group) ? chat_last_ids_[group] : 0;
}

// Reads chat rows newest first for both queries. `from` is a row offset for kPage and a message
// id, itself excluded, for kNewerThan. It does not take mutex_, so callers must not expect the
// rows to match the cached counters exactly.
int32_t CMessageStore::ChatRows(std::vector<CChatMessage>* rows, int32_t group, ChatQuery query,
                                int64_t from, int32_t limit) {
  rows->clear();
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return 0;
  CSharedLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return 0;
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) return 0;
  {
    CSqliteStatement page = connection->Prepare(query == ChatQuery::kPage ? kListChat : kNewChat);
    page.BindInt(101, group);
    if (query == ChatQuery::kPage) {
      // The two statements number their parameters differently: ?102 is the limit here and the
      // known id in the other branch.
      page.BindInt(102, ClampLimit(limit)).BindInt64(103, ClampOffset(from));
    } else {
      page.BindInt64(102, from).BindInt(103, ClampLimit(limit));
    }
    Result result;
    while ((result = page.Step()) == Result::kRow) {
      CChatMessage row;
      row.id = page.ColumnInt64(0);
      row.group_id = group;
      row.sender = page.ColumnInt(1);
      row.date = page.ColumnUnsigned(2);
      row.text = page.ColumnBytes(3);
      rows->push_back(std::move(row));
    }
    if (result == Result::kError) {
      ReportFailure(connection, "reading chat messages");
      rows->clear();
    }
  }
  // The statement has gone out of scope by now, so no read is pending at the commit.
  transaction.Commit();
  return static_cast<int32_t>(rows->size());
}

int32_t CMessageStore::ListChatMessages(std::vector<CChatMessage>* rows, int32_t group,
                                        int64_t offset, int32_t limit) {
  // Returns the group's total, not the rows delivered. Count and rows are read in separate steps,
  // so a message sent in between can be on the page without being counted.
  int32_t count = GetChatCount(group);
  ChatRows(rows, group, ChatQuery::kPage, offset, limit);
  return count;
}

int32_t CMessageStore::GetNewChatMessages(std::vector<CChatMessage>* rows, int32_t group,
                                          int64_t known_id, int32_t limit) {
  rows->clear();
  // The usual poll with nothing new ends here, from the cache once it is filled. The test is for
  // equality because the last id can also fall after a clear.
  if (known_id == GetChatLastId(group)) return 0;
  int32_t n = ChatRows(rows, group, ChatQuery::kNewerThan, known_id, limit);
  // SQLite gives a new row the largest id present plus one, so ids can start low again after a
  // clear. A caller knowing id 50 finds nothing above it when the chat now holds 1 to 3, and is
  // sent the chat from the start.
  if (n == 0 && GetChatCount(group) > 0) n = ChatRows(rows, group, ChatQuery::kNewerThan, 0, limit);
  return n;
}

// Holds mutex_ across the delete, so no send can update the cached values between the delete and
// their removal.
bool CMessageStore::ClearChat(int32_t group) {
  std::lock_guard<std::mutex> guard(mutex_);
  CSqliteConnection* connection = database_.ThreadConnection();
  if (connection == nullptr) return false;
  CExclusiveLockGuard lock(MessageDbLock());
  if (!lock.Lock(kMailStoreLockTimeoutMs)) return false;
  CSqliteStatement remove = connection->Prepare(kClearChat);
  remove.BindInt(101, group);
  if (!remove.Run()) {
    ReportFailure(connection, "clearing a chat");
    return false;
  }
  // Erased only after the delete succeeded; the next use reads both values afresh.
  chat_counts_.erase(group);
  chat_last_ids_.erase(group);
  return true;
}

// Records that the user has just polled the group, drops those silent for too long, and returns
// the version of the list. `users` is filled only when the caller's version is out of date.
int32_t CMessageStore::UpdateChatPresence(std::vector<int32_t>* users, int32_t group, int32_t user,
                                          int32_t known_version) {
  users->clear();
  uint32_t now = GetTickCount();
  std::lock_guard<std::mutex> guard(mutex_);
  // The group's entry is created by its first poll.
  Presence& presence = presence_[group];
  bool changed = presence.last_poll.count(user) == 0;
  // Stamped before the sweep below, so that a user returning after a long silence is not dropped
  // for his old time.
  presence.last_poll[user] = now;
  for (auto it = presence.last_poll.begin(); it != presence.last_poll.end();) {
    if (TickElapsed(it->second, now) > kChatPresenceTimeoutMs) {
      it = presence.last_poll.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  // One step for a poll however many came or went: a join and two timeouts together raise the
  // version by 1.
  if (changed) ++presence.version;
  // An empty list with the version the caller sent means nothing changed, not that the chat is
  // empty: known 7 and still 7 gives no users.
  if (presence.version != known_version)
    for (const auto& entry : presence.last_poll) users->push_back(entry.first);
  return presence.version;
}

}  // namespace vorn
