// The index file GROUP<n>.IDX beside the group file: the word postings
// (tm_search_index.h) and the pair index (tm_pair_index.h) of every memory
// as they were for one exact group file, so that a start loads them at once
// instead of building them for a second per million records while the
// first requests wait.
//
// File layout (little-endian; arrays are a u64 element count, then the
// elements, 1, 2, 4 or 8 bytes each as the array's type):
//   offset 0   "VIDX"
//   offset 4   u32 version 10
//   offset 8   u64 fingerprint: HashContent of the group file's bytes
//   offset 16  u32 number of memories, then per memory:
//                u32 language pair key (source << 16 | target)
//                u32 record count, u32 next id (CTMDatabase::next_id)
//                u32 source dictionary size, u32 target dictionary size
//                u32 parts: bit 0 source postings, bit 1 target postings,
//                    bit 2 pair index
//                array of u32: the record ids in order, empty for 1..count
//                each part present, in that order
//                    (CTMSearchIndex::WritePostings, CTMPairIndex::WriteTables)
//   then       u64 checksum: HashContent of every byte before it; the file
//              ends there.
// Example: a group with no memory is the 28 bytes
//   56 49 44 58 0a 00 00 00  <8 bytes fingerprint>  00 00 00 00
//   <8 bytes checksum>
//
// Positions are record positions (a postings entry holds its record's
// class above the position, and the file holds a word's entries packed as
// postings_file_packing.h says, unpacked when it is read); record ids are a running worker's, as
// the journal that a save begins restores them at the next start (a load
// numbers the records 1..count, and removals leave gaps): the file is
// adopted once those ids are restored, before any other edit of the
// journal is replayed, and only when the memory's ids are the file's.
//
// Trust: a file is used only when its version, fingerprint, checksum and
// length match and every memory it names is in the set with the same
// record count, ids and dictionary sizes; every size and offset is checked
// against those before anything is adopted, so a damaged or forged file
// can only be refused, never read out of range. Parts read after the load
// (ReadIndexFileBesideLoad) give nothing before the checksum was found
// right. A file that is refused is left for the next write to replace
// (one whose parts gave nothing, for the write after the warm-up); the
// searches and stores then build what they need as they do without one.
//
// Written only from indexes of the records of the group file just loaded
// or saved (IndexFileState): after a save, those are the memory's first
// records for as long as stores only append (HoldsRecordsOf), so that the
// file is written while they go on. Through CSafeFileWriter (a new
// temporary file, flushed, renamed into place).

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_FILE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_FILE_H_

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/guarded_mapping.h"
#include "server/module/tmworker/engine/give_way.h"
#include "shared/binary_io.h"
#include "shared/content_hash.h"

namespace vorn {

class CTMDatabase;
class CTMDatabaseSet;
class CTMQueryCacheSet;

static_assert(std::endian::native == std::endian::little,
              "the index file's arrays are written as the host holds them");

constexpr uint32_t kIndexFileMagic = 0x58444956;  // "VIDX"
constexpr uint32_t kIndexFileVersion = 10;

// The parts of a memory's section.
constexpr uint32_t kIndexPartSource = 1;
constexpr uint32_t kIndexPartTarget = 2;
constexpr uint32_t kIndexPartPairs = 4;

// Where a memory's records stood when the group file was read or written:
// what its indexes must have been built at to be written for that file.
struct MemoryIndexState {
  uint64_t generation = 0;    // CTMDatabase::layout_generation()
  size_t journal_size = 0;    // CTMDatabase::changed_record_ids().size()
  uint32_t count = 0;         // records
  uint32_t next_id = 0;       // CTMDatabase::next_id()
  uint32_t source_words = 0;  // dictionary sizes
  uint32_t target_words = 0;
  bool operator==(const MemoryIndexState&) const = default;
};

// REQUIRES: a hold of the memory's lock.
MemoryIndexState CurrentIndexState(const CTMDatabase& memory);

// True when the memory's first `at.count` records are still those it held
// at `at`: the same layout, no record changed in place or gone since, only
// records appended after them. Their indexes can then be built as they
// were at `at` while stores go on. REQUIRES: a hold of the memory's lock.
bool HoldsRecordsOf(const CTMDatabase& memory, const MemoryIndexState& at);

// One group file's bytes and its memories' states at that moment.
struct IndexFileState {
  uint64_t fingerprint = 0;
  std::map<uint32_t, MemoryIndexState> memories;  // by language pair key
};

// Takes every memory's state, each under a shared hold. False when a hold
// could not be taken in time.
bool CaptureIndexFileState(uint64_t fingerprint, CTMDatabaseSet* memories, IndexFileState* state);

// Writes the file's bytes, hashing them for the checksum.
class CIndexFileWriter {
 public:
  explicit CIndexFileWriter(CSafeFileWriter* file);

