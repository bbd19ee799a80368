// One translation memory of a project group: the sentence pairs of one
// language pair.
//
// Each record holds its source and target sentence as `WordId` sequences
// over the memory's own two word dictionaries:
//   bits 0-23  dictionary id (never 0 in a stored sequence)
//   bits 28-30 token class (kTokenClass* in word_dictionary.h)
//   bit 31     a space follows this word in the text
// held packed in 16-bit units (record_ids.h) and decoded by their readers.
// Records lie in ascending id order; ids are handed out in increasing order
// and renumbered 1..n on every load, so they are stable only while the
// worker runs.
//
// Locking: the store does not lock itself (except CountRecords). A caller
// holds a shared hold of Lock() to read and the exclusive lock to change,
// with kStoreLockTimeoutMs. The row cache has a mutex of its own because
// readers under a shared hold reorder it; CopyRowTexts hands out copies.
//
// Owned by CTMDatabaseSet; created empty by the set or while the group file
// is read. The stored body format is described in store_body_format.h.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/large_pages.h"
#include "server/module/tmworker/engine/change_counter.h"
#include "server/module/tmworker/engine/give_way.h"
#include "server/module/tmworker/engine/record_ids.h"
#include "server/module/tmworker/engine/row_cache.h"
#include "server/module/tmworker/engine/word_dictionary.h"
#include "shared/read_write_lock.h"

namespace vorn {

class BinaryFileWriter;
class BinaryReader;
class CTMPairIndex;
struct PairIndexPromise;

// A stored sequence counts its ids in 16 bits.
constexpr size_t kMaxSequenceIds = 65535;

constexpr uint32_t kRecordConfirmed = 0x400000;   // bit 22 of a record's flags
constexpr uint32_t kStoreModified = 0x80000000u;  // bit 31 of a store's flags

// A large-page array whose new elements are left as they are: a load
// writes every one, and writing them twice would cost a start time.
template <class T>
struct CUnfilledLargeArrayAllocator : CLargeArrayAllocator<T> {
  template <class U>
  struct rebind {
    using other = CUnfilledLargeArrayAllocator<U>;
  };
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
};

// A record's note; nearly every record has none, so an empty note takes
// no more than a null pointer.
class CRecordNote {
 public:
  CRecordNote() = default;
  CRecordNote(const CRecordNote& other) { *this = other.text(); }
  CRecordNote(CRecordNote&&) noexcept = default;
  CRecordNote& operator=(const CRecordNote& other) {
    if (this != &other) *this = other.text();
    return *this;
  }
  CRecordNote& operator=(CRecordNote&&) noexcept = default;
  CRecordNote& operator=(std::u16string text) {
    if (text.empty()) {
      text_.reset();
    } else {
      text_ = std::make_unique<std::u16string>(std::move(text));
    }
    return *this;
  }
  const std::u16string& text() const { return text_ != nullptr ? *text_ : Empty(); }
  operator const std::u16string&() const { return text(); }  // NOLINT: reads as the text
  bool operator==(const std::u16string& other) const { return text() == other; }
  bool operator==(const CRecordNote& other) const { return text() == other.text(); }
  size_t size() const { return text().size(); }
  bool empty() const { return text_ == nullptr; }

 private:
  static const std::u16string& Empty();
  std::unique_ptr<std::u16string> text_;
};

struct TMRecord {
  uint32_t flags = 0;  // bit 22 confirmed; only bits 0-23 are stored
  uint32_t stamp = 0;  // PackedTime of the last change
  uint32_t owner = 0;  // user id whose request last stored or changed it
  uint32_t id = 0;     // 1, 2, 3 ... within the memory
  CRecordIds ids;      // source ids, then target ids (record_ids.h)
  CRecordNote note;

  // A side's ids, decoded into `buffer`; valid until it decodes again.
  std::span<const uint32_t> SourceIds(CWordIdBuffer* buffer) const { return ids.Source(buffer); }
  std::span<const uint32_t> TargetIds(CWordIdBuffer* buffer) const { return ids.Target(buffer); }
  std::span<const uint32_t> SideIds(bool target, CWordIdBuffer* buffer) const {
    return target ? ids.Target(buffer) : ids.Source(buffer);
  }
  bool HasBothSides() const { return ids.has_source() && ids.has_target(); }
  bool IsConfirmed() const { return (flags & kRecordConfirmed) != 0; }
};

class CTMDatabase {
 public:
  CTMDatabase();
  CTMDatabase(const CTMDatabase&) = delete;
  CTMDatabase& operator=(const CTMDatabase&) = delete;
  ~CTMDatabase();

