#include "server/module/tmworker/engine/tm_pair_index.h"

#include <algorithm>

#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/tm_database.h"

namespace vorn {
namespace {

uint64_t Mix(uint64_t hash, uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  return hash * 0xFF51AFD7ED558CCDull;
}

uint64_t HashIds(std::span<const uint32_t> ids) {
  uint64_t hash = 0x84222325CBF29CE4ull ^ ids.size();
  for (uint32_t id : ids) hash = Mix(hash, id);
  return hash;
}

uint64_t HashPair(std::span<const uint32_t> source, std::span<const uint32_t> target) {
  return Mix(HashIds(source), HashIds(target));
}

uint64_t HashPair(const TMRecord& record) {
  CWordIdBuffer source;
  CWordIdBuffer target;
  return HashPair(record.SourceIds(&source), record.TargetIds(&target));
}

}  // namespace

namespace {

// At most two thirds full: a probe for an absent text then meets about
// five slots, one or two cache lines. A table is made with room for a
// sixteenth more, as the memory's records are (CTMDatabase::Read): the
// first stores after a start must not wait while it grows.
size_t SlotsFor(size_t count) {
  const size_t room = count + count / 16 + 16;
  return room + room / 2 + 1;
}

bool Overfull(size_t size, size_t slots) { return 3 * size > 2 * slots; }

}  // namespace

size_t CTMPairIndex::Buckets::Home(uint64_t hash) const {
  const uint64_t spread = (hash >> 32) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>((static_cast<unsigned __int128>(spread) * ids_.size()) >> 64);
}

size_t CTMPairIndex::Buckets::Next(size_t at) const { return at + 1 == ids_.size() ? 0 : at + 1; }

void CTMPairIndex::Buckets::Reserve(size_t count) {
  if (size_ != 0) return;
  const size_t slots = SlotsFor(count);
  if (slots <= ids_.size()) return;
  ids_.assign(slots, 0);
  tags_.assign(slots, 0);
}

bool CTMPairIndex::Buckets::Insert(uint64_t hash, uint32_t id) {
  if (ids_.empty() || Overfull(size_ + 1, ids_.size())) return false;
  size_t at = Home(hash);
  while (ids_[at] != 0) at = Next(at);
  ids_[at] = id;
  tags_[at] = static_cast<uint8_t>(hash);
  ++size_;
  return true;
}

void CTMPairIndex::Buckets::Collect(uint64_t hash, std::vector<uint32_t>* ids) const {
  if (ids_.empty()) return;
  const uint8_t tag = static_cast<uint8_t>(hash);
  for (size_t at = Home(hash); ids_[at] != 0; at = Next(at)) {
    if (tags_[at] == tag) ids->push_back(ids_[at]);
  }
}

bool CTMPairIndex::Buckets::Write(CIndexFileWriter* out) const {
  return out->WriteU32(static_cast<uint32_t>(ids_.size())) &&
         out->WriteArray(std::span<const uint32_t>(ids_)) &&
         out->WriteArray(std::span<const uint8_t>(tags_));
}

bool CTMPairIndex::Buckets::Read(uint32_t next_id, CIndexFileReader* in) {
  uint32_t slots = 0;
  // The slots are read only once the file is known to hold them all.
  if (!in->ReadU32(&slots) || slots < 16) return in->Fail();
  if (!in->ReadArray(&ids_, slots) || ids_.size() != slots || !in->ReadArray(&tags_, slots) ||
      tags_.size() != slots) {
    return in->Fail();
  }
  size_ = 0;
  for (uint32_t id : ids_) {
    if (id == 0) continue;
    // Ids of records removed since the index took them are skipped by
    // the check of every candidate, as in a running worker.
    if (id > next_id) return in->Fail();
    ++size_;
  }
  // Empty slots end every probe.
  if (Overfull(size_, ids_.size())) return in->Fail();
  return true;
}

bool CTMPairIndex::Buckets::Skip(CIndexFileReader* in) {
  uint32_t bits = 0;
  return in->ReadU32(&bits) && in->SkipArray<decltype(ids_)::value_type>() &&
         in->SkipArray<decltype(tags_)::value_type>();
}

bool CTMPairIndex::CurrentWith(const CTMDatabase& memory) const {
  const size_t count = memory.RecordCount();
  if (!valid_ || !side_built_[0] || !side_built_[1] || count == 0 || next_id_ != memory.next_id()) {
    return false;
  }
  const TMRecord& last = memory.Record(count - 1);
  return last.id == last_id_ && HashPair(last) == last_hash_;
}

bool CTMPairIndex::WriteTables(CIndexFileWriter* out) const {
  return sides_[0].Write(out) && sides_[1].Write(out);
}

std::unique_ptr<CTMPairIndex> CTMPairIndex::ReadTables(const CTMDatabase& memory,
                                                       CIndexFileReader* in) {
  if (memory.RecordCount() == 0) {
    in->Fail();
    return nullptr;
  }
  std::unique_ptr<CTMPairIndex> index = ReadTablesAhead(memory.next_id(), in);
  if (index != nullptr) index->TakeLastRecordOf(memory);
  return index;
}

std::unique_ptr<CTMPairIndex> CTMPairIndex::ReadTablesAhead(uint32_t next_id,
                                                            CIndexFileReader* in) {
  auto index = std::make_unique<CTMPairIndex>();
  if (!index->sides_[0].Read(next_id, in) || !index->sides_[1].Read(next_id, in)) {
    return nullptr;
  }
  index->next_id_ = next_id;
  index->side_built_[0] = index->side_built_[1] = true;
  return index;
}

void CTMPairIndex::TakeLastRecordOf(const CTMDatabase& memory) {
  TakeLastRecord(LastRecordOf(memory));
}

CTMPairIndex::LastRecord CTMPairIndex::LastRecordOf(const CTMDatabase& memory) {
  const TMRecord& last = memory.Record(memory.RecordCount() - 1);
  return LastRecord{last.id, HashPair(last), memory.next_id()};
}

std::unique_ptr<CTMPairIndex> PairIndexPromise::Take() {
  std::unique_ptr<CTMPairIndex> index = read.get();
  if (index != nullptr) index->TakeLastRecord(last);
  return index;
}

void CTMPairIndex::TakeLastRecord(const LastRecord& last) {
  valid_ = true;
  last_id_ = last.id;
  last_hash_ = last.hash;
  next_id_ = last.next_id;
}

bool CTMPairIndex::SkipTables(CIndexFileReader* in) {
  return Buckets::Skip(in) && Buckets::Skip(in);
}

void CTMPairIndex::Invalidate() {
  valid_ = false;
  last_id_ = 0;
  last_hash_ = 0;
  next_id_ = 0;
  sides_[0] = Buckets();
  sides_[1] = Buckets();
  side_built_[0] = side_built_[1] = false;
}

void CTMPairIndex::Add(uint32_t id, std::span<const uint32_t> source,
                       std::span<const uint32_t> target) {
  // A full table cannot grow: the index is built again on its next use.
  if ((side_built_[0] && !sides_[0].Insert(HashIds(source), id)) ||
      (side_built_[1] && !sides_[1].Insert(HashIds(target), id))) {
    Invalidate();
  }
}

bool CTMPairIndex::Sync(const CTMDatabase& memory, size_t limit) {
  if (valid_ && memory.next_id() < next_id_) Invalidate();
  if (valid_ && last_id_ != 0) {
    // The last record indexed must still be there as it was indexed;
    // otherwise (it was removed, or the memory is not the one indexed)
    // the index starts again.
    const int64_t position = memory.FindRecordById(last_id_);
    if (position < 0 || HashPair(memory.Record(static_cast<size_t>(position))) != last_hash_) {
      Invalidate();
    }
  }
  const size_t count = memory.RecordCount();
  size_t first = 0;
  if (!valid_) {
    for (int side = 0; side < 2; ++side) {
      if (side_built_[side]) sides_[side].Reserve(count);
    }
    valid_ = true;
  } else {
    // Records lie in ascending id order: the new ones are at the end.
    size_t low = 0;
    size_t high = count;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (memory.Record(middle).id <= last_id_) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    first = low;
  }
  const size_t end = count - first > limit ? first + limit : count;
  // Only the sides built take the records (a first Sync, before the
  // sides are built, takes none), and only the last record's pair is
  // kept: the rest need not be decoded.
  CWordIdBuffer ids;
  for (size_t i = first; i < end; ++i) {
    const TMRecord& record = memory.Record(i);
    for (int side = 0; side < 2; ++side) {
      if (side_built_[side] &&
          !sides_[side].Insert(HashIds(record.SideIds(side == 1, &ids)), record.id)) {
        // Full: the sides are built again, with room to spare, when a
        // request next needs them (Candidates).
        Invalidate();
        return Sync(memory, limit);
      }
    }
  }
  if (end > first) {
    last_id_ = memory.Record(end - 1).id;
    last_hash_ = HashPair(memory.Record(end - 1));
  }
  next_id_ = memory.next_id();
  return end == count;
}

void CTMPairIndex::IndexBothSides() { side_built_[0] = side_built_[1] = true; }

void CTMPairIndex::BuildAll(const CTMDatabase& memory) {
  Invalidate();
  Sync(memory);
  BuildSide(memory, 0);
  BuildSide(memory, 1);
}

void CTMPairIndex::BuildSide(const CTMDatabase& memory, int side) {
  Buckets& buckets = sides_[side];
  // A side built on demand has room for a quarter more records: it is
  // built again only when those have come (the hashes are not kept, so
  // the table cannot grow in place).
  buckets = Buckets();
  buckets.Reserve(memory.RecordCount() + memory.RecordCount() / 4);
  CWordIdBuffer ids;
  for (size_t i = 0; i < memory.RecordCount(); ++i) {
    const TMRecord& record = memory.Record(i);
    if (record.id > last_id_) break;
    // Never full: the table has room for every record.
    static_cast<void>(buckets.Insert(HashIds(record.SideIds(side == 1, &ids)), record.id));
  }
  side_built_[side] = true;
}

void CTMPairIndex::Candidates(const CTMDatabase& memory, std::span<const uint32_t> source,
                              std::span<const uint32_t> target, bool target_side,
                              std::vector<uint32_t>* ids) {
  const int side = target_side ? 1 : 0;
  if (!side_built_[side]) BuildSide(memory, side);
  // A record that holds the pair holds its side too: the side's table
  // finds both kinds.
  sides_[side].Collect(HashIds(target_side ? target : source), ids);
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

void CTMPairIndex::NoteRecord(uint32_t id, std::span<const uint32_t> source,
                              std::span<const uint32_t> target) {
  if (!valid_ || id > last_id_) return;  // the next Sync takes it
  Add(id, source, target);
  if (id == last_id_) last_hash_ = HashPair(source, target);
}

}  // namespace vorn
