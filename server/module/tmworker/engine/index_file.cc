#include "server/module/tmworker/engine/index_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "server/module/tmworker/engine/index_warm_up.h"
#include "server/module/tmworker/engine/parallel_ranges.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/store_statistics.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/engine/tm_pair_index.h"
#include "server/module/tmworker/engine/tm_search_index.h"
#include "shared/read_write_lock.h"

namespace vorn {
namespace {

// Pieces a large array is handed to the file in, so that the writer never
// gathers a copy of the whole array.
constexpr size_t kWritePieceBytes = 64 * 1024;

// More memories than a group can hold pairs of languages: a damaged count.
constexpr uint32_t kMostMemories = 1 << 16;

// The search indexes a memory's postings go to: its own pair's, and the
// reversed pair's unless the set holds a memory of that pair itself (the
// warm-up prepares the same sides).
struct MemorySides {
  CTMSearchIndex* forward = nullptr;
  CTMSearchIndex* reversed = nullptr;
};

MemorySides SidesOf(uint32_t key, const std::vector<std::pair<uint32_t, CTMDatabase*>>& stores,
                    CTMQueryCacheSet* caches) {
  const uint16_t source = static_cast<uint16_t>(key >> 16);
  const uint16_t target = static_cast<uint16_t>(key & 0xFFFF);
  MemorySides sides;
  sides.forward = &caches->GetSearchIndex(source, target);
  const uint32_t reverse_key = LanguagePairKey(target, source);
  const bool held = std::any_of(stores.begin(), stores.end(), [reverse_key](const auto& store) {
    return store.first == reverse_key;
  });
  if (!held && reverse_key != key) sides.reversed = &caches->GetSearchIndex(target, source);
  return sides;
}

CTMDatabase* FindStore(const std::vector<std::pair<uint32_t, CTMDatabase*>>& stores, uint32_t key) {
  for (const auto& [other, store] : stores) {
    if (other == key) return store;
  }
  return nullptr;
}

// The ids of the memory's first `count` records, or none when they are
// 1..count (as a load numbers them). REQUIRES: a hold of the memory's lock.
std::vector<uint32_t> IdsUnlessNumbered(const CTMDatabase& memory, size_t count) {
  // Ascending and at least 1, the ids are 1..count when the last is count.
  if (count == 0 || memory.Record(count - 1).id == count) return {};
  std::vector<uint32_t> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = memory.Record(i).id;
  return ids;
}

// True when the memory's ids are `ids` (none: 1..count). REQUIRES: a hold.
bool SameIds(const CTMDatabase& memory, const std::vector<uint32_t>& ids) {
  const size_t count = memory.RecordCount();
  if (ids.empty()) return count == 0 || memory.Record(count - 1).id == count;
  if (ids.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (memory.Record(i).id != ids[i]) return false;
  }
  return true;
}

}  // namespace

MemoryIndexState CurrentIndexState(const CTMDatabase& memory) {
  MemoryIndexState state;
  state.generation = memory.layout_generation();
  state.journal_size = memory.changed_record_ids().size();
  state.count = static_cast<uint32_t>(memory.RecordCount());
  state.next_id = memory.next_id();
  state.source_words = memory.source_dictionary().Size();
  state.target_words = memory.target_dictionary().Size();
  return state;
}

bool HoldsRecordsOf(const CTMDatabase& memory, const MemoryIndexState& at) {
  // Appended records take ids above every id before them.
  return memory.layout_generation() == at.generation &&
         memory.changed_record_ids().size() == at.journal_size &&
         memory.RecordCount() >= at.count && memory.next_id() >= at.next_id &&
         memory.source_dictionary().Size() >= at.source_words &&
         memory.target_dictionary().Size() >= at.target_words &&
         (at.count == 0 || memory.Record(at.count - 1).id <= at.next_id) &&
         (memory.RecordCount() == at.count || memory.Record(at.count).id > at.next_id);
}

bool CaptureIndexFileState(uint64_t fingerprint, CTMDatabaseSet* memories, IndexFileState* state) {
  state->fingerprint = fingerprint;
  state->memories.clear();
  for (const auto& [key, memory] : memories->List()) {
    CSharedLockGuard guard(memory->lock());
    if (!guard.Lock(kStoreLockTimeoutMs)) return false;
    state->memories[key] = CurrentIndexState(*memory);
  }
  return true;
}

CIndexFileWriter::CIndexFileWriter(CSafeFileWriter* file) : out_(file) {}

bool CIndexFileWriter::Write(const void* data, size_t size) {
  hash_.Update(data, size);
  const auto* bytes = static_cast<const char*>(data);
  for (size_t at = 0; at < size; at += kWritePieceBytes) {
    if (!out_.WriteBytes(bytes + at, std::min(kWritePieceBytes, size - at))) return false;
  }
  return !out_.failed();
}

bool CIndexFileWriter::WriteU32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Write(bytes, sizeof(bytes));
}