  uint16_t source_language() const { return source_language_; }
  uint16_t target_language() const { return target_language_; }
  void SetLanguages(uint16_t source, uint16_t target) {
    source_language_ = source;
    target_language_ = target;
  }

  // The flag word as it is written: the bits as read, plus bit 31 while
  // the memory has changes that no completed save has covered.
  uint32_t flags() const;
  uint32_t header_word() const { return header_word_; }
  bool IsModified() const { return changes_.IsModified(); }

  // Stamp of the last change to the records; the query caches compare it.
  // Safe from any thread.
  uint32_t last_change_stamp() const { return last_change_stamp_.load(); }
  void SetLastChangeStamp(uint32_t stamp) { last_change_stamp_.store(stamp); }

  CReadWriteLock& lock() { return lock_; }

  // Turns the texts into id sequences, adding new words to the
  // dictionaries. A null text leaves its sequence empty. False when a
  // sequence would hold more than kMaxSequenceIds ids or a dictionary is
  // full; the request is then refused, so no save can write a body that
  // cannot be read back. REQUIRES: exclusive lock held.
  bool EncodeSentencePair(const std::u16string* source, const std::u16string* target,
                          std::vector<uint32_t>* source_ids, std::vector<uint32_t>* target_ids);

  // Appends a record and returns its id. The note is cut at its first NUL
  // (the stored body ends notes with one). REQUIRES: exclusive lock held;
  // both sequences at most kMaxSequenceIds long.
  uint32_t AddRecord(uint32_t stamp, uint32_t owner, bool confirmed,
                     const std::vector<uint32_t>& source_ids,
                     const std::vector<uint32_t>& target_ids, const std::u16string* note);

  // Replaces what differs; a null note keeps the note. When nothing
  // differs the stamps stay. False for an index out of range.
  // REQUIRES: exclusive lock held.
  bool UpdateRecord(size_t index, uint32_t stamp, uint32_t owner, bool confirmed,
                    const std::vector<uint32_t>& source_ids,
                    const std::vector<uint32_t>& target_ids, const std::u16string* note);

  // Confirms the records of the ids, largest id first. A record whose two
  // sequences equal those of a record already confirmed is removed instead.
  // True when anything changed. REQUIRES: exclusive lock held.
  bool ConfirmRecords(uint32_t stamp, const std::set<uint32_t>& ids);

  // Removes the records at the ascending indices (out-of-range ones are
  // skipped). `bulk` removes them in one pass and empties the whole row
  // cache. False only for an empty list. REQUIRES: exclusive lock held.
  bool RemoveRecords(uint32_t stamp, const std::vector<size_t>& indices, bool bulk);

  // REQUIRES: exclusive lock held.
  bool EraseRecord(size_t index);

  // Room for `count` records in all, so that a large import grows the
  // record table once. REQUIRES: exclusive lock held.
  void ReserveRecords(size_t count) { records_.reserve(count); }

  // Empties the memory and starts ids again at 1; marks it modified.
  // REQUIRES: exclusive lock held.
  void RemoveAll();

  // Empties records, dictionaries and row cache; flags and stamps stay.
  void Clear();

  // Index of the record with this id, or -1. REQUIRES: a hold of the lock.
  int64_t FindRecordById(uint32_t id) const;
  bool SetRecordId(size_t index, uint32_t id);
  // Gives the records the ids `ids` (ascending, one per record in order)
  // and the next new record next_id + 1: the ids a running worker had,
  // after a load numbered them 1..count. False (nothing changed) when the
  // ids do not fit. REQUIRES: exclusive lock held.
  bool RestoreRecordIds(const std::vector<uint32_t>& ids, uint32_t next_id);

  // Counts confirmed and unconfirmed records (of `owner` only when it is
  // not 0). Takes a shared hold itself for at most `timeout_ms`; when that
  // times out both counts are 0.
  void CountRecords(uint32_t owner, uint32_t* confirmed, uint32_t* unconfirmed,
                    uint32_t timeout_ms = kStoreLockTimeoutMs);

