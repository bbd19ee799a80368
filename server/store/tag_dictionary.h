// CTagDictionary: document tags (short UTF-8 texts) by id and by text, the
// number of documents that use each tag, and the tag lists that users and
// groups keep (FREQ_TAGS rows).
//
// Owned by the server object. Tags are created on first use and their texts
// never change; ids come from counter 11 and are never reused. Use counts
// live only in memory: 0 after Load, one per document once the document
// store has loaded, and kept current by the document operations. A tag that
// no document uses and no list names is deleted by PurgeUnused at start.
//
// List keys: a user id, or a group id with bit 31 set (kGroupTagListBit);
// 0x80000000 alone is the public forum's list.
//
// Thread-safety: thread-safe; one mutex guards the maps and the counter.
// Lock order: the document store's lock before this one (AddUses is called
// under it). GetTagId is called with no other store lock held; it saves the
// counter and writes a new tag's row under its own lock. Callers are attached
// threads.

#ifndef VORN_SERVER_STORE_TAG_DICTIONARY_H_
#define VORN_SERVER_STORE_TAG_DICTIONARY_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class CSystemDatabase;

constexpr uint32_t kGroupTagListBit = 0x80000000u;

class CTagDictionary {
 public:
  explicit CTagDictionary(CSystemDatabase* database) : database_(database) {}
  CTagDictionary(const CTagDictionary&) = delete;
  CTagDictionary& operator=(const CTagDictionary&) = delete;

  // Reads every tag (0 uses each) and the counter. False only when the
  // database cannot be read.
  bool Load();

  // The id of `text`, created when new (0 for an empty text, when ids are
  // used up, or when the counter or the new row cannot be saved: a tag is
  // never handed out that the next start would not know). With `count_use`,
  // one more use.
  int32_t GetTagId(std::string_view text, bool count_use);
  // The text of the tag, empty for an unknown id.
  std::string GetTagName(int32_t id);
  // The texts of the key's list in stored order, unknown ids skipped.
  int32_t GetTagNames(int32_t key, std::vector<std::string>* names);
  // Adds `delta` to the tag's uses (not below 0); the new count, or -1 for
  // an unknown id.
  int32_t AddUses(int32_t id, int32_t delta);
  // Deletes every tag with no use that no list names; the number deleted.
  int32_t PurgeUnused();

  // The key's stored list (empty when there is none); its size.
  int32_t DbGetTagList(int32_t key, std::vector<int32_t>* ids);
  // Stores the key's list; an empty list deletes an existing row.
  bool DbSetTagList(int32_t key, const std::vector<int32_t>& ids);

  // For tests: the uses of a tag, -1 when unknown.
  int32_t GetUses(int32_t id);

 private:
  struct Entry {
    int32_t id = 0;
    int32_t uses = 0;
  };
  using TextMap = std::map<std::string, Entry, std::less<>>;

  bool DbInsertTag(int32_t id, std::string_view text);
  bool DbDeleteTags(const std::vector<int32_t>& ids);
  bool DbCollectListedTags(std::set<int32_t>* ids);
  bool SaveCounter();  // REQUIRES: mutex_ held

  CSystemDatabase* const database_;
  std::mutex mutex_;
  TextMap by_text_;                             // GUARDED_BY(mutex_)
  std::map<int32_t, TextMap::iterator> by_id_;  // GUARDED_BY(mutex_)
  int32_t last_tag_id_ = 0;                     // GUARDED_BY(mutex_)
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_TAG_DICTIONARY_H_
