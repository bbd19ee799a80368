#include "server/module/tmworker/engine/tm_database.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "platform/guarded_mapping.h"
#include "server/module/tmworker/engine/parallel_ranges.h"
#include "server/module/tmworker/engine/store_body_format.h"
#include "server/module/tmworker/engine/text_tokenizer.h"
#include "server/module/tmworker/engine/tm_pair_index.h"
#include "shared/binary_io.h"
#include "shared/read_write_lock.h"

namespace vorn {
namespace {

// Normalises and tokenises one sentence into stored word ids. A separator
// becomes the space bit of the word before it.
bool EncodeSentence(const std::u16string& text, uint16_t language, CWordDictionary* dictionary,
                    std::vector<uint32_t>* ids) {
  std::u16string normalized;
  if (language == kLanguageChinese || language == kLanguageJapanese) {
    NormalizeTextLight(text.c_str(), &normalized);
  } else {
    NormalizeText(text.c_str(), &normalized);
  }
  std::vector<TokenId> tokens;
  if (TextToWordIds(normalized, dictionary, &tokens) < 0) return false;
  for (const TokenId& token : tokens) {
    if (token.Id == 0) {
      // Any kind but a space with id 0 means the dictionary refused a word.
      if ((token.Kind & ~KIND_NEW) != KIND_SPACE) return false;
      if (!ids->empty()) ids->back() |= kWordIdSpaceFollows;
      continue;
    }
    if (token.Id > kWordIdIndexMask) return false;
    if (ids->size() >= kMaxSequenceIds) return false;
    ids->push_back(token.Id | TokenClassOfKind(token.Kind));
  }
  return true;
}

}  // namespace

static_assert(sizeof(void*) != 8 || sizeof(TMRecord) == 40, "a record packs into 40 bytes");

const std::u16string& CRecordNote::Empty() {
  static const std::u16string empty;
  return empty;
}

namespace {

// Layout generations are unique in the process, so postings can never
// mistake a new memory at a reused address for the one they describe.
std::atomic<uint64_t> g_layout_generations{0};

// The longest list of changed records kept; postings that would have to
// skip more are rebuilt anyway.
constexpr size_t kMinChangedIdsCap = 65536;

}  // namespace

void CTMDatabase::BeginLayout() {
  layout_generation_ = g_layout_generations.fetch_add(1) + 1;
  changed_ids_.clear();
  changed_ids_.shrink_to_fit();
}

void CTMDatabase::NoteChangedRecord(uint32_t id) {
  if (id == 0) return;  // a record being appended
  if (changed_ids_.size() >= std::max(kMinChangedIdsCap, records_.size() / 4)) {
    BeginLayout();
    return;
  }
  changed_ids_.push_back(id);
}

CTMDatabase::CTMDatabase() { BeginLayout(); }

CTMDatabase::~CTMDatabase() = default;

uint32_t CTMDatabase::flags() const { return stored_flags_ | (IsModified() ? kStoreModified : 0); }

bool CTMDatabase::EncodeSentencePair(const std::u16string* source, const std::u16string* target,
                                     std::vector<uint32_t>* source_ids,
                                     std::vector<uint32_t>* target_ids) {
  source_ids->clear();
  target_ids->clear();
  if (source != nullptr && !EncodeSentence(*source, source_language_, &source_dict_, source_ids)) {
    return false;
  }
  if (target != nullptr && !EncodeSentence(*target, target_language_, &target_dict_, target_ids)) {
    return false;
  }
  return true;
}

uint32_t CTMDatabase::AddRecord(uint32_t stamp, uint32_t owner, bool confirmed,
                                const std::vector<uint32_t>& source_ids,
                                const std::vector<uint32_t>& target_ids,
                                const std::u16string* note) {
  records_.emplace_back();
  UpdateRecord(records_.size() - 1, stamp, owner, confirmed, source_ids, target_ids, note);
  // A new record is a change even when it is empty and unconfirmed.
  MarkChanged();
  ++next_id_;
  records_.back().id = next_id_;
  return next_id_;
}

bool CTMDatabase::UpdateRecord(size_t index, uint32_t stamp, uint32_t owner, bool confirmed,
                               const std::vector<uint32_t>& source_ids,
                               const std::vector<uint32_t>& target_ids,
                               const std::u16string* note) {
  if (index >= records_.size()) return false;
  TMRecord& record = records_[index];
  bool texts_changed = false;
  CRecordIds ids;
  ids.Assign(source_ids, target_ids);
  if (!(ids == record.ids)) {
    record.ids = std::move(ids);
    texts_changed = true;
    NoteChangedRecord(record.id);
    if (pair_index_ != nullptr) pair_index_->NoteRecord(record.id, source_ids, target_ids);
  }
  if (note != nullptr) {
    std::u16string cut = CutAtNul(*note);
    if (cut != record.note.text()) {
      record.note = std::move(cut);
      texts_changed = true;
    }
  }
  bool changed = texts_changed;
  if (record.owner != owner) {
    record.owner = owner;
    changed = true;
  }
  if (confirmed != record.IsConfirmed()) {
    if (confirmed) {
      record.flags |= kRecordConfirmed;
    } else {
      record.flags &= ~kRecordConfirmed;
    }
    changed = true;
  }
  if (!changed) return true;
  record.stamp = stamp;
  SetLastChangeStamp(stamp);
  if (texts_changed) EmptyRowOf(index);
  MarkChanged();
  return true;
}

bool CTMDatabase::ConfirmRecords(uint32_t stamp, const std::set<uint32_t>& ids) {
  bool done = false;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    int64_t index = FindRecordById(*it);
    if (index < 0) continue;
    TMRecord& record = records_[index];
    if (record.IsConfirmed()) continue;
    bool duplicate = false;
    for (const TMRecord& other : records_) {
      if (other.IsConfirmed() && other.ids == record.ids) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      EraseRecord(static_cast<size_t>(index));
    } else {
      record.flags |= kRecordConfirmed;
      record.stamp = stamp;
    }
    done = true;
  }
  if (done) {
    MarkChanged();
    SetLastChangeStamp(stamp);
  }
  return done;
}

