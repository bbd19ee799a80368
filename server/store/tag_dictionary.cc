/*
 * Keeps the tags in memory as two linked maps: by_text_ owns each text with its id and use count,
 * and by_id_ holds iterators into by_text_, so a tag must leave both together. Load fills the maps
 * and the id counter; after that GetTagId answers from memory and goes to the database only for a
 * new text. Tag lists are not cached but read from FREQ_TAGS on each request. Use counts are not
 * stored, so PurgeUnused may run only after Load and after the documents' uses have been added.
 */
#include "server/store/tag_dictionary.h"

#include <climits>

#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"
#include "server/store/system_database.h"
#include "server/store/system_database_format.h"

namespace vorn {

using Result = CSqliteStatement::Result;

bool CTagDictionary::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  by_text_.clear();
  by_id_.clear();
  last_tag_id_ = 0;
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "loading the tags");
    return false;
  }
  {
    CSqliteStatement rows = connection->Prepare("SELECT id, text FROM TAG_RECORD ORDER BY oid");
    Result result;
    while ((result = rows.Step()) == Result::kRow) {
      std::string text = rows.ColumnBytes(1);
      if (text.empty()) continue;
      // A later record with the same text replaces the earlier one.
      by_text_[text] = Entry{rows.ColumnInt(0), 0};
    }
    if (result == Result::kError) {
      database_->ReportFailure(connection, "loading the tags");
      return false;
    }
  }
  // Read in the same transaction as the rows, so counter and tags belong to one state of the file.
  // Without a counter row last_tag_id_ stays 0 and the first new tag gets id 1.
  GetConstVariable(connection, kTagCounterId, &last_tag_id_);
  transaction.Commit();
  // by_id_ is built only now because a repeated text overwrites its Entry above. With rows (3,
  // "a") and (7, "a") only id 7 is indexed; filling by_id_ inside the loop would leave id 3
  // pointing at the entry of 7.
  for (auto it = by_text_.begin(); it != by_text_.end(); ++it) by_id_[it->second.id] = it;
  return true;
}

int32_t CTagDictionary::GetTagId(std::string_view text, bool count_use) {
  if (text.empty()) return 0;
  // Held from the lookup through the database writes, so two threads asking for the same new text
  // cannot both create it.
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = by_text_.find(text);
  if (found != by_text_.end()) {
    if (count_use) ++found->second.uses;
    return found->second.id;
  }
  // Keeps the increment below from overflowing: INT32_MAX itself can still be handed out, and the
  // call for a new text after that returns 0.
  if (last_tag_id_ < 0 || last_tag_id_ >= INT32_MAX) return 0;
  // The counter is saved before the row and both under the lock: a row whose
  // id the stored counter does not cover would be handed out again after a
  // restart, and documents of the old tag would show the new text. A failed
  // step leaves the id unused (the counter in memory stays ahead, so it is
  // never given to another text in this run either).
  int32_t id = ++last_tag_id_;
  // The maps change only after both writes succeed. If the insert of id 42 fails, the text stays
  // unknown and the next call for it tries again with 43.
  if (!SaveCounter() || !DbInsertTag(id, text)) return 0;
  auto added = by_text_.emplace(std::string(text), Entry{id, count_use ? 1 : 0});
  // Iterators of a std::map survive later inserts and the erasing of other elements, so this one
  // stays valid until its own tag is erased.
  by_id_[id] = added.first;
  return id;
}

std::string CTagDictionary::GetTagName(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = by_id_.find(id);
  return found == by_id_.end() ? std::string() : found->second->first;
}

int32_t CTagDictionary::GetTagNames(int32_t key, std::vector<std::string>* names) {
  names->clear();
  std::vector<int32_t> ids;
  // The list is read before the lock is taken, so other threads are not held up by the query. A
  // tag that disappears in between is skipped like an unknown id.
  DbGetTagList(key, &ids);
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t id : ids) {
    auto found = by_id_.find(id);
    if (found != by_id_.end()) names->push_back(found->second->first);
  }
  return static_cast<int32_t>(names->size());
}

int32_t CTagDictionary::AddUses(int32_t id, int32_t delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = by_id_.find(id);
  if (found == by_id_.end()) return -1;
  // The sum is formed in 64 bits so that it cannot overflow before it is clamped: 2 uses with
  // delta -5 give -3, stored as 0.
  int64_t uses = int64_t{found->second->second.uses} + delta;
  found->second->second.uses =
      static_cast<int32_t>(uses < 0 ? 0 : (uses > INT32_MAX ? INT32_MAX : uses));
  return found->second->second.uses;
}

int32_t CTagDictionary::GetUses(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = by_id_.find(id);
  return found == by_id_.end() ? -1 : found->second->second.uses;
}