  bool WriteU32(uint32_t value);
  bool WriteU64(uint64_t value);
  template <typename T>
  bool WriteArray(std::span<const T> values) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 2 || sizeof(T) == 1);
    return WriteU64(values.size()) && Write(values.data(), values.size_bytes());
  }
  // The elements alone, for an array whose count was written before.
  template <typename T>
  bool WriteBytesOf(std::span<const T> values) {
    return Write(values.data(), values.size_bytes());
  }
  // Writes the checksum and flushes. True when every write succeeded.
  bool Finish();

 private:
  bool Write(const void* data, size_t size);

  BinaryFileWriter out_;
  CContentHash hash_;
};

// Reads the file's bytes (mapped, or a copy) into their final arrays.
// Every size is checked against the bytes left before anything is
// allocated; a failure is sticky. The checksum is taken apart from the
// reads (FinishAndCheck), so that another thread can take it meanwhile.
class CIndexFileReader {
 public:
  // `bytes`: the whole file, which must outlive the reader.
  explicit CIndexFileReader(std::string_view bytes) : bytes_(bytes) {}

  bool failed() const { return failed_; }
  bool ReadU32(uint32_t* value);
  bool ReadU64(uint64_t* value);
  // Reads an array of at most `most` elements. Its bytes, copied, are
  // given back when the file is mapped (CGuardedMapping::GiveBack).
  template <typename T>
  bool ReadArray(std::vector<T>* values, uint64_t most) {
    constexpr uint64_t kGiveWayStepElements = (uint64_t{1} << 20) / sizeof(T);
    uint64_t count = 0;
    if (!ReadU64(&count) || count > most || count > (Left() / sizeof(T))) return Fail();
    // Copied straight in where the elements lie aligned: an array filled
    // with zeros first is written twice, and a start reads a few hundred
    // MiB of them.
    const char* at = bytes_.data() + position_;
    const size_t size = static_cast<size_t>(count) * sizeof(T);
    GiveWay();
    if (reinterpret_cast<uintptr_t>(at) % alignof(T) == 0) {
      const T* first = reinterpret_cast<const T*>(at);
      if (!GivingWay() || count <= kGiveWayStepElements) {
        values->assign(first, first + count);
      } else {
        // A few MiB is a few milliseconds: in steps, giving way between.
        values->clear();
        values->reserve(count);
        for (uint64_t from = 0; from < count; from += kGiveWayStepElements) {
          if (from > 0) GiveWay();
          values->insert(values->end(), first + from,
                         first + std::min(count, from + kGiveWayStepElements));
        }
      }
      position_ += size;
    } else {
      values->resize(static_cast<size_t>(count));
      if (!Read(values->data(), size)) return false;
    }
    CGuardedMapping::GiveBack(at, at + size);
    return true;
  }
  // An array of bytes as they lie in the file, without a copy: at least
  // the checksum's 8 bytes of the file follow it.
  bool ReadBytes(std::string_view* view, uint64_t most) {
    uint64_t count = 0;
    if (!ReadU64(&count) || count > most || count > Left()) return Fail();
    *view = bytes_.substr(position_, static_cast<size_t>(count));
    position_ += count;
    return true;
  }
  // Steps over an array of elements of type T without reading them;
  // `*count`, when asked for, gets its element count.
  template <typename T>
  bool SkipArray(uint64_t* count = nullptr) {
    uint64_t elements = 0;
    if (!ReadU64(&elements) || elements > (Left() / sizeof(T))) return Fail();
    if (count != nullptr) *count = elements;
    position_ += elements * sizeof(T);
    return true;
  }
  // Where the next read begins, and a reader of the same bytes that begins
  // at `position` (a part of the file read on another thread).
  uint64_t position() const { return position_; }
  CIndexFileReader At(uint64_t position) const {
    CIndexFileReader reader(bytes_);
    if (position > bytes_.size()) reader.failed_ = true;
    reader.position_ = position;
    return reader;
  }
  // Checks that the checksum follows what was read and ends the file, and
  // that it is `checksum`, the checksum of the bytes before it
  // (ChecksumOfIndexFile); taken here when not given.
  bool FinishAndCheck(std::optional<uint64_t> checksum = std::nullopt);
  // Whether what was read ends where the checksum begins, the checksum
  // itself left to another step.
  bool EndsAtChecksum() const;
  bool Fail() {
    failed_ = true;
    return false;
  }