bool CTMDatabase::RemoveRecords(uint32_t stamp, const std::vector<size_t>& indices, bool bulk) {
  if (indices.empty()) return false;
  if (bulk) {
    std::vector<bool> doomed(records_.size(), false);
    for (size_t index : indices) {
      if (index < records_.size() && !doomed[index]) {
        doomed[index] = true;
        NoteChangedRecord(records_[index].id);
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
      if (doomed[i]) continue;
      if (kept != i) records_[kept] = std::move(records_[i]);
      ++kept;
    }
    records_.resize(kept);
    EmptyAllRows();
  } else {
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
      if (*it < records_.size()) EraseRecord(*it);
    }
  }
  MarkChanged();
  SetLastChangeStamp(stamp);
  return true;
}

bool CTMDatabase::EraseRecord(size_t index) {
  if (index >= records_.size()) return false;
  NoteChangedRecord(records_[index].id);
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
  EmptyRowsFrom(index);
  MarkChanged();
  return true;
}

void CTMDatabase::RemoveAll() {
  Clear();
  MarkChanged();
  next_id_ = 0;
}

void CTMDatabase::Clear() {
  rows_.Clear();
  source_dict_.Clear();
  target_dict_.Clear();
  records_.clear();
  records_.shrink_to_fit();
  loaded_ids_.clear();
  loaded_ids_.shrink_to_fit();
  // Ids start again at 1: an index kept now would miss the new records.
  pair_index_.reset();
  BeginLayout();
  std::lock_guard<std::mutex> lock(counted_mutex_);
  counted_ = RecordCounts();
}

