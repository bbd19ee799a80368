// One term base of a project group: the terms of one language pair.
//
// A source term is held only as its key, the dictionary ids of its words
// with 0 for a space (never a 0 first, never two in a row); its text is
// rebuilt from the key. The translation is held as text. Records are
// sorted by key (element-wise unsigned, a key before the longer keys it
// begins), and a record that is added or whose key changes goes after the
// records with an equal key, so the term matcher can walk a text word by
// word and stop as soon as no term begins with what it has.
//
// Locking: as for a translation memory; callers hold lock() shared to read
// and exclusively to change (kStoreLockTimeoutMs), except CountRecords.
// A term base has no cache. Owned by CTermDatabaseSet.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_H_

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/change_counter.h"
#include "server/module/tmworker/engine/dictionary_database.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/word_dictionary.h"
#include "shared/read_write_lock.h"

namespace vorn {

class BinaryFileWriter;
class BinaryReader;

struct TermRecord {
  uint32_t flags = 0;  // bit 22 confirmed; all 32 bits are stored
  uint32_t owner = 0;  // user id whose request last stored or changed it
  uint32_t stamp = 0;  // PackedTime of the last change
  uint32_t id = 0;     // 1, 2, 3 ... within the term base
  std::vector<uint32_t> key;
  std::u16string translation;
  std::u16string note;