bool CIndexFileWriter::WriteU64(uint64_t value) {
  return WriteU32(static_cast<uint32_t>(value)) && WriteU32(static_cast<uint32_t>(value >> 32));
}

bool CIndexFileWriter::Finish() {
  const uint64_t checksum = hash_.Finish();
  return WriteU64(checksum) && out_.Flush();
}

bool CIndexFileReader::Read(void* data, size_t size) {
  if (failed_) return false;
  if (size > bytes_.size() - position_) return Fail();
  if (size > 0) std::memcpy(data, bytes_.data() + position_, size);
  position_ += size;
  return true;
}

bool CIndexFileReader::ReadU32(uint32_t* value) {
  uint8_t bytes[4];
  if (!Read(bytes, sizeof(bytes))) return false;
  *value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
  return true;
}

bool CIndexFileReader::ReadU64(uint64_t* value) {
  uint32_t low = 0;
  uint32_t high = 0;
  if (!ReadU32(&low) || !ReadU32(&high)) return false;
  *value = uint64_t{high} << 32 | low;
  return true;
}

uint64_t ChecksumOfIndexFile(std::string_view bytes) {
  return bytes.size() < 8 ? 0 : HashContent(bytes.substr(0, bytes.size() - 8));
}

bool CIndexFileReader::EndsAtChecksum() const { return !failed_ && position_ + 8 == bytes_.size(); }

bool ReadIndexFileBesideLoad() {
  return UsableCpuCount() > static_cast<int>(RecordPassRanges(SIZE_MAX));
}

bool CIndexFileReader::FinishAndCheck(std::optional<uint64_t> checksum) {
  if (failed_ || position_ + 8 != bytes_.size()) return Fail();
  const uint64_t expected = checksum ? *checksum : ChecksumOfIndexFile(bytes_);
  uint64_t written = 0;
  return ReadU64(&written) && written == expected ? true : Fail();
}

// One memory's section as the file holds it, read before the memory is.
struct CIndexFileAhead::Section {
  uint32_t key = 0;
  uint32_t records = 0;
  uint32_t next_id = 0;
  uint32_t source_words = 0;
  uint32_t target_words = 0;
  uint32_t parts = 0;
  std::vector<uint32_t> ids;  // none: 1..records
  std::shared_ptr<CTMSearchIndex::Postings> forward;
  std::shared_future<std::shared_ptr<CTMSearchIndex::Postings>> reversed;  // read when wanted
  std::unique_ptr<CTMPairIndex> pairs;
  // The source side and the pair index when the parts are read after the
  // load (ReadIndexFileBesideLoad): read when wanted, as the target side.
  std::shared_future<std::shared_ptr<CTMSearchIndex::Postings>> forward_later;
  std::future<std::unique_ptr<CTMPairIndex>> pairs_later;
};