void CTMDatabase::BackIdsWithLargePages() const {
  if (records_.size() < kLargePagesMinRecords) return;
  std::vector<uintptr_t> pages;
  for (const TMRecord& record : records_) {
    // The block a load fills lies on large pages already.
    if (record.ids.unit_count() == 0 || !record.ids.owned()) continue;
    const uintptr_t first = LargePageOf(record.ids.units());
    const uintptr_t last = LargePageOf(record.ids.units() + record.ids.unit_count() - 1);
    // Records added one after the other lie one after the other: most
    // share the page of the one before.
    if (pages.empty() || pages.back() != first) pages.push_back(first);
    if (last != first) pages.push_back(last);
  }
  BackWithLargePages(std::move(pages));
}

void CTMDatabase::ReturnUnusedIdRoom() const {
  if (loaded_ids_.empty()) return;
  // The records' ids lie in the block in record order, each range's from
  // the range's start; what lies between them is room no record uses.
  const uint16_t* used_end = loaded_ids_.data();
  for (const TMRecord& record : records_) {
    if (record.ids.unit_count() == 0 || record.ids.owned()) continue;
    const uint16_t* begin = record.ids.units();
    if (begin > used_end) ReturnUnusedPages(used_end, begin);
    used_end = std::max(used_end, begin + record.ids.unit_count());
  }
  ReturnUnusedPages(used_end, loaded_ids_.data() + loaded_ids_.size());
}

int64_t CTMDatabase::FindRecordById(uint32_t id) const {
  auto it =
      std::lower_bound(records_.begin(), records_.end(), id,
                       [](const TMRecord& record, uint32_t value) { return record.id < value; });
  if (it == records_.end() || it->id != id) return -1;
  return it - records_.begin();
}

bool CTMDatabase::SetRecordId(size_t index, uint32_t id) {
  if (index >= records_.size()) return false;
  records_[index].id = id;
  pair_index_.reset();
  BeginLayout();
  return true;
}

bool CTMDatabase::RestoreRecordIds(const std::vector<uint32_t>& ids, uint32_t next_id) {
  if (ids.size() != records_.size()) return false;
  for (size_t i = 0; i < ids.size(); ++i) {
    if ((i > 0 && ids[i] <= ids[i - 1]) || ids[i] > next_id) return false;
  }
  for (size_t i = 0; i < ids.size(); ++i) records_[i].id = ids[i];
  next_id_ = next_id;
  pair_index_.reset();
  BeginLayout();
  return true;
}

CTMPairIndex& CTMDatabase::pair_index() {
  if (pair_index_ == nullptr) {
    // Promised by the index file and not taken by a warm-up: read here,
    // under the exclusive lock (the read takes none), which costs the
    // edit far less than building the index. Not while a warm-up is on
    // its way: its reads give way behind this edit's hold and may be
    // taking the file's checksum that this read would wait for, so the
    // edit builds the index as it would without the file, and the
    // promise is dropped.
    if (std::unique_ptr<PairIndexPromise> promised = TakePairIndexPromise()) {
      if (!pair_index_expected()) {
        AdoptPairIndex(promised->Take(), promised->generation, promised->journal_size);
      }
    }
  }
  if (pair_index_ == nullptr) pair_index_ = std::make_unique<CTMPairIndex>();
  return *pair_index_;
}

void CTMDatabase::PromisePairIndex(std::unique_ptr<PairIndexPromise> promise) {
  std::lock_guard<std::mutex> lock(pair_promise_mutex_);
  pair_promise_ = std::move(promise);
}

std::unique_ptr<PairIndexPromise> CTMDatabase::TakePairIndexPromise() {
  std::lock_guard<std::mutex> lock(pair_promise_mutex_);
  return std::move(pair_promise_);
}

bool CTMDatabase::AdoptPairIndex(std::unique_ptr<CTMPairIndex> index, uint64_t generation,
                                 size_t journal_size) {
  if (index == nullptr || pair_index_ != nullptr || generation != layout_generation_ ||
      journal_size != changed_ids_.size()) {
    return false;
  }
  pair_index_ = std::move(index);
  return true;
}

