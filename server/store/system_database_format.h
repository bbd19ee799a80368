// The schema of database/system.dbf, an SQLite file.
//
// One table per record type, named after it, with the record's fields as
// columns in their stored order. Every table has `oid INTEGER PRIMARY KEY`:
// the record's object id, taken from the one sequence in `object_sequence`
// (so a document, its body and its comments never share an id, and an id is
// never handed out twice, also after a restart). Object ids stay below
// 2^31: the sequence refuses to pass INT32_MAX.
//
// Column forms (see server/store/sqlite/sqlite_connection.h):
//   int4 signed      INTEGER, -2^31 .. 2^31-1 (ids, states, roles, types)
//   int4 unsigned    INTEGER, 0 .. 2^32-1 (packed times, IPv4 addresses,
//                    profile values), so stamps with bit 31 set (2042 on)
//                    sort after older ones
//   wide text        TEXT holding the UTF-8 form of the UTF-16 name or note
//   bytes            BLOB NOT NULL; an empty text is a zero-length blob
//   password         BLOB: 16 bytes (all zero: the empty password; otherwise
//                    an MD5 digest set by an administrator, upgraded at the
//                    next login) or the text of an Argon2id hash
//                    ("$argon2id$v=19$m=...")
//   member pairs     BLOB of 8-byte elements: user id, role, each int32 LE
//                    (example: user 1 as role 2 is 01 00 00 00 02 00 00 00)
//   tag ids          BLOB of 4-byte elements: tag id int32 LE
//   reference        INTEGER, NULL when unused
//
// The file is marked with application_id 0x564F524E ("VORN") and
// user_version 1; a file with other marks, or with tables but no mark, is
// not opened. Unique keys are unique indexes: an insert with an existing key
// fails with a constraint error and the store operation rolls back.

#ifndef VORN_SERVER_STORE_SYSTEM_DATABASE_FORMAT_H_
#define VORN_SERVER_STORE_SYSTEM_DATABASE_FORMAT_H_

#include <cstdint>

namespace vorn {

constexpr int32_t kSystemDatabaseApplicationId = 0x564F524E;
constexpr int32_t kSystemDatabaseVersion = 1;

// Counters of CONST_VARIABLE: the last id handed out.
constexpr int32_t kUserCounterId = 1;
constexpr int32_t kGroupCounterId = 2;
constexpr int32_t kTagCounterId = 11;
constexpr int32_t kResourceCounterId = 12;

// Run once, in one write transaction, on a new file.
constexpr const char kSystemDatabaseSchema[] = R"SQL(
CREATE TABLE object_sequence(id INTEGER PRIMARY KEY CHECK (id = 1),
  last_oid INTEGER NOT NULL);
INSERT INTO object_sequence VALUES (1, 0);

CREATE TABLE CONST_VARIABLE(oid INTEGER PRIMARY KEY, id INTEGER NOT NULL,
  value INTEGER NOT NULL, text TEXT NOT NULL DEFAULT '', data INTEGER);
CREATE UNIQUE INDEX CONST_VARIABLE_id ON CONST_VARIABLE(id);

CREATE TABLE USER_INFO_RECORD(oid INTEGER PRIMARY KEY, id INTEGER NOT NULL,
  state INTEGER NOT NULL, name TEXT NOT NULL, note TEXT NOT NULL,
  password BLOB NOT NULL, dt_register INTEGER NOT NULL);
CREATE UNIQUE INDEX USER_INFO_RECORD_id ON USER_INFO_RECORD(id);

CREATE TABLE GROUP_INFO_RECORD(oid INTEGER PRIMARY KEY, id INTEGER NOT NULL,
  state INTEGER NOT NULL, rights INTEGER NOT NULL,
  group_type INTEGER NOT NULL, name TEXT NOT NULL, note TEXT NOT NULL,
  _member BLOB NOT NULL, dt_create INTEGER NOT NULL);
CREATE UNIQUE INDEX GROUP_INFO_RECORD_id ON GROUP_INFO_RECORD(id);

CREATE TABLE MESSAGE_TOPIC(oid INTEGER PRIMARY KEY,
  time_stamp INTEGER NOT NULL, state INTEGER NOT NULL,
  category INTEGER NOT NULL, user_id INTEGER NOT NULL,
  receiver_id INTEGER NOT NULL, read_count INTEGER NOT NULL,
  topic BLOB NOT NULL, short_content BLOB NOT NULL, content INTEGER);
CREATE INDEX MESSAGE_TOPIC_time_stamp ON MESSAGE_TOPIC(time_stamp);
CREATE INDEX MESSAGE_TOPIC_category ON MESSAGE_TOPIC(category);
CREATE INDEX MESSAGE_TOPIC_user_id ON MESSAGE_TOPIC(user_id);
CREATE INDEX MESSAGE_TOPIC_receiver_id ON MESSAGE_TOPIC(receiver_id);
CREATE INDEX MESSAGE_TOPIC_read_count ON MESSAGE_TOPIC(read_count);

CREATE TABLE MESSAGE_REPLAY(oid INTEGER PRIMARY KEY,
  topic_id INTEGER NOT NULL, time_stamp INTEGER NOT NULL,
  user_id INTEGER NOT NULL, short_content BLOB NOT NULL, content INTEGER);
CREATE INDEX MESSAGE_REPLAY_topic_id ON MESSAGE_REPLAY(topic_id);
CREATE INDEX MESSAGE_REPLAY_user_id ON MESSAGE_REPLAY(user_id);

CREATE TABLE USER_PROFILE_RECORD(oid INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL, key INTEGER NOT NULL, value INTEGER NOT NULL);
CREATE INDEX USER_PROFILE_RECORD_user_id ON USER_PROFILE_RECORD(user_id);
CREATE INDEX USER_PROFILE_RECORD_key ON USER_PROFILE_RECORD(key);

CREATE TABLE RESOURCE_INDEX_RECORD(oid INTEGER PRIMARY KEY,
  id INTEGER NOT NULL, type INTEGER NOT NULL);
CREATE UNIQUE INDEX RESOURCE_INDEX_RECORD_id ON RESOURCE_INDEX_RECORD(id);

CREATE TABLE RESOURCE_OWNER_RECORD(oid INTEGER PRIMARY KEY,
  id INTEGER NOT NULL, owner_id INTEGER NOT NULL,
  owner_type INTEGER NOT NULL);
CREATE INDEX RESOURCE_OWNER_RECORD_id ON RESOURCE_OWNER_RECORD(id);
CREATE INDEX RESOURCE_OWNER_RECORD_owner_id
  ON RESOURCE_OWNER_RECORD(owner_id);

CREATE TABLE TAG_RECORD(oid INTEGER PRIMARY KEY, id INTEGER NOT NULL,
  text BLOB NOT NULL);
CREATE UNIQUE INDEX TAG_RECORD_id ON TAG_RECORD(id);

CREATE TABLE TAG_ID(oid INTEGER PRIMARY KEY, id INTEGER NOT NULL);

CREATE TABLE FREQ_TAGS(oid INTEGER PRIMARY KEY, id INTEGER NOT NULL,
  tags BLOB NOT NULL);
CREATE UNIQUE INDEX FREQ_TAGS_id ON FREQ_TAGS(id);

CREATE TABLE DOCUMENT_INDEX_RECORD(oid INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL, group_id INTEGER NOT NULL,
  state INTEGER NOT NULL, tag INTEGER NOT NULL, date INTEGER NOT NULL,
  last_update INTEGER NOT NULL, _title BLOB NOT NULL,
  content_id INTEGER NOT NULL);
CREATE INDEX DOCUMENT_INDEX_RECORD_user_id
  ON DOCUMENT_INDEX_RECORD(user_id);
CREATE INDEX DOCUMENT_INDEX_RECORD_last_update
  ON DOCUMENT_INDEX_RECORD(last_update);

CREATE TABLE DOCUMENT_CONTENT_RECORD(oid INTEGER PRIMARY KEY,
  content BLOB NOT NULL);

CREATE TABLE DOCUMENT_COMMENT_RECORD(oid INTEGER PRIMARY KEY,
  document_id INTEGER NOT NULL, user_id INTEGER NOT NULL,
  date INTEGER NOT NULL, last_update INTEGER NOT NULL,
  _content BLOB NOT NULL);
CREATE INDEX DOCUMENT_COMMENT_RECORD_document_id
  ON DOCUMENT_COMMENT_RECORD(document_id);
CREATE INDEX DOCUMENT_COMMENT_RECORD_user_id
  ON DOCUMENT_COMMENT_RECORD(user_id);
CREATE INDEX DOCUMENT_COMMENT_RECORD_date ON DOCUMENT_COMMENT_RECORD(date);

PRAGMA application_id = 1448038990;
PRAGMA user_version = 1;
)SQL";