int32_t CTagDictionary::PurgeUnused() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<int32_t> listed;
  if (!DbCollectListedTags(&listed)) return 0;  // keep all when unsure
  for (int32_t id : listed) {
    auto found = by_id_.find(id);
    // A listed tag without document uses gets one use, which spares it in the sweep below. With
    // listed ids 4 (0 uses) and 9 (3 uses), 4 becomes 1 and 9 stays 3.
    if (found != by_id_.end() && found->second->second.uses == 0) found->second->second.uses = 1;
  }
  std::vector<int32_t> unused;
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    if (it->second->second.uses != 0) {
      ++it;
      continue;
    }
    unused.push_back(it->first);
    // The text goes first because the iterator to it is stored in the by_id_ element that the next
    // line destroys.
    by_text_.erase(it->second);
    it = by_id_.erase(it);
  }
  DbDeleteTags(unused);
  return static_cast<int32_t>(unused.size());
}

int32_t CTagDictionary::DbGetTagList(int32_t key, std::vector<int32_t>* ids) {
  ids->clear();
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "reading a tag list");
    return 0;
  }
  {
    CSqliteStatement read = connection->Prepare("SELECT tags FROM FREQ_TAGS WHERE id = ?1");
    read.BindInt(1, key);
    // The id is unique in FREQ_TAGS, so one step is enough. No row or a failed step leaves the
    // list empty. The blob 05 00 00 00 09 00 00 00 gives the ids 5 and 9.
    if (read.Step() == Result::kRow) *ids = DecodeIdArray(read.ColumnBytes(0));
  }
  transaction.Commit();
  return static_cast<int32_t>(ids->size());
}

bool CTagDictionary::DbSetTagList(int32_t key, const std::vector<int32_t>& ids) {
  return RunWriteTransaction(database_, "writing a tag list", [&](CSqliteConnection* c) {
    // Kept outside the block so that the result outlives the reading statement, which is gone
    // before the same row is changed.
    Result found;
    {
      CSqliteStatement read = c->Prepare("SELECT 1 FROM FREQ_TAGS WHERE id = ?1");
      read.BindInt(1, key);
      found = read.Step();
    }
    if (found == Result::kError) return false;
    if (found == Result::kRow && ids.empty()) {
      CSqliteStatement remove = c->Prepare("DELETE FROM FREQ_TAGS WHERE id = ?1");
      remove.BindInt(1, key);
      return remove.Run();
    }
    if (found == Result::kRow) {
      CSqliteStatement update = c->Prepare("UPDATE FREQ_TAGS SET tags = ?2 WHERE id = ?1");
      update.BindInt(1, key).BindBytes(2, EncodeIdArray(ids));
      return update.Run();
    }
    int32_t oid = NextObjectId(c);
    CSqliteStatement insert =
        c->Prepare("INSERT INTO FREQ_TAGS (oid, id, tags) VALUES (?1, ?2, ?3)");
    insert.BindInt(1, oid).BindInt(2, key).BindBytes(3, EncodeIdArray(ids));
    // An oid of 0 means that no object id could be had. Returning false then skips the insert and
    // rolls the whole transaction back.
    return oid != 0 && insert.Run();
  });
}

// Runs in a transaction separate from the one that saved the counter, so a failure here does not
// take the counter back.
bool CTagDictionary::DbInsertTag(int32_t id, std::string_view text) {
  return RunWriteTransaction(database_, "inserting a tag", [&](CSqliteConnection* c) {
    int32_t oid = NextObjectId(c);
    CSqliteStatement insert =
        c->Prepare("INSERT INTO TAG_RECORD (oid, id, text) VALUES (?1, ?2, ?3)");
    insert.BindInt(1, oid).BindInt(2, id).BindBytes(3, text);
    return oid != 0 && insert.Run();
  });
}

bool CTagDictionary::DbDeleteTags(const std::vector<int32_t>& ids) {
  if (ids.empty()) return true;
  // One transaction covers all ids: a single failed delete restores the rows already removed.
  return RunWriteTransaction(database_, "deleting tags", [&](CSqliteConnection* c) {
    for (int32_t id : ids) {
      CSqliteStatement remove = c->Prepare("DELETE FROM TAG_RECORD WHERE id = ?1");
      remove.BindInt(1, id);
      if (!remove.Run()) return false;
    }
    return true;
  });
}

bool CTagDictionary::DbCollectListedTags(std::set<int32_t>* ids) {
  ids->clear();
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "reading the tag lists");
    return false;
  }
  CSqliteStatement rows = connection->Prepare("SELECT tags FROM FREQ_TAGS");
  Result result;
  while ((result = rows.Step()) == Result::kRow)
    for (int32_t id : DecodeIdArray(rows.ColumnBytes(0))) ids->insert(id);
  // An error part way leaves only some ids in the set. Returning false keeps PurgeUnused from
  // taking the unread lists' tags for unlisted ones.
  if (result == Result::kError) {
    database_->ReportFailure(connection, "reading the tag lists");
    return false;
  }
  return transaction.Commit();
}

bool CTagDictionary::SaveCounter() {
  // SetConstVariable opens its own transaction, so this must be called outside any other on the
  // thread, and after last_tag_id_ was raised.
  return SetConstVariable(database_, kTagCounterId, last_tag_id_);
}

}  // namespace vorn