struct CIndexFileAhead::Result {
  bool header_read = false;  // magic and version right, fingerprint known
  bool read = false;         // every section read, the checksum right (or
                             // left to `intact`)
  std::string why;           // why not, when not ("" for no file)
  uint64_t written_for = 0;
  uint32_t count = 0;
  std::vector<Section> sections;
  IndexFileIntact intact;  // when the checksum is left to the parts' reads
};

namespace {

// Whether the file's bytes are those its checksum was taken of, found by
// the first read of a part that asks (the others wait for it). It gives
// way as that read does (give_way.h): no thread that holds what a warm-up
// gives way behind may wait for it (CTMDatabase::pair_index).
IndexFileIntact CheckLater(std::shared_ptr<const CGuardedMapping> file) {
  auto check = [file] {
    const std::string_view bytes = file->bytes();
    if (bytes.size() < 8) return false;
    uint64_t written = 0;
    std::memcpy(&written, bytes.data() + bytes.size() - 8, sizeof(written));
    return HashContentOfMappedFile(*file, bytes.size() - 8, GiveWay) == written &&
           !file->cut_short();
  };
  return std::async(std::launch::deferred, std::move(check)).share();
}

// A side's postings of a section, read by the first thread that wants
// them (the warm-up's, or a search when no warm-up is on its way): null
// when the file's checksum is wrong (`intact`, when the file's read left
// it to the parts), or they do not read, end anywhere but at `end`, or the
// file was cut short. The mapping stays open until then.
std::shared_future<std::shared_ptr<CTMSearchIndex::Postings>> ReadSideLater(
    std::shared_ptr<const CGuardedMapping> file, CIndexFileReader part, uint64_t end,
    uint32_t records, uint32_t words, std::vector<uint32_t> ids, bool reversed,
    IndexFileIntact intact) {
  auto read = [file, part, end, records, words, ids, reversed, intact]() mutable {
    const uint64_t begin = part.position();
    std::shared_ptr<CTMSearchIndex::Postings> postings;
    if (!intact.valid() || intact.get()) {
      try {
        postings = CTMSearchIndex::ReadPostingsAhead(records, words, std::move(ids), reversed,
                                                     &part, /*beside_requests=*/true);
      } catch (const std::bad_alloc&) {
        // Null: the side is built as without the file.
      }
      if (part.failed() || part.position() != end || file->cut_short()) postings.reset();
    }
    CGuardedMapping::GiveBack(file->bytes().data() + begin, file->bytes().data() + end);
    file.reset();
    return postings;
  };
  return std::async(std::launch::deferred, std::move(read)).share();
}

// The pair index's tables of a section, read as ReadSideLater reads a
// side (by the warm-up, PairIndexPromise).
std::future<std::unique_ptr<CTMPairIndex>> ReadPairsLater(
    std::shared_ptr<const CGuardedMapping> file, CIndexFileReader part, uint64_t end,
    uint32_t next_id, IndexFileIntact intact) {
  auto read = [file, part, end, next_id, intact]() mutable {
    const uint64_t begin = part.position();
    std::unique_ptr<CTMPairIndex> pairs;
    if (intact.get()) {
      try {
        pairs = CTMPairIndex::ReadTablesAhead(next_id, &part);
      } catch (const std::bad_alloc&) {
        // Null: the warm-up builds the index.
      }
      if (part.failed() || part.position() != end || file->cut_short()) pairs.reset();
    }
    CGuardedMapping::GiveBack(file->bytes().data() + begin, file->bytes().data() + end);
    file.reset();
    return pairs;
  };
  return std::async(std::launch::deferred, std::move(read));
}

// Reads the parts of a section at once, each on a thread of its own (at a
// million records each takes tens of milliseconds): where each begins is
// found by stepping over the ones before, and each must end where the
// next begins. False (and `in` failed) when one does not read.
//
// The target side's postings are left for later (ReadSideLater): the
// first requests search from the source language, and on a machine of
// two cores reading that side beside the group file's load made the
// first answer later by its reading. Its bytes are checked by the file's
// checksum like the rest, before anything is adopted. With `intact`
// valid, every part is left for later, each checked by it.
template <typename Section>
bool ReadSectionParts(CIndexFileReader* in, const std::shared_ptr<const CGuardedMapping>& file,
                      Section* section, const IndexFileIntact& intact) {
  const std::string_view bytes = file->bytes();
  std::vector<uint32_t> present;
  std::vector<uint64_t> starts;
  std::vector<uint64_t> ends;
  for (uint32_t part : {kIndexPartSource, kIndexPartTarget, kIndexPartPairs}) {
    if ((section->parts & part) == 0) continue;
    const uint64_t start = in->position();
    if (!(part == kIndexPartPairs ? CTMPairIndex::SkipTables(in)
                                  : CTMSearchIndex::SkipPostings(in))) {
      return false;
    }
    if (part == kIndexPartTarget || (intact.valid() && part == kIndexPartSource)) {
      // The step over it mapped the pages around each array's count: given
      // back now, not when the side is read, perhaps much later.
      CGuardedMapping::GiveBack(bytes.data() + start, bytes.data() + in->position());
      const bool reversed = part == kIndexPartTarget;
      (reversed ? section->reversed : section->forward_later) = ReadSideLater(
          file, in->At(start), in->position(), section->records,
          reversed ? section->target_words : section->source_words, section->ids, reversed, intact);
      continue;
    }
    if (intact.valid()) {
      if (section->records == 0) return in->Fail();  // tables of no record
      CGuardedMapping::GiveBack(bytes.data() + start, bytes.data() + in->position());
      section->pairs_later =
          ReadPairsLater(file, in->At(start), in->position(), section->next_id, intact);
      continue;
    }
    present.push_back(part);
    starts.push_back(start);
    ends.push_back(in->position());
  }
  if (present.empty()) return true;  // every part left for later
  std::vector<char> read(present.size(), 0);
  std::vector<char> out_of_memory(present.size(), 0);
  ForRanges(present.size(), present.size(), [&](size_t k, size_t, size_t) {
    CIndexFileReader part = in->At(starts[k]);
    bool done = false;
    try {
      if (present[k] == kIndexPartSource) {
        section->forward = CTMSearchIndex::ReadPostingsAhead(
            section->records, section->source_words, section->ids, false, &part);
        done = section->forward != nullptr;
      } else if (section->records > 0) {
        section->pairs = CTMPairIndex::ReadTablesAhead(section->next_id, &part);
        done = section->pairs != nullptr;
      }
    } catch (const std::bad_alloc&) {
      out_of_memory[k] = 1;  // no exception may leave a part's thread
    }
    read[k] = done && !part.failed() && part.position() == ends[k];
    // Whatever of the part's bytes its reads did not give back yet.
    CGuardedMapping::GiveBack(bytes.data() + starts[k], bytes.data() + ends[k]);
  });
  if (std::find(out_of_memory.begin(), out_of_memory.end(), 1) != out_of_memory.end()) {
    throw std::bad_alloc();
  }
  if (std::find(read.begin(), read.end(), 0) != read.end()) return in->Fail();
  return true;
}

}  // namespace

