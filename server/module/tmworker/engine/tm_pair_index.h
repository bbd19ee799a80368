// CTMPairIndex: finds the records that may hold a sentence pair without
// walking the whole memory, for the pair rule of store_tm and upload_tm.
//
// The rule wants the first record in id order that either holds the pair
// (both sides equal) or holds the client's source sentence on its side;
// the index answers the ids whose pair, or whose side, hashes like the one
// asked for, and the caller checks those records in ascending id order
// against the rule itself. So the answer is the same as the walk's, as
// long as every record that matches is among the candidates:
//   - records added at the end (any code, imports included) carry ids
//     above the last one indexed and are indexed when the index is next
//     brought up to date;
//   - a record whose texts change in place must be noted (NoteRecord), and
//     a memory that is emptied or renumbered must be invalidated
//     (Invalidate): the memory that owns the index does both itself;
//   - removed records leave stale ids behind, which the check skips.
// As a second line of defence, an index whose memory's next id went down
// since the last update, or whose last indexed record is gone or holds
// other texts than the index knows, is rebuilt whole.
//
// A record that holds the pair holds each of its sides, so the table of
// the side asked for finds both kinds and no table of pairs is kept.
//
// Memory: per record, one slot per side that has been asked for (each side
// is indexed on first use); a slot is 5 bytes (the id and an 8-bit tag of
// the hash) in a flat table at most two thirds full, so about 8 to 10
// bytes per record and side, and no allocation per record.
//
// Owned by its CTMDatabase (CTMDatabase::pair_index), created on first use
// or built ahead by the warm-up after a load (index_warm_up.h) and handed
// over with CTMDatabase::AdoptPairIndex.
// Thread-safety: an index the memory owns is used only under the memory's
// exclusive lock; one being built ahead belongs to its builder alone.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_PAIR_INDEX_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_PAIR_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <vector>

namespace vorn {

class CIndexFileReader;
class CIndexFileWriter;
class CTMDatabase;

class CTMPairIndex {
 public:
  CTMPairIndex() = default;
  CTMPairIndex(const CTMPairIndex&) = delete;
  CTMPairIndex& operator=(const CTMPairIndex&) = delete;

  // Brings the index up to date with the memory, at most `limit` records
  // further; true when it is. REQUIRES: exclusive lock, or a hold of the
  // lock on an index that no memory owns yet.
  bool Sync(const CTMDatabase& memory, size_t limit = SIZE_MAX);

  // Makes the index hold both sides from the start, as the pairs: what a
  // build ahead wants, so that no request adds a side later.
  void IndexBothSides();

  // Indexes every record, the pairs and both sides, into an index that no
  // memory owns yet (see CTMDatabase::AdoptPairIndex), so that it can be
  // built under a shared hold while searches go on. A build in steps calls
  // IndexBothSides and then Sync with a limit under each hold instead.
  // REQUIRES: a hold of the memory's lock; this index not shared.
  void BuildAll(const CTMDatabase& memory);

  // Appends to `ids` the ids of the records whose two sides may equal the
  // pair, and those whose source (target_side false) or target side may
  // equal `side`; then sorts them ascending without repeats.
  // REQUIRES: Sync under the same hold.
  void Candidates(const CTMDatabase& memory, std::span<const uint32_t> source,
                  std::span<const uint32_t> target, bool target_side, std::vector<uint32_t>* ids);

  // The record `id` now holds these texts.
  void NoteRecord(uint32_t id, std::span<const uint32_t> source, std::span<const uint32_t> target);

  // Forgets everything; the next Sync rebuilds.
  void Invalidate();

  // True when the index holds both sides and exactly the records the
  // memory holds now, as a load of them would index them: synced to its
  // last record and next id. REQUIRES: a hold of the memory's lock under
  // which the index does not change.
  bool CurrentWith(const CTMDatabase& memory) const;

  // Writes both side tables for the index file (index_file.h): per table
  // u32 slot count, then the slots as an array of u64 (tag << 32 | id). REQUIRES: the index does
  // not change meanwhile; IndexBothSides and a Sync since.
  bool WriteTables(CIndexFileWriter* out) const;