  // REQUIRES: a hold of the lock, for the readers below.
  size_t RecordCount() const { return records_.size(); }
  const TMRecord& Record(size_t index) const { return records_[index]; }
  uint32_t next_id() const { return next_id_; }
  // Moves the memory that holds the records' ids onto large pages
  // (platform/large_pages.h), contents unchanged, when the memory holds at
  // least kLargePagesMinRecords records: a search checks thousands of
  // records' ids at random, and on small pages most such reads would first
  // walk the page tables (the entries themselves are allocated on large
  // pages). A load's ids lie in one block on large pages already; this is
  // for the blocks of records added one by one, while they lie packed one
  // after the other: later, the space freed between them would become
  // resident with them. REQUIRES: a hold of the lock, or the memory not yet
  // shared.
  static constexpr size_t kLargePagesMinRecords = 65536;  // records
  void BackIdsWithLargePages() const;
  // Gives back the pages of a load's block of ids that no record's ids lie
  // on: the load gives each range of records room for its ids in their
  // longest form, and the large page at the end of each range's ids would
  // keep the room after them resident (about 7 MiB at a million records).
  // REQUIRES: a hold of the lock.
  void ReturnUnusedIdRoom() const;
  const CWordDictionary& source_dictionary() const { return source_dict_; }
  const CWordDictionary& target_dictionary() const { return target_dict_; }

  // Decoded texts; false (and an empty text) for an index out of range.
  bool GetSourceText(size_t index, std::u16string* text) const;
  bool GetTargetText(size_t index, std::u16string* text) const;
  // The text of any id sequence of one side, given that side's dictionary.
  std::u16string DecodeIds(std::span<const uint32_t> ids, const CWordDictionary& dict) const;
  // The same, into `text` (emptied first; its storage is reused).
  void DecodeIdsInto(std::span<const uint32_t> ids, const CWordDictionary& dict,
                     std::u16string* text) const;

  // Asks the processor ahead for the words CopyRowTexts will decode for
  // these records (indexes out of range are passed over): an answer's rows
  // then wait for their scattered words together instead of one by one.
  // REQUIRES: a hold of the lock.
  void PrefetchRowTexts(std::span<const uint32_t> indexes) const;

  // Both texts through the row cache, copied out. False for an index out
  // of range. REQUIRES: a hold of the lock; safe for concurrent readers.
  bool CopyRowTexts(size_t index, std::u16string* source, std::u16string* target);

  // The index the pair rule of the edits finds records with (see
  // tm_pair_index.h), created on first use. The memory keeps it current
  // through its own changes: a record whose texts change is noted in it,
  // and emptying or renumbering the memory drops it; records appended
  // since are brought in by CTMPairIndex::Sync. REQUIRES: exclusive lock.
  CTMPairIndex& pair_index();

  // Takes `index` (built by CTMPairIndex::BuildAll under a hold that saw
  // `generation` and `journal_size` as layout_generation() and
  // changed_record_ids().size()) as the pair index, when the memory has
  // none and no record changed in place or went since: an index built
  // before such a change would miss it. Records appended since are taken
  // by the next Sync. True when it was taken. REQUIRES: exclusive lock.
  bool AdoptPairIndex(std::unique_ptr<CTMPairIndex> index, uint64_t generation,
                      size_t journal_size);
  // Holds a pair index the index file promised, for the warm-up to take
  // and adopt once read (or for pair_index(), when no warm-up took it).
  // Any thread.
  void PromisePairIndex(std::unique_ptr<PairIndexPromise> promise);
  std::unique_ptr<PairIndexPromise> TakePairIndexPromise();
  bool has_pair_index() const { return pair_index_ != nullptr; }
  // The pair index if the memory has one, for reading under a hold.
  const CTMPairIndex* held_pair_index() const { return pair_index_.get(); }

  // Set while a pair index is being built ahead for the memory (the
  // warm-up after a load): until it is handed over, the edits walk every
  // record rather than build their own index, which would keep them
  // waiting far longer. Any thread.
  void SetPairIndexExpected(bool expected) { pair_index_expected_.store(expected); }
  bool pair_index_expected() const { return pair_index_expected_.load(); }
  // Marks, for its scope, a search that waits under its hold for a read of
  // the index file's parts that the warm-up makes (CTMSearchIndex::Get):
  // while one does, that read gives way to no writer
  // (GiveWayBehindWriters), since the writers wait behind that hold. Any
  // thread.
  class AwaitingRead {
   public:
    explicit AwaitingRead(const CTMDatabase& memory) : memory_(memory) {
      memory_.read_awaited_.fetch_add(1);
    }
    ~AwaitingRead() { memory_.read_awaited_.fetch_sub(1); }
    AwaitingRead(const AwaitingRead&) = delete;
    AwaitingRead& operator=(const AwaitingRead&) = delete;