 private:
  uint64_t Left() const {
    return bytes_.size() - position_ < 8 ? 0 : bytes_.size() - position_ - 8;
  }
  bool Read(void* data, size_t size);

  std::string_view bytes_;
  uint64_t position_ = 0;
  bool failed_ = false;
};

// The checksum of an index file's bytes: HashContent of every byte before
// its last eight (0 for a file too short to hold one).
uint64_t ChecksumOfIndexFile(std::string_view bytes);

// Whether the file's bytes are those its checksum was taken of, found by
// whichever read of a part asks first (a deferred shared future).
using IndexFileIntact = std::shared_future<bool>;

// Whether a start reads the index file's parts beside the group file's
// load: only on a worker with CPUs that the load's pass over the records
// leaves free (UsableCpuCount, RecordPassRanges). With fewer, reading
// beside the load made the load, and so the first answer, later by the
// reads' own cost, which is more than the first searches and stores cost
// on their roads without indexes; the parts are then read after the load,
// by the warm-up, while those roads answer. That read gives way as the
// warm-up's builds do (give_way.h), so that it never takes the CPU from
// the requests that its builds would not have taken it from either.
bool ReadIndexFileBesideLoad();

// The index file read on a thread of its own while the group file loads:
// its checksum and every part of it need only its own bytes (the record
// counts, ids and dictionary sizes it was written for are in it), so a
// start waits for it only as far as it takes longer than the group file.
// Adopt then checks what was read against the group file's hash and the
// memories as loaded, as below, before anything is handed over; the file
// is unmapped once read. Start, Adopt and Drop are called from one
// thread.
class CIndexFileAhead {
 public:
  CIndexFileAhead();
  ~CIndexFileAhead();  // waits for the read
  CIndexFileAhead(const CIndexFileAhead&) = delete;
  CIndexFileAhead& operator=(const CIndexFileAhead&) = delete;

  // Starts reading the index file at `path`: every part, or with
  // `parts_later` only where each part lies (ReadIndexFileBesideLoad).
  void Start(const std::string& path, bool parts_later);
  // Waits for the read and, when the file was written for the group file
  // whose bytes hash to `fingerprint` and passes every check, hands each
  // memory of the set its pair index and the search indexes of `caches`
  // their postings. Call right after the group file is read and the
  // journal's record ids restored, before its edits are replayed on top:
  // the indexes then follow the replayed edits as they follow any edit.
  // The target sides' postings may still be being read: they are promised
  // (CTMSearchIndex::PromisePostings) and not waited for here, since the
  // first requests search from the source language. With `parts_later`
  // every part is promised so (the pair index through
  // CTMDatabase::PromisePairIndex), and the file's checksum is checked by
  // the first read of a part: a file found damaged then gives nothing,
  // and what it would have given is built.
  // What was read is dropped either way. False with `*why` when nothing
  // was adopted (no file, or no Start, is not worth a reason: `*why`
  // stays empty).
  bool Adopt(uint64_t fingerprint, CTMDatabaseSet* memories, CTMQueryCacheSet* caches,
             std::string* why);
  // Waits for the read and drops what it holds.
  void Drop();
  // After an Adopt with `parts_later`: whether the file adopted was
  // intact (waits for its checksum); invalid otherwise.
  const IndexFileIntact& adopted_intact() const { return adopted_intact_; }

 private:
  struct Section;
  struct Result;
  static void ReadFile(const std::string& path, bool parts_later, Result* result);

  std::unique_ptr<Result> result_;
  std::thread thread_;
  IndexFileIntact adopted_intact_;
};

// Start and Adopt at once: reads the index file at `path` and adopts it
// as CIndexFileAhead::Adopt says. Each memory's parts are read at once on
// threads of their own and the checksum on another, so that the call
// waits for about the longest of them (the target sides' excepted).
bool LoadIndexFile(const std::string& path, uint64_t fingerprint, CTMDatabaseSet* memories,
                   CTMQueryCacheSet* caches, std::string* why);

// Writes the index file at `path` for the group file of `state`, when every
// memory of the set is still at its state there: the postings of each side
// that searches read (both sides unless the set holds the reversed pair's
// own memory) and the pair index. With `build` the postings and pair
// indexes that are not at that state are built first, of the records the
// memory held then (a background step after a save, while records are
// appended); without it the file is written only when every index is
// already current (right after the warm-up). False with `*why` when no
// file was written; `stop` ends a build early.
bool WriteIndexFile(const std::string& path, const IndexFileState& state, CTMDatabaseSet* memories,
                    CTMQueryCacheSet* caches, bool build, const std::atomic<bool>& stop,
                    std::string* why);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_FILE_H_