void CTMDatabase::CountRecords(uint32_t owner, uint32_t* confirmed, uint32_t* unconfirmed,
                               uint32_t timeout_ms) {
  *confirmed = 0;
  *unconfirmed = 0;
  CSharedLockGuard guard(lock_);
  if (!guard.Lock(timeout_ms)) return;
  // No record changes while the hold lasts.
  const uint64_t at_change = changes_.changes();
  if (owner == 0) {
    std::lock_guard<std::mutex> lock(counted_mutex_);
    if (counted_.valid && counted_.at_change == at_change && counted_.records == records_.size()) {
      *confirmed = counted_.confirmed;
      *unconfirmed = static_cast<uint32_t>(counted_.records - counted_.confirmed);
      return;
    }
  }
  for (const TMRecord& record : records_) {
    if (owner != 0 && record.owner != owner) continue;
    if (record.IsConfirmed()) {
      ++*confirmed;
    } else {
      ++*unconfirmed;
    }
  }
  if (owner == 0) {
    std::lock_guard<std::mutex> lock(counted_mutex_);
    counted_ = {true, at_change, records_.size(), *confirmed};
  }
}

std::u16string CTMDatabase::DecodeIds(std::span<const uint32_t> ids,
                                      const CWordDictionary& dict) const {
  std::u16string text;
  DecodeIdsInto(ids, dict, &text);
  return text;
}

void CTMDatabase::DecodeIdsInto(std::span<const uint32_t> ids, const CWordDictionary& dict,
                                std::u16string* text) const {
  text->clear();
  for (uint32_t id : ids) {
    const std::u16string* word = dict.Word(id & kWordIdIndexMask);
    if (word != nullptr) text->append(*word);
    if ((id & kWordIdSpaceFollows) != 0) text->push_back(u' ');
  }
}

void CTMDatabase::PrefetchRowTexts(std::span<const uint32_t> indexes) const {
  // The rows' words, decoded once for the three passes.
  std::vector<uint32_t> words[2];
  for (uint32_t index : indexes) {
    if (index >= records_.size()) continue;
    for (const bool target : {false, true}) {
      const std::span<const uint16_t> units = records_[index].ids.SideUnits(target);
      ForEachWordId(units.data(), units.size(),
                    [&](uint32_t id) { words[target].push_back(id & kWordIdIndexMask); });
    }
  }
  // Each pass asks for what the one before brought in.
  auto each_word = [&](auto ask) {
    for (uint32_t word : words[0]) ask(source_dict_, word);
    for (uint32_t word : words[1]) ask(target_dict_, word);
  };
  each_word([](const CWordDictionary& dict, uint32_t id) { dict.PrefetchEntry(id); });
  each_word([](const CWordDictionary& dict, uint32_t id) { dict.PrefetchWord(id); });
  each_word([](const CWordDictionary& dict, uint32_t id) { dict.PrefetchText(id); });
}

bool CTMDatabase::GetSourceText(size_t index, std::u16string* text) const {
  text->clear();
  if (index >= records_.size()) return false;
  CWordIdBuffer buffer;
  DecodeIdsInto(records_[index].SourceIds(&buffer), source_dict_, text);
  return true;
}

bool CTMDatabase::GetTargetText(size_t index, std::u16string* text) const {
  text->clear();
  if (index >= records_.size()) return false;
  CWordIdBuffer buffer;
  DecodeIdsInto(records_[index].TargetIds(&buffer), target_dict_, text);
  return true;
}

namespace {

uint64_t RowKey(size_t index, uint32_t record_id) {
  return static_cast<uint64_t>(index) << 32 | record_id;
}

size_t RowKeyIndex(uint64_t key) { return static_cast<size_t>(key >> 32); }

}  // namespace