  // Reads what WriteTables wrote into an index for `memory` as it is now,
  // for CTMDatabase::AdoptPairIndex; null when a table does not fit (a
  // size, an id above the memory's next id, a table fuller than two thirds). An
  // index with its tables damaged in range still finds every record that
  // the checks after it accept, or it is refused by the file's checksum.
  // REQUIRES: a hold of the memory's lock; the memory holds records.
  static std::unique_ptr<CTMPairIndex> ReadTables(const CTMDatabase& memory, CIndexFileReader* in);
  // The same before the memory is read, for one whose next id will be
  // `next_id` (the index file says so): the index is of no use until
  // TakeLastRecordOf names the memory's last record, once the memory is
  // known to be the one the tables were written for.
  static std::unique_ptr<CTMPairIndex> ReadTablesAhead(uint32_t next_id, CIndexFileReader* in);
  // REQUIRES: a hold of the memory's lock; the memory holds records.
  void TakeLastRecordOf(const CTMDatabase& memory);
  // The same in two steps, for tables read after the memory went on: what
  // TakeLastRecordOf takes, noted while the memory was the tables' one,
  // and taken into the tables once they are read.
  struct LastRecord {
    uint32_t id = 0;
    uint64_t hash = 0;
    uint32_t next_id = 0;
  };
  // REQUIRES: a hold of the memory's lock; the memory holds records.
  static LastRecord LastRecordOf(const CTMDatabase& memory);
  void TakeLastRecord(const LastRecord& last);
  // Steps over what WriteTables wrote, checking only that the bytes hold
  // it.
  static bool SkipTables(CIndexFileReader* in);

 private:
  // A multimap from hash to id with open addressing, probed linearly: a
  // slot holds the id (0: empty; ids start at 1) and, in an array beside
  // the ids, the hash's low byte as a tag: 5 bytes a slot where the tag of
  // 32 bits took 8, and a candidate more than the caller checks anyway in
  // about one of 256 probes. The hashes themselves are not kept, so a
  // table cannot grow: an insert that would fill it past two thirds
  // fails, and the index is built again from the records.
  class Buckets {
   public:
    // REQUIRES: an empty table.
    void Reserve(size_t count);
    // False, inserting nothing, when the table is full.
    [[nodiscard]] bool Insert(uint64_t hash, uint32_t id);
    void Collect(uint64_t hash, std::vector<uint32_t>* ids) const;
    bool Write(CIndexFileWriter* out) const;
    bool Read(uint32_t next_id, CIndexFileReader* in);
    static bool Skip(CIndexFileReader* in);

   private:
    size_t Home(uint64_t hash) const;
    size_t Next(size_t at) const;

    std::vector<uint32_t> ids_;
    std::vector<uint8_t> tags_;
    size_t size_ = 0;
  };

  void BuildSide(const CTMDatabase& memory, int side);
  void Add(uint32_t id, std::span<const uint32_t> source, std::span<const uint32_t> target);

  bool valid_ = false;
  uint32_t last_id_ = 0;    // the highest record id indexed
  uint64_t last_hash_ = 0;  // the pair hash of that record
  uint32_t next_id_ = 0;    // the memory's next id at the last Sync
  Buckets sides_[2];        // source side, target side
  bool side_built_[2] = {false, false};
};

// A pair index that the index file gives a memory once its tables are
// read (index_file.h), read by whichever thread takes it (the warm-up, or
// the first edit that wants the index when no warm-up runs), with what the
// memory was when it was promised: the tables hold exactly its records
// then, and the memory adopts them only if no record changed in place or
// went since (CTMDatabase::AdoptPairIndex).
struct PairIndexPromise {
  std::future<std::unique_ptr<CTMPairIndex>> read;  // deferred; null: not read
  uint64_t generation = 0;
  size_t journal_size = 0;
  CTMPairIndex::LastRecord last;

  // Waits for the read (which takes no lock): the tables, knowing the
  // memory's last record as promised, or null.
  std::unique_ptr<CTMPairIndex> Take();
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_PAIR_INDEX_H_