void CIndexFileAhead::ReadFile(const std::string& path, bool parts_later, Result* result) {
  // Guarded, so that a file cut short under the read is refused rather
  // than ending the worker; its pages are given back as they are read.
  // Shared with the reads of the target sides, which go on after this.
  const auto mapping = std::make_shared<CGuardedMapping>();
  CGuardedMapping& file = *mapping;
  if (!file.Open(path)) {
    if (FileExists(path)) result->why = "it is not a regular file";
    return;
  }
  CIndexFileReader in(file.bytes());
  uint32_t magic = 0;
  uint32_t version = 0;
  if (!in.ReadU32(&magic) || magic != kIndexFileMagic || !in.ReadU32(&version) ||
      version != kIndexFileVersion || !in.ReadU64(&result->written_for)) {
    result->why = "it is not an index file of this version";
    return;
  }
  result->header_read = true;
  if (!in.ReadU32(&result->count) || result->count > kMostMemories) {
    result->why = "it holds other memories than the group file";
    return;
  }
  // The checksum's pass over every byte runs beside the reads; nothing is
  // adopted before it is known. Left to the parts' reads with them.
  std::optional<uint64_t> checksum;
  std::thread summing;
  if (parts_later) {
    result->intact = CheckLater(mapping);
  } else {
    try {
      summing = std::thread([&checksum, &file] {
        const size_t size = file.bytes().size();
        checksum = size < 8 ? 0 : HashContentOfMappedFile(file, size - 8);
      });
    } catch (const std::system_error&) {
      // FinishAndCheck takes it then.
    }
  }
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{summing};
  try {
    for (uint32_t m = 0; m < result->count; ++m) {
      Section section;
      if (!in.ReadU32(&section.key) || !in.ReadU32(&section.records) ||
          !in.ReadU32(&section.next_id) || !in.ReadU32(&section.source_words) ||
          !in.ReadU32(&section.target_words) || !in.ReadU32(&section.parts) ||
          !in.ReadArray(&section.ids, section.records)) {
        break;
      }
      if ((section.parts & ~(kIndexPartSource | kIndexPartTarget | kIndexPartPairs)) != 0) {
        result->why = "a memory's records or words do not match it";
        return;
      }
      if (!ReadSectionParts(&in, mapping, &section, result->intact)) break;
      result->sections.push_back(std::move(section));
    }
  } catch (const std::bad_alloc&) {
    result->why = "it does not fit in memory";
    return;
  }
  // A pass beside the reads that found fewer bytes than the file had
  // fails it; with none, FinishAndCheck takes the checksum itself.
  const bool summed_beside = summing.joinable();
  if (summed_beside) summing.join();
  const bool ended = parts_later
                         ? in.EndsAtChecksum()
                         : (!summed_beside || checksum.has_value()) && in.FinishAndCheck(checksum);
  if (result->sections.size() != result->count || !ended || file.cut_short()) {
    result->why = "it is truncated or damaged";
    return;
  }
  result->read = true;
}