  bool IsConfirmed() const { return (flags & kRecordConfirmed) != 0; }
};

// The key order of the records.
bool TermKeyLess(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

class CTermDatabase final : public CUserDictionaryDatabase {
 public:
  CTermDatabase();
  CTermDatabase(const CTermDatabase&) = delete;
  CTermDatabase& operator=(const CTermDatabase&) = delete;
  ~CTermDatabase();

  uint16_t source_language() const { return source_language_; }
  uint16_t target_language() const { return target_language_; }
  void SetLanguages(uint16_t source, uint16_t target) {
    source_language_ = source;
    target_language_ = target;
  }
  // The flag word as written: the bits as read, plus bit 31 while changes
  // are not covered by a completed save.
  uint32_t flags() const;
  uint32_t header_word() const { return header_word_; }
  bool IsModified() const { return changes_.IsModified(); }
  CReadWriteLock& lock() { return lock_; }

  // Tokenises the term unchanged into its key and returns the key's length,
  // or -1 when the key would hold more than kMaxSequenceIds ids or the
  // dictionary is full (the request is then refused). Adds new words.
  // REQUIRES: exclusive lock held.
  int EncodeTerm(const std::u16string& text, std::vector<uint32_t>* key);

  // The source term text of a key. REQUIRES: a hold of the lock.
  std::u16string DecodeTerm(const std::vector<uint32_t>& key) const;

  // Inserts a term after the records with an equal key; returns its id.
  // Translation and note are cut at their first NUL. REQUIRES: exclusive
  // lock held; key at most kMaxSequenceIds long.
  uint32_t AddRecord(bool confirmed, const std::u16string& translation,
                     const std::vector<uint32_t>& key, uint32_t owner, uint32_t stamp,
                     const std::u16string* note);

  // Replaces key, translation, owner, stamp and note (a null note empties
  // it). A changed key moves the record to its new place. False for an
  // index out of range. REQUIRES: exclusive lock held.
  bool UpdateRecord(size_t index, const std::vector<uint32_t>& key,
                    const std::u16string& translation, uint32_t owner, uint32_t stamp,
                    const std::u16string* note);

  // Confirms the terms of the ids, largest first; a term whose key and
  // translation equal a confirmed term's is removed instead. True when
  // anything changed. REQUIRES: exclusive lock held.
  bool ConfirmRecords(uint32_t stamp, const std::set<uint32_t>& ids);

  // Confirms the term at `index` and nothing else: its owner, stamp and
  // note stay, and an equal confirmed term does not remove it. False when
  // out of range or confirmed already. REQUIRES: exclusive lock held.
  bool ConfirmRecordAt(size_t index);

  // Removes the records at the given indices in one pass (linear in the
  // record count); out-of-range ones are skipped. True when one was
  // removed. REQUIRES: exclusive lock held.
  bool RemoveRecords(const std::vector<size_t>& indices);

  // Index of the term with this id (a scan), or -1.
  int64_t FindRecordById(uint32_t id) const;
  // Gives the records the ids `ids` (one per record in order, all
  // different) and the next new term next_id + 1: the ids a running worker
  // had, after a load numbered them 1..count. False (nothing changed) when
  // the ids do not fit. REQUIRES: exclusive lock held.
  bool RestoreRecordIds(const std::vector<uint32_t>& ids, uint32_t next_id);

  // Position of the first record whose key is not below `key`.
  size_t FindByKey(const std::vector<uint32_t>& key) const;

  // Restores key order after an import appended records unsorted; equal
  // keys may change their order. REQUIRES: exclusive lock held.
  void SortRecords();

  // Appends a record at the end without sorting (imports call SortRecords
  // afterwards); returns its id. REQUIRES: exclusive lock held.
  uint32_t AppendRecordUnsorted(bool confirmed, const std::u16string& translation,
                                const std::vector<uint32_t>& key, uint32_t owner, uint32_t stamp,
                                const std::u16string* note);

  // As CTMDatabase::CountRecords.
  void CountRecords(uint32_t owner, uint32_t* confirmed, uint32_t* unconfirmed,
                    uint32_t timeout_ms = kStoreLockTimeoutMs);

  // REQUIRES: a hold of the lock.
  size_t RecordCount() const { return records_.size(); }
  const TermRecord& Record(size_t index) const { return records_[index]; }
  const CWordDictionary& dictionary() const { return dictionary_; }
  uint32_t next_id() const { return next_id_; }

  // CDictionaryDatabase. REQUIRES: a hold of the lock.
  uint32_t GetWordId(const std::u16string& word) override;
  size_t FindTerms(const std::vector<uint32_t>& ids,
                   std::vector<const TermRecord*>* terms) override;
  bool HasTermWithPrefix(const std::vector<uint32_t>& ids) override;
  uint32_t Reserved1(uint32_t) override { return 0; }
  uint16_t Reserved2(const TermRecord*) override { return 0; }
  uint32_t Reserved3(uint32_t) override { return 0; }
  uint32_t Reserved4() override { return 257; }
  void Reserved5() override {}
  bool Reserved6(const std::vector<const TermRecord*>&) override { return false; }
  KeyRange AllKeys() override;
  KeyRange NarrowKeys(KeyRange range, size_t depth, uint32_t id) override;
  size_t TermsEndingAt(KeyRange range, size_t depth,
                       std::vector<const TermRecord*>* terms) override;

  // Appends the body, starting with its "DICT" tag. The change count
  // covered is returned in *covered for MarkSaved.
  // REQUIRES: a hold of the lock.
  bool Write(BinaryFileWriter& out, uint64_t* covered) const;
  // Reads one body starting with its "DICT" tag; the term base must be
  // new. Numbers the records 1..n in stored order.
  bool Read(BinaryReader& in);
  void MarkSaved(uint64_t covered) { changes_.MarkSaved(covered); }

 private:
  void MarkChanged() { changes_.MarkChanged(); }
  void InsertSorted(TermRecord record);
  // A record with the next id.
  TermRecord NewRecord(bool confirmed, const std::u16string& translation,
                       const std::vector<uint32_t>& key, uint32_t owner, uint32_t stamp,
                       const std::u16string* note);

  uint32_t stored_flags_ = 0;  // bit 31 kept clear; see flags()
  uint32_t header_word_ = 0;
  CReadWriteLock lock_;
  uint32_t next_id_ = 0;
  CWordDictionary dictionary_;
  std::vector<TermRecord> records_;
  uint16_t source_language_ = 0;
  uint16_t target_language_ = 0;
  CChangeCounter changes_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_H_