bool CTMDatabase::CopyRowTexts(size_t index, std::u16string* source, std::u16string* target) {
  source->clear();
  target->clear();
  if (index >= records_.size()) return false;
  rows_.Copy(
      RowKey(index, records_[index].id),
      [&](std::u16string* source_text, std::u16string* target_text) {
        CWordIdBuffer buffer;
        DecodeIdsInto(records_[index].SourceIds(&buffer), source_dict_, source_text);
        DecodeIdsInto(records_[index].TargetIds(&buffer), target_dict_, target_text);
      },
      source, target);
  return true;
}

void CTMDatabase::EmptyRowOf(size_t index) {
  rows_.Forget([index](uint64_t key) { return RowKeyIndex(key) == index; });
}

void CTMDatabase::EmptyRowsFrom(size_t index) {
  rows_.Forget([index](uint64_t key) { return RowKeyIndex(key) >= index; });
}

void CTMDatabase::EmptyAllRows() { rows_.Clear(); }

bool CTMDatabase::Write(BinaryFileWriter& out, uint64_t* covered) const {
  // No change can happen while the caller holds the lock, so the count
  // read now is exactly what this body contains.
  *covered = changes_.changes();
  WriteStoreBodyHeader(out, kTagVttm, flags(), header_word_);
  source_dict_.Write(&out);
  target_dict_.Write(&out);
  out.WriteInt32(static_cast<uint32_t>(records_.size()));
  CWordIdBuffer buffer;
  for (const TMRecord& record : records_) {
    out.WriteInt32(record.flags & 0xFFFFFF);
    out.WriteInt32(record.stamp);
    out.WriteInt32(record.owner);
    for (const bool target : {false, true}) {
      const std::span<const uint32_t> ids = record.SideIds(target, &buffer);
      // Never write a body that cannot be read back.
      if (ids.size() > kMaxSequenceIds) return false;
      out.WriteInt16(static_cast<uint16_t>(ids.size()));
      for (uint32_t id : ids) out.WriteInt32(id);
    }
    if (!WriteTerminatedText(out, record.note.text())) return false;
  }
  return !out.failed();
}