CIndexFileAhead::CIndexFileAhead() = default;

CIndexFileAhead::~CIndexFileAhead() { Drop(); }

void CIndexFileAhead::Start(const std::string& path, bool parts_later) {
  Drop();
  adopted_intact_ = IndexFileIntact();
  result_ = std::make_unique<Result>();
  Result* result = result_.get();
  auto read = [path, parts_later, result] {
    try {
      ReadFile(path, parts_later, result);
    } catch (const std::bad_alloc&) {
      result->read = false;
      result->why = "it does not fit in memory";
    }
  };
  try {
    thread_ = std::thread(read);
  } catch (const std::system_error&) {
    read();
  }
}

void CIndexFileAhead::Drop() {
  if (thread_.joinable()) thread_.join();
  result_.reset();
}

bool CIndexFileAhead::Adopt(uint64_t fingerprint, CTMDatabaseSet* memories,
                            CTMQueryCacheSet* caches, std::string* why) {
  why->clear();
  adopted_intact_ = IndexFileIntact();
  if (thread_.joinable()) thread_.join();
  if (result_ == nullptr) return false;
  // What was read is adopted once, or dropped, as this returns.
  const std::unique_ptr<Result> result = std::move(result_);
  if (!result->header_read) {
    *why = result->why;
    return false;
  }
  if (result->written_for != fingerprint) {
    *why = "it was written for other contents of the group file";
    return false;
  }
  const auto stores = memories->List();
  if (result->count != stores.size()) {
    *why = "it holds other memories than the group file";
    return false;
  }
  if (!result->read) {
    *why = result->why;
    return false;
  }
  struct Adopted {
    CTMDatabase* memory;
    MemorySides sides;
    Section* section;
  };
  std::vector<Adopted> adopted;
  for (Section& section : result->sections) {
    Adopted entry{FindStore(stores, section.key), {}, &section};
    const bool repeated = std::any_of(adopted.begin(), adopted.end(), [&entry](const Adopted& a) {
      return a.memory == entry.memory;
    });
    if (entry.memory == nullptr || repeated) {
      *why = "it holds other memories than the group file";
      return false;
    }
    CTMDatabase& memory = *entry.memory;
    CSharedLockGuard guard(memory.lock());
    if (!guard.Lock(kStoreLockTimeoutMs)) {
      *why = "a memory stayed locked";
      return false;
    }
    entry.sides = SidesOf(section.key, stores, caches);
    if (section.records != memory.RecordCount() || section.next_id != memory.next_id() ||
        !SameIds(memory, section.ids) ||
        section.source_words != memory.source_dictionary().Size() ||
        section.target_words != memory.target_dictionary().Size() ||
        ((section.parts & kIndexPartTarget) != 0 && entry.sides.reversed == nullptr)) {
      *why = "a memory's records or words do not match it";
      return false;
    }
    if (section.pairs != nullptr) section.pairs->TakeLastRecordOf(memory);
    adopted.push_back(entry);
  }
  for (Adopted& entry : adopted) {
    CTMDatabase& memory = *entry.memory;
    Section& section = *entry.section;
    CExclusiveLockGuard guard(memory.lock());
    if (!guard.Lock(kStoreLockTimeoutMs)) continue;
    if (section.forward != nullptr) {
      entry.sides.forward->AdoptPostings(memory, std::move(section.forward));
    }
    if (section.forward_later.valid()) {
      entry.sides.forward->PromisePostings(memory, std::move(section.forward_later));
    }
    if (section.reversed.valid()) {
      entry.sides.reversed->PromisePostings(memory, std::move(section.reversed));
    }
    if (section.pairs != nullptr && !memory.has_pair_index()) {
      memory.AdoptPairIndex(std::move(section.pairs), memory.layout_generation(),
                            memory.changed_record_ids().size());
    }
    if (section.pairs_later.valid() && !memory.has_pair_index() && memory.RecordCount() > 0) {
      auto promise = std::make_unique<PairIndexPromise>();
      promise->read = std::move(section.pairs_later);
      promise->generation = memory.layout_generation();
      promise->journal_size = memory.changed_record_ids().size();
      promise->last = CTMPairIndex::LastRecordOf(memory);
      memory.PromisePairIndex(std::move(promise));
    }
  }
  adopted_intact_ = result->intact;
  return true;
}