// Run at every start, on a new file and on one written by an earlier
// server alike, in one write transaction: what the pages need so that their
// cost follows the page, not the store. IF NOT EXISTS makes it a no-op on a
// file that has it all. An earlier server opening the file keeps working:
// the triggers keep the counts as it writes.
//   DOCUMENT_COMMENT_RECORD_page   the comments (replies) of one document in
//                                  page order, read from either end
//   DOCUMENT_COMMENT_COUNT         comments per document, kept by triggers;
//                                  filled from the rows once, when the table
//                                  is new (kFillCommentCounts)
constexpr const char kCommentCountTable[] = "DOCUMENT_COMMENT_COUNT";
constexpr const char kSystemDatabasePageSchema[] = R"SQL(
CREATE INDEX IF NOT EXISTS DOCUMENT_COMMENT_RECORD_page
  ON DOCUMENT_COMMENT_RECORD(document_id, date, oid);
CREATE TABLE IF NOT EXISTS DOCUMENT_COMMENT_COUNT(
  document_id INTEGER PRIMARY KEY, n INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS DOCUMENT_COMMENT_COUNT_insert
  AFTER INSERT ON DOCUMENT_COMMENT_RECORD BEGIN
  INSERT INTO DOCUMENT_COMMENT_COUNT(document_id, n) VALUES (NEW.document_id, 1)
    ON CONFLICT(document_id) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS DOCUMENT_COMMENT_COUNT_delete
  AFTER DELETE ON DOCUMENT_COMMENT_RECORD BEGIN
  UPDATE DOCUMENT_COMMENT_COUNT SET n = n - 1 WHERE document_id = OLD.document_id;
END;
CREATE TRIGGER IF NOT EXISTS DOCUMENT_COMMENT_COUNT_move
  AFTER UPDATE OF document_id ON DOCUMENT_COMMENT_RECORD BEGIN
  UPDATE DOCUMENT_COMMENT_COUNT SET n = n - 1 WHERE document_id = OLD.document_id;
  INSERT INTO DOCUMENT_COMMENT_COUNT(document_id, n) VALUES (NEW.document_id, 1)
    ON CONFLICT(document_id) DO UPDATE SET n = n + 1;
END;
)SQL";
constexpr const char kFillCommentCounts[] =
    "INSERT INTO DOCUMENT_COMMENT_COUNT(document_id, n)"
    " SELECT document_id, count(*) FROM DOCUMENT_COMMENT_RECORD GROUP BY document_id";

}  // namespace vorn

#endif  // VORN_SERVER_STORE_SYSTEM_DATABASE_FORMAT_H_