namespace {

// Steps over one stored record without copying it (the layout of
// CTMDatabase::Write), adding its ids to `*ids`. False when the bytes end
// inside it.
bool SkipStoredRecord(BinaryReader& in, size_t* ids) {
  uint16_t source_count = 0;
  uint16_t target_count = 0;
  if (!in.Skip(12) || !in.ReadInt16(&source_count) || !in.Skip(size_t{source_count} * 4) ||
      !in.ReadInt16(&target_count) || !in.Skip(size_t{target_count} * 4)) {
    return false;
  }
  *ids += size_t{source_count} + target_count;
  uint16_t unit = 0;
  while (in.ReadInt16(&unit)) {
    if (unit == 0) return true;
  }
  return false;
}

// Gives back what `in` passed since `*from` once that is kGiveBackStepBytes,
// or whatever it is with `all`, and moves `*from` to `in`'s position. A
// reader of a group file hands back what it has passed so: mapped, the
// file would otherwise stay resident whole (a few hundred MiB) until the
// load ends, beside the records made from it. A page read again comes
// back from the page cache; a copy is left alone (CGuardedMapping::GiveBack).
void GiveBackPassed(const BinaryReader& in, size_t* from, bool all = false) {
  if (!all && in.position() < *from + kGiveBackStepBytes) return;
  const std::string_view passed = in.Passed(*from);
  CGuardedMapping::GiveBack(passed.data(), passed.data() + passed.size());
  *from = std::max(*from, in.position());
}

// What the read of one range of records reuses from record to record.
struct RecordScratch {
  std::u16string note;
};

// Reads one stored record into `record`, the units of its ids into the
// block at `*place`, which it then passes.
bool ReadStoredRecord(BinaryReader& in, TMRecord* record, uint16_t** place, const uint16_t* end,
                      RecordScratch* scratch) {
  uint16_t* units = *place;
  size_t source_units = 0;
  if (!in.ReadInt32(&record->flags) || !in.ReadInt32(&record->stamp) ||
      !in.ReadInt32(&record->owner)) {
    return false;
  }
  for (int side = 0; side < 2; ++side) {
    // The ids are encoded where they lie in the bytes.
    uint16_t count = 0;
    std::string_view stored;
    if (!in.ReadInt16(&count) || !in.ReadView(size_t{count} * 4, &stored) ||
        kMaxUnitsPerId * count > static_cast<size_t>(end - units)) {
      return false;
    }
    units += EncodeStoredWordIds(stored.data(), count, units);
    if (side == 0) source_units = static_cast<size_t>(units - *place);
  }
  if (!ReadTerminatedText(in, &scratch->note)) return false;
  record->note = std::move(scratch->note);
  record->ids.Borrow(*place, source_units, static_cast<size_t>(units - *place));
  *place = units;
  return true;
}

// The least bytes a stored record takes: three words, two counts and the
// note's end.
constexpr size_t kLeastStoredRecordBytes = 18;

// Where each range of records begins in the bytes and among their ids.
struct RecordRanges {
  std::vector<size_t> starts;     // byte positions; the last where the records end
  std::vector<size_t> id_starts;  // the same in ids
};

// Steps over `count` records from `in`'s position, noting where each of
// `parts` ranges (those of ForRanges) begins, and at last where the records
// end. False when the bytes end first.
bool FindRecordRanges(const BinaryReader& in, uint32_t count, size_t parts, RecordRanges* ranges) {
  ranges->starts.reserve(parts + 1);
  ranges->id_starts.reserve(parts + 1);
  BinaryReader scan = in;
  size_t ids = 0;
  size_t passed = scan.position();
  for (uint32_t i = 0; i < count; ++i) {
    if (ranges->starts.size() < parts && i == uint64_t{count} * ranges->starts.size() / parts) {
      ranges->starts.push_back(scan.position());
      ranges->id_starts.push_back(ids);
    }
    if (!SkipStoredRecord(scan, &ids)) return false;
    GiveBackPassed(scan, &passed);
  }
  GiveBackPassed(scan, &passed, /*all=*/true);
  while (ranges->starts.size() <= parts) {
    ranges->starts.push_back(scan.position());
    ranges->id_starts.push_back(ids);
  }
  return true;
}

// Reads the records of each range found by FindRecordRanges into their
// places in `records`, and their ids into `units`, a range a thread. Each
// range has room for its ids in their longest form from kMaxUnitsPerId
// times its first id on: the room it does not fill is never touched, so
// it takes no memory beyond the large page it ends in.
template <typename Records>
bool ReadRecordRanges(const BinaryReader& in, const RecordRanges& ranges, Records* records,
                      uint16_t* units, uint32_t* confirmed) {
  const size_t parts = ranges.starts.size() - 1;
  std::vector<char> failed(parts, 0);
  std::vector<uint32_t> confirmed_in(parts, 0);
  ForRanges(records->size(), parts, [&](size_t part, size_t begin, size_t end) {
    BinaryReader range = in;
    uint16_t* place = units + kMaxUnitsPerId * ranges.id_starts[part];
    const uint16_t* units_end = units + kMaxUnitsPerId * ranges.id_starts[part + 1];
    range.Skip(ranges.starts[part] - in.position());
    size_t passed = range.position();
    try {
      RecordScratch scratch;
      for (size_t i = begin; i < end; ++i) {
        TMRecord& record = (*records)[i];
        if (!ReadStoredRecord(range, &record, &place, units_end, &scratch)) {
          failed[part] = 1;
          return;
        }
        record.id = static_cast<uint32_t>(i + 1);
        confirmed_in[part] += record.IsConfirmed() ? 1 : 0;
        GiveBackPassed(range, &passed);
      }
      GiveBackPassed(range, &passed, /*all=*/true);
    } catch (const std::bad_alloc&) {
      failed[part] = 1;  // no exception may leave a range's thread
    }
  });
  for (const uint32_t count : confirmed_in) *confirmed += count;
  return std::find(failed.begin(), failed.end(), 1) == failed.end();
}

}  // namespace