bool LoadIndexFile(const std::string& path, uint64_t fingerprint, CTMDatabaseSet* memories,
                   CTMQueryCacheSet* caches, std::string* why) {
  CIndexFileAhead ahead;
  ahead.Start(path, /*parts_later=*/false);
  return ahead.Adopt(fingerprint, memories, caches, why);
}

namespace {

// Writes one memory's section; false when an index is not at `at`.
bool WriteMemorySection(uint32_t key, CTMDatabase& memory, const MemoryIndexState& at,
                        const MemorySides& sides, bool build, const std::atomic<bool>& stop,
                        CIndexFileWriter* out, std::string* why) {
  if (build) {
    sides.forward->BuildAhead(memory, false, stop, &at);
    if (sides.reversed != nullptr) sides.reversed->BuildAhead(memory, true, stop, &at);
  }
  if (!sides.forward->HasPostingsAt(memory, false, at) ||
      (sides.reversed != nullptr && !sides.reversed->HasPostingsAt(memory, true, at))) {
    *why = "the postings are not those of the group file's records";
    return false;
  }
  const uint32_t parts = kIndexPartSource | (sides.reversed != nullptr ? kIndexPartTarget : 0) |
                         (at.count > 0 ? kIndexPartPairs : 0);
  {
    // The ids are those the next start has once the journal that the save
    // began has restored them (a save keeps a running worker's ids).
    CSharedLockGuard guard(memory.lock());
    if (!guard.LockBehindWriters(kStoreLockTimeoutMs) || !HoldsRecordsOf(memory, at)) {
      *why = "the records changed";
      return false;
    }
    const std::vector<uint32_t> ids = IdsUnlessNumbered(memory, at.count);
    if (!out->WriteU32(key) || !out->WriteU32(at.count) || !out->WriteU32(at.next_id) ||
        !out->WriteU32(at.source_words) || !out->WriteU32(at.target_words) ||
        !out->WriteU32(parts) || !out->WriteArray(std::span<const uint32_t>(ids))) {
      *why = "the file could not be written";
      return false;
    }
  }
  if (!sides.forward->WritePostings(memory, false, at, out) ||
      (sides.reversed != nullptr && !sides.reversed->WritePostings(memory, true, at, out))) {
    *why = "the file could not be written";
    return false;
  }
  if (at.count == 0) return true;
  // The pair index: the memory's own when it indexes exactly these records
  // (read under a hold, in which it does not change), else one built
  // afresh of them (after a save, or after an import that no store synced
  // in).
  CSharedLockGuard guard(memory.lock());
  if (!guard.LockBehindWriters(kStoreLockTimeoutMs) || !HoldsRecordsOf(memory, at)) {
    *why = "the records changed";
    return false;
  }
  const CTMPairIndex* held = memory.held_pair_index();
  if (held != nullptr && CurrentIndexState(memory) == at && held->CurrentWith(memory)) {
    if (held->WriteTables(out)) return true;
    *why = "the file could not be written";
    return false;
  }
  guard.Unlock();
  if (!build) {
    *why = "the pair index is not that of the group file's records";
    return false;
  }
  uint64_t generation = 0;
  size_t journal_size = 0;
  std::unique_ptr<CTMPairIndex> fresh =
      BuildPairIndexInSteps(memory, stop, &generation, &journal_size, at.count);
  if (fresh == nullptr || !guard.LockBehindWriters(kStoreLockTimeoutMs) ||
      !HoldsRecordsOf(memory, at) || generation != at.generation ||
      journal_size != at.journal_size) {
    *why = "the pair index could not be built for the group file's records";
    return false;
  }
  guard.Unlock();
  if (!fresh->WriteTables(out)) {
    *why = "the file could not be written";
    return false;
  }
  return true;
}

}  // namespace

