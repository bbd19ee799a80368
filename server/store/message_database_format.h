// The schema of database/message.dbf, an SQLite file of mail and chat.
//
//   message      one mail: sender, receiver (user ids), date (PackedTime,
//                stored unsigned), title and text (UTF-8), state (MailState
//                bits: 1 removed by the sender, 2 removed by the receiver,
//                0x100 read); message_id is the row id, so newer mail has
//                larger ids
//   common_info  kept for files that have it; nothing reads or writes it
//   chat         one chat message of a group (0: the public chat)
//   mail_count   per user: mail in the inbox (state & 2 = 0), unread mail
//                (state & 258 = 0) and mail in the outbox (state & 1 = 0),
//                kept by the triggers below as rows come, change and go;
//                filled from the rows once, when the table is new
//                (kFillMailCounts), so a file of an earlier server gains it
//
// Each box has a partial index holding exactly its mail, so a page and the
// new-mail list read only what they show.
//
// The script runs at every start, in one write transaction; IF NOT EXISTS
// makes it create what is missing (an empty or new file, or one an earlier
// server wrote) and change nothing in a complete one.

#ifndef VORN_SERVER_STORE_MESSAGE_DATABASE_FORMAT_H_
#define VORN_SERVER_STORE_MESSAGE_DATABASE_FORMAT_H_

namespace vorn {

constexpr const char kMessageDatabaseSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS message(message_id INTEGER PRIMARY KEY,
  sender INTEGER NOT NULL, receiver INTEGER NOT NULL, date INTEGER NOT NULL,
  title TEXT, text TEXT, state INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS inbox_index ON message (receiver, message_id DESC);
CREATE INDEX IF NOT EXISTS outbox_index ON message (sender, message_id DESC);
CREATE TABLE IF NOT EXISTS common_info(id INTEGER PRIMARY KEY, content TEXT);
CREATE TABLE IF NOT EXISTS chat(message_id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL, sender INTEGER NOT NULL, date INTEGER NOT NULL,
  text TEXT);
CREATE INDEX IF NOT EXISTS chat_index ON chat(group_id, message_id DESC);
CREATE INDEX IF NOT EXISTS inbox_live_index ON message(receiver, message_id DESC)
  WHERE state & 2 = 0;
CREATE INDEX IF NOT EXISTS outbox_live_index ON message(sender, message_id DESC)
  WHERE state & 1 = 0;
CREATE INDEX IF NOT EXISTS new_mail_index ON message(receiver, message_id DESC)
  WHERE state & 258 = 0;
CREATE TABLE IF NOT EXISTS mail_count(user_id INTEGER PRIMARY KEY,
  inbox INTEGER NOT NULL DEFAULT 0, unread INTEGER NOT NULL DEFAULT 0,
  outbox INTEGER NOT NULL DEFAULT 0);
CREATE TRIGGER IF NOT EXISTS mail_count_insert AFTER INSERT ON message BEGIN
  INSERT OR IGNORE INTO mail_count(user_id) VALUES (NEW.receiver), (NEW.sender);
  UPDATE mail_count SET inbox = inbox + (NEW.state & 2 = 0),
    unread = unread + (NEW.state & 258 = 0) WHERE user_id = NEW.receiver;
  UPDATE mail_count SET outbox = outbox + (NEW.state & 1 = 0)
    WHERE user_id = NEW.sender;
END;
CREATE TRIGGER IF NOT EXISTS mail_count_delete AFTER DELETE ON message BEGIN
  UPDATE mail_count SET inbox = inbox - (OLD.state & 2 = 0),
    unread = unread - (OLD.state & 258 = 0) WHERE user_id = OLD.receiver;
  UPDATE mail_count SET outbox = outbox - (OLD.state & 1 = 0)
    WHERE user_id = OLD.sender;
END;
CREATE TRIGGER IF NOT EXISTS mail_count_update
  AFTER UPDATE OF state, sender, receiver ON message BEGIN
  UPDATE mail_count SET inbox = inbox - (OLD.state & 2 = 0),
    unread = unread - (OLD.state & 258 = 0) WHERE user_id = OLD.receiver;
  UPDATE mail_count SET outbox = outbox - (OLD.state & 1 = 0)
    WHERE user_id = OLD.sender;
  INSERT OR IGNORE INTO mail_count(user_id) VALUES (NEW.receiver), (NEW.sender);
  UPDATE mail_count SET inbox = inbox + (NEW.state & 2 = 0),
    unread = unread + (NEW.state & 258 = 0) WHERE user_id = NEW.receiver;
  UPDATE mail_count SET outbox = outbox + (NEW.state & 1 = 0)
    WHERE user_id = NEW.sender;
END;
)SQL";

constexpr const char kMailCountTable[] = "mail_count";
constexpr const char kFillMailCounts[] = R"SQL(
INSERT INTO mail_count(user_id, inbox, unread, outbox)
  SELECT user_id, sum(inbox), sum(unread), sum(outbox) FROM (
    SELECT receiver AS user_id, state & 2 = 0 AS inbox,
      state & 258 = 0 AS unread, 0 AS outbox FROM message
    UNION ALL
    SELECT sender, 0, 0, state & 1 = 0 FROM message)
  GROUP BY user_id;
)SQL";

}  // namespace vorn

#endif  // VORN_SERVER_STORE_MESSAGE_DATABASE_FORMAT_H_