   private:
    const CTMDatabase& memory_;
  };
  bool read_awaited() const { return read_awaited_.load() > 0; }

  // What the word postings of the searches (tm_search_index.h) follow the
  // edits with. changed_record_ids() lists, in order, the ids of records
  // whose word ids changed or that were removed since the current layout
  // began; appended records are not listed (their ids lie above every id
  // the layout had). A new layout begins, with a generation number never
  // used before in the process and an empty list, when the memory is
  // emptied or renumbered, or when the list grows past its cap (postings
  // are then rebuilt rather than patched). REQUIRES: a hold of the lock.
  uint64_t layout_generation() const { return layout_generation_; }
  const std::vector<uint32_t>& changed_record_ids() const { return changed_ids_; }

  // Appends the "VTTM" body. Returns the change count that the body
  // covers in *covered; MarkSaved(covered) once the file holding it is
  // safely in place. REQUIRES: a hold of the lock.
  bool Write(BinaryFileWriter& out, uint64_t* covered) const;

  // Reads one "VTTM" body at the reader's position; the memory must be new. Renumbers the
  // records 1..n. Returns false on a wrong tag or version or a body that
  // runs past the end; the memory is then to be discarded.
  bool Read(BinaryReader& in);

  // Records that a save covering `covered` changes has been completed.
  void MarkSaved(uint64_t covered) { changes_.MarkSaved(covered); }

 private:
  void MarkChanged() { changes_.MarkChanged(); }
  void NoteChangedRecord(uint32_t id);
  void BeginLayout();
  void EmptyRowOf(size_t index);
  void EmptyRowsFrom(size_t index);
  void EmptyAllRows();
  uint32_t header_word_ = 0;
  uint32_t stored_flags_ = 0;  // the bits as read, bit 31 kept clear
  uint16_t source_language_ = 0;
  uint16_t target_language_ = 0;

  // Keyed by position and record id: a record appended at a position freed
  // by a removal is not taken for the one that lay there.
  CRowCache rows_;

  CWordDictionary source_dict_;
  CWordDictionary target_dict_;
  // On large pages, as BackIdsWithLargePages says for the ids.
  std::vector<TMRecord, CLargeArrayAllocator<TMRecord>> records_;
  // The ids of the records the last load read (the records borrow their
  // places), the records of each of its ranges one after the other from
  // kMaxUnitsPerId times the range's first id on; on large pages like the
  // records.
  std::vector<uint16_t, CUnfilledLargeArrayAllocator<uint16_t>> loaded_ids_;
  CReadWriteLock lock_;
  // CountRecords' counts over every owner and the change count they were
  // taken at: tm_list asks for them at every start and after each edit,
  // and a count over a million records takes tens of milliseconds. Taken
  // by the load, which reads every record anyway, and by a count after a
  // change; every change of a record counts in changes_.
  struct RecordCounts {
    bool valid = false;
    uint64_t at_change = 0;
    size_t records = 0;
    uint32_t confirmed = 0;
  };
  std::mutex counted_mutex_;
  RecordCounts counted_;  // guarded by counted_mutex_
  uint32_t next_id_ = 0;
  std::atomic<uint32_t> last_change_stamp_{0};
  CChangeCounter changes_;
  std::unique_ptr<CTMPairIndex> pair_index_;  // GUARDED_BY(lock_), exclusive
  std::atomic<bool> pair_index_expected_{false};
  mutable std::atomic<int> read_awaited_{0};        // see AwaitingRead
  std::mutex pair_promise_mutex_;                   // guards pair_promise_
  std::unique_ptr<PairIndexPromise> pair_promise_;  // see PromisePairIndex
  uint64_t layout_generation_ = 0;                  // GUARDED_BY(lock_)
  std::vector<uint32_t> changed_ids_;               // GUARDED_BY(lock_)
};

// Waits while a writer holds the memory's lock or waits for it, then goes
// on holding nothing: how a read made in the background gives way
// (give_way.h) to the requests' edits, as the warm-up's builds do by
// taking each of their holds behind waiting writers. Not while a search
// waits for such a read (read_awaited), nor longer than an edit waits for
// a hold.
void GiveWayBehindWriters(CTMDatabase& memory);

// Makes the calling thread give way behind `memory`'s writers for the
// scope of what it returns: how the warm-up reads the index file's parts
// of that memory.
[[nodiscard]] CGivingWay GivingWayBehindWriters(CTMDatabase& memory);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_H_