bool WriteIndexFile(const std::string& path, const IndexFileState& state, CTMDatabaseSet* memories,
                    CTMQueryCacheSet* caches, bool build, const std::atomic<bool>& stop,
                    std::string* why) {
  why->clear();
  const auto stores = memories->List();
  if (stores.size() != state.memories.size()) {
    *why = "the memories changed";
    return false;
  }
  CSafeFileWriter file;
  if (!file.Open(path)) {
    *why = ErrorText(file.error());
    return false;
  }
  try {
    CIndexFileWriter out(&file);
    if (!out.WriteU32(kIndexFileMagic) || !out.WriteU32(kIndexFileVersion) ||
        !out.WriteU64(state.fingerprint) ||
        !out.WriteU32(static_cast<uint32_t>(state.memories.size()))) {
      *why = ErrorText(file.error());
      return false;
    }
    for (const auto& [key, at] : state.memories) {
      if (stop.load()) {
        *why = "stopped";
        return false;
      }
      CTMDatabase* memory = FindStore(stores, key);
      if (memory == nullptr) {
        *why = "the memories changed";
        return false;
      }
      if (!WriteMemorySection(key, *memory, at, SidesOf(key, stores, caches), build, stop, &out,
                              why)) {
        if (file.error() != 0) *why = ErrorText(file.error());
        return false;
      }
    }
    if (!out.Finish()) {
      *why = file.error() != 0 ? ErrorText(file.error()) : "the file could not be written";
      return false;
    }
  } catch (const std::bad_alloc&) {
    *why = "out of memory";
    return false;
  }
  // No ".BAK": an index file that is lost is only built again.
  if (!file.Commit(/*replace_backup=*/false)) {
    *why = ErrorText(file.error());
    return false;
  }
  return true;
}

}  // namespace vorn