bool CTMDatabase::Read(BinaryReader& in) {
  uint32_t flags = 0;
  if (!ReadStoreBodyHeader(in, kTagVttm, &flags, &header_word_)) return false;
  stored_flags_ = flags & ~kStoreModified;
  // The records need no word of the dictionaries: where they begin is
  // found by stepping over the words, and the dictionaries are made beside
  // the records' read (a large one takes a few hundred milliseconds).
  BinaryReader source_words = in;
  BinaryReader target_words = in;
  if (!CWordDictionary::Skip(&target_words)) return false;
  BinaryReader records_at = target_words;
  if (!CWordDictionary::Skip(&records_at)) return false;
  in = records_at;
  uint32_t count = 0;
  if (!in.ReadInt32(&count) || count > in.remaining() / kLeastStoredRecordBytes) return false;
  bool words_read = false;
  std::thread words;
  auto read_words = [&] {
    try {
      size_t passed = source_words.position();
      words_read = source_dict_.Read(&source_words) && target_dict_.Read(&target_words);
      GiveBackPassed(target_words, &passed, /*all=*/true);
    } catch (const std::bad_alloc&) {
      words_read = false;  // no exception may leave the thread
    }
  };
  try {
    words = std::thread(read_words);
  } catch (const std::system_error&) {
    read_words();
  }
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{words};
  // The records are read in ranges at once (a million take about half a
  // second on one core, the largest part of a start). A first pass steps
  // over them to find where each range begins while the array is made
  // (both take tens of milliseconds at a million).
  const size_t parts = RecordPassRanges(count);
  RecordRanges ranges;
  bool found = false;
  bool made = false;
  ForRanges(2, parts > 1 ? 2 : 1, [&](size_t, size_t begin, size_t end) {
    for (size_t job = begin; job < end; ++job) {
      if (job == 0) {
        found = FindRecordRanges(in, count, parts, &ranges);
        continue;
      }
      try {
        // Room for the records to come is kept too: with none, the first
        // store after a start moves every record to a new block (a few
        // hundred milliseconds at a million records).
        records_.reserve(size_t{count} + count / 16 + 16);
        records_.resize(count);
        made = true;
      } catch (const std::bad_alloc&) {
        // The load fails below.
      }
    }
  });
  if (found && made) {
    try {
      loaded_ids_.resize(kMaxUnitsPerId * ranges.id_starts.back());
    } catch (const std::bad_alloc&) {
      made = false;
    }
  }
  uint32_t confirmed = 0;
  const bool records_read =
      found && made && ReadRecordRanges(in, ranges, &records_, loaded_ids_.data(), &confirmed);
  if (words.joinable()) words.join();
  if (!records_read || !words_read) {
    records_.clear();
    loaded_ids_.clear();
    source_dict_.Clear();
    target_dict_.Clear();
    return false;
  }
  in.Skip(ranges.starts.back() - in.position());
  next_id_ = count;
  changes_.Reset();
  std::lock_guard<std::mutex> lock(counted_mutex_);
  counted_ = {true, changes_.changes(), records_.size(), confirmed};
  return true;
}

void GiveWayBehindWriters(CTMDatabase& memory) {
  // In short waits, so that a search that begins to wait for the read
  // meanwhile is seen: the writer this waits behind waits for its hold.
  constexpr uint32_t kLookMs = 5;
  for (uint32_t waited = 0; waited < kStoreLockTimeoutMs && !memory.read_awaited();
       waited += kLookMs) {
    CSharedLockGuard guard(memory.lock());
    if (guard.LockBehindWriters(kLookMs)) return;
  }
}

CGivingWay GivingWayBehindWriters(CTMDatabase& memory) {
  return CGivingWay([&memory] { GiveWayBehindWriters(memory); });
}

}  // namespace vorn
