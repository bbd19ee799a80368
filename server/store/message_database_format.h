// The schema of database/message.dbf, an SQLite file of mail and chat.
//
//   message      one mail: sender, receiver (user ids), date (PackedTime,
//                stored unsigned), title and text (UTF-8), state (MailState
//                bits: 1 removed by the sender, 2 removed by the receiver,
//                0x100 read); message_id is the row id, so newer mail has
//                larger ids
//   common_info  kept for files that have it; nothing reads or writes it
//   chat         one chat message of a group (0: the public chat)
//
// The script runs at every start; IF NOT EXISTS makes it create what is
// missing (an empty or new file) and change nothing in a complete one.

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
)SQL";

}  // namespace vorn

#endif  // VORN_SERVER_STORE_MESSAGE_DATABASE_FORMAT_H_
