/*
 * Holds the terms of one language pair as a vector sorted by key, where a key is the list of word
 * ids of the source term. EncodeTerm makes a key from text, and the searches rely on the sort
 * order to find equal keys, or keys with a common beginning, side by side. Changes to the stored
 * content go through MarkChanged so that the next save notices them. Write puts the records out in
 * vector order without their ids, and Read keeps that order and numbers them afresh.
 */
#include "server/module/tmworker/engine/term_database.h"

#include <algorithm>

#include "server/module/tmworker/engine/store_body_format.h"
#include "server/module/tmworker/engine/text_tokenizer.h"
#include "shared/binary_io.h"

namespace vorn {
namespace {

// True when `key` begins with `prefix`.
bool StartsWith(const std::vector<uint32_t>& key, const std::vector<uint32_t>& prefix) {
  // The size test comes first because std::equal reads prefix.size() elements of `key`.
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

// Id 0, the space, sorts below every word id, so {5} comes before {5, 0, 7}, and that before {5,
// 2}.
bool TermKeyLess(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

CTermDatabase::CTermDatabase() = default;
CTermDatabase::~CTermDatabase() = default;

uint32_t CTermDatabase::flags() const {
  return stored_flags_ | (IsModified() ? kStoreModified : 0);
}

// Leading spaces and repeated spaces are dropped, but one trailing space stays: token ids 0 5 0 0
// 7 0 become the key 5 0 7 0. On -1 the key may be partly filled, and words already added to the
// dictionary stay there.
int CTermDatabase::EncodeTerm(const std::u16string& text, std::vector<uint32_t>* key) {
  key->clear();
  std::vector<TokenId> tokens;
  if (TextToWordIds(text, &dictionary_, &tokens) < 0) return -1;
  bool last_was_word = false;
  for (const TokenId& token : tokens) {
    if (token.Id == 0) {
      // Any kind but a space with id 0 means the dictionary refused a word.
      if ((token.Kind & ~KIND_NEW) != KIND_SPACE) return -1;
      if (!last_was_word) continue;
      last_was_word = false;
    } else {
      last_was_word = true;
    }
    // Checked before the push, so a key never grows past the limit; Write refuses a longer one,
    // which would fail the save of the whole section.
    if (key->size() >= kMaxSequenceIds) return -1;
    key->push_back(token.Id);
  }
  return static_cast<int>(key->size());
}

// An id the dictionary does not know adds nothing to the text. Spaces that EncodeTerm dropped do
// not come back, so the result can differ from the text first entered.
std::u16string CTermDatabase::DecodeTerm(const std::vector<uint32_t>& key) const {
  std::u16string text;
  for (uint32_t id : key) {
    if (id == 0) {
      text += u' ';
    } else if (const std::u16string* word = dictionary_.Word(id)) {
      text += *word;
    }
  }
  return text;
}

void CTermDatabase::InsertSorted(TermRecord record) {
  // upper_bound gives the place behind all equal keys, which keeps them in order of arrival. The
  // insert shifts the records behind it, so indices and record pointers taken earlier no longer
  // hold.
  auto at = std::upper_bound(records_.begin(), records_.end(), record.key,
                             [](const std::vector<uint32_t>& key, const TermRecord& other) {
                               return TermKeyLess(key, other.key);
                             });
  records_.insert(at, std::move(record));
}

TermRecord CTermDatabase::NewRecord(bool confirmed, const std::u16string& translation,
                                    const std::vector<uint32_t>& key, uint32_t owner,
                                    uint32_t stamp, const std::u16string* note) {
  TermRecord record;
  record.flags = confirmed ? kRecordConfirmed : 0;
  record.owner = owner;
  record.stamp = stamp;
  record.key = key;
  // Cut now, because a stored text ends at its first NUL; memory and a later load then agree.
  record.translation = CutAtNul(translation);
  if (note != nullptr) record.note = CutAtNul(*note);
  // next_id_ is the last id given out, not the next free one, so the first record of a new term
  // base gets id 1. AddRecord and AppendRecordUnsorted return it right after this step.
  record.id = ++next_id_;
  return record;
}

uint32_t CTermDatabase::AddRecord(bool confirmed, const std::u16string& translation,
                                  const std::vector<uint32_t>& key, uint32_t owner, uint32_t stamp,
                                  const std::u16string* note) {
  InsertSorted(NewRecord(confirmed, translation, key, owner, stamp, note));
  MarkChanged();
  return next_id_;
}

uint32_t CTermDatabase::AppendRecordUnsorted(bool confirmed, const std::u16string& translation,
                                             const std::vector<uint32_t>& key, uint32_t owner,
                                             uint32_t stamp, const std::u16string* note) {
  // Until SortRecords runs, the vector may be out of key order, and FindByKey and the lookups
  // built on it cannot be relied on.
  records_.push_back(NewRecord(confirmed, translation, key, owner, stamp, note));
  MarkChanged();
  return next_id_;
}

bool CTermDatabase::UpdateRecord(size_t index, const std::vector<uint32_t>& key,
                                 const std::u16string& translation, uint32_t owner, uint32_t stamp,
                                 const std::u16string* note) {
  if (index >= records_.size()) return false;
  TermRecord& old = records_[index];
  if (old.key != key) {
    // The new record is complete before the erase, since `old` refers to the slot that the erase
    // overwrites. Flags and id carry over, so a confirmed term stays confirmed under its new key.
    TermRecord record;
    record.flags = old.flags;
    record.id = old.id;
    record.owner = owner;
    record.stamp = stamp;
    record.key = key;
    record.translation = CutAtNul(translation);
    if (note != nullptr) record.note = CutAtNul(*note);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
    InsertSorted(std::move(record));
  } else {
    // With the key unchanged, the record keeps its place among equal keys.
    old.translation = CutAtNul(translation);
    old.owner = owner;
    old.stamp = stamp;
    old.note = note != nullptr ? CutAtNul(*note) : std::u16string();
  }
  MarkChanged();
  return true;
}

bool CTermDatabase::ConfirmRecords(uint32_t stamp, const std::set<uint32_t>& ids) {
  if (ids.empty()) return false;
  // One walk finds every listed record: a search per id would make a
  // large confirmation quadratic.
  std::vector<std::pair<uint32_t, size_t>> listed;  // (id, index)
  for (size_t i = 0; i < records_.size(); ++i) {
    if (ids.count(records_[i].id) != 0) listed.emplace_back(records_[i].id, i);
  }
  // Largest id first decides which of several equal terms survives: if unconfirmed 4 and 9 share
  // key and translation, 9 is confirmed, then 4 finds it and is removed.
  std::sort(listed.begin(), listed.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  bool done = false;
  // Removal waits until after the loop, because erasing here would shift the indices held in
  // `listed`.
  std::vector<size_t> doomed;
  for (const auto& [id, index] : listed) {
    TermRecord& record = records_[index];
    if (record.IsConfirmed()) continue;
    bool duplicate = false;
    // Equal keys lie side by side, so the scan covers just that run and not the whole term base.
    for (size_t i = FindByKey(record.key); i < records_.size() && records_[i].key == record.key;
         ++i) {
      if (records_[i].IsConfirmed() && records_[i].translation == record.translation) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      doomed.push_back(index);  // never confirmed, so no later check sees it
    } else {
      record.flags |= kRecordConfirmed;
      record.stamp = stamp;
    }
    done = true;
  }
  RemoveRecords(doomed);
  if (done) MarkChanged();
  return done;
}

bool CTermDatabase::ConfirmRecordAt(size_t index) {
  if (index >= records_.size() || records_[index].IsConfirmed()) return false;
  records_[index].flags |= kRecordConfirmed;
  MarkChanged();
  return true;
}

bool CTermDatabase::RemoveRecords(const std::vector<size_t>& indices) {
  // One mark per record lets the indices come in any order and repeat without harm.
  std::vector<bool> doomed(records_.size(), false);
  bool any = false;
  for (size_t index : indices) {
    if (index >= records_.size()) continue;
    doomed[index] = true;
    any = true;
  }
  if (!any) return false;
  // One compaction pass: erasing one at a time would move the tail once
  // per removed record.
  size_t kept = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (doomed[i]) continue;
    // Survivors move down over the gaps: removing 1 and 3 of five records moves 2 to slot 1 and 4
    // to slot 2, and the resize then cuts to 3. The test avoids moving a record onto itself before
    // the first gap.
    if (kept != i) records_[kept] = std::move(records_[i]);
    ++kept;
  }
  records_.resize(kept);
  MarkChanged();
  return true;
}

bool CTermDatabase::RestoreRecordIds(const std::vector<uint32_t>& ids, uint32_t next_id) {
  if (ids.size() != records_.size()) return false;
  // Checked on a sorted copy before anything is changed. Ids 3, 1, 7 fit with next_id 9 but not
  // with 6, because 7 would later be given out a second time. No change is marked, since ids are
  // not part of the stored body.
  std::vector<uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
      (!sorted.empty() && (sorted.front() == 0 || sorted.back() > next_id))) {
    return false;
  }
  for (size_t i = 0; i < ids.size(); ++i) records_[i].id = ids[i];
  next_id_ = next_id;
  return true;
}

int64_t CTermDatabase::FindRecordById(uint32_t id) const {
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].id == id) return static_cast<int64_t>(i);
  }
  return -1;
}

// Gives RecordCount() when every key is below `key`, so callers must test the index before using
// it.
size_t CTermDatabase::FindByKey(const std::vector<uint32_t>& key) const {
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [](const TermRecord& record, const std::vector<uint32_t>& value) {
                               return TermKeyLess(record.key, value);
                             });
  return static_cast<size_t>(it - records_.begin());
}

void CTermDatabase::SortRecords() {
  std::sort(records_.begin(), records_.end(),
            [](const TermRecord& a, const TermRecord& b) { return TermKeyLess(a.key, b.key); });
}

void CTermDatabase::CountRecords(uint32_t owner, uint32_t* confirmed, uint32_t* unconfirmed,
                                 uint32_t timeout_ms) {
  *confirmed = 0;
  *unconfirmed = 0;
  CSharedLockGuard guard(lock_);
  // On a timeout both counts stay at the 0 set above.
  if (!guard.Lock(timeout_ms)) return;
  for (const TermRecord& record : records_) {
    if (owner != 0 && record.owner != owner) continue;
    if (record.IsConfirmed()) {
      ++*confirmed;
    } else {
      ++*unconfirmed;
    }
  }
}

uint32_t CTermDatabase::GetWordId(const std::u16string& word) { return dictionary_.Find(word); }

// The pointers lead into the record vector and hold only until a record is added, moved or
// removed.
size_t CTermDatabase::FindTerms(const std::vector<uint32_t>& ids,
                                std::vector<const TermRecord*>* terms) {
  terms->clear();
  if (ids.empty()) return 0;
  for (size_t i = FindByKey(ids); i < records_.size() && records_[i].key == ids; ++i) {
    terms->push_back(&records_[i]);
  }
  return terms->size();
}

bool CTermDatabase::HasTermWithPrefix(const std::vector<uint32_t>& ids) {
  // Every key begins with an empty prefix, so without this test any term base with records would
  // answer true.
  if (ids.empty()) return false;
  // Keys that begin with `ids` sort directly from this position on, so looking at one record
  // settles the question.
  size_t i = FindByKey(ids);
  return i < records_.size() && StartsWith(records_[i].key, ids);
}

CDictionaryDatabase::KeyRange CTermDatabase::AllKeys() { return KeyRange{0, records_.size()}; }

// Narrows a range whose keys share their first `depth` ids to those with `id` next; start with
// AllKeys at depth 0 and go one deeper each time. With keys {5}, {5,0,7}, {5,0,9}, {6}, the range
// 0-4 becomes 0-3 for id 5, 1-3 for id 0 and 1-2 for id 7 (last is exclusive).
CDictionaryDatabase::KeyRange CTermDatabase::NarrowKeys(KeyRange range, size_t depth, uint32_t id) {
  range.last = std::min(range.last, records_.size());
  if (range.empty()) return KeyRange{};
  auto begin = records_.begin() + static_cast<std::ptrdiff_t>(range.first);
  auto end = records_.begin() + static_cast<std::ptrdiff_t>(range.last);
  // Within the range the keys of exactly `depth` ids come first, and the
  // longer ones follow ordered by their id at `depth`.
  auto low = std::partition_point(begin, end, [&](const TermRecord& record) {
    return record.key.size() <= depth || record.key[depth] < id;
  });
  // From `low` on, each key is longer than `depth`, so key[depth] exists.
  auto high = std::partition_point(
      low, end, [&](const TermRecord& record) { return record.key[depth] == id; });
  return KeyRange{static_cast<size_t>(low - records_.begin()),
                  static_cast<size_t>(high - records_.begin())};
}

size_t CTermDatabase::TermsEndingAt(KeyRange range, size_t depth,
                                    std::vector<const TermRecord*>* terms) {
  terms->clear();
  range.last = std::min(range.last, records_.size());
  for (size_t i = range.first; i < range.last; ++i) {
    // Keys of exactly `depth` ids lead a range narrowed to that depth, so the first longer key
    // ends the search. In the example at NarrowKeys, range 0-3 at depth 1 yields {5}, and range
    // 1-3 at depth 2 yields nothing.
    if (records_[i].key.size() != depth) break;
    terms->push_back(&records_[i]);
  }
  return terms->size();
}

bool CTermDatabase::Write(BinaryFileWriter& out, uint64_t* covered) const {
  *covered = changes_.changes();
  // While changes are unsaved, flags() has the modified bit set, so the bit goes into the body;
  // Read clears it again.
  WriteStoreBodyHeader(out, kTagDict, flags(), header_word_);
  dictionary_.Write(&out);
  out.WriteInt32(static_cast<uint32_t>(records_.size()));
  for (const TermRecord& record : records_) {
    if (record.key.size() > kMaxSequenceIds) return false;
    out.WriteInt32(record.flags);
    out.WriteInt32(record.owner);
    out.WriteInt32(record.stamp);
    out.WriteInt16(static_cast<uint16_t>(record.key.size()));
    for (uint32_t id : record.key) out.WriteInt32(id);
    WriteTerminatedText(out, record.translation);
    if (!WriteTerminatedText(out, record.note)) return false;
  }
  return !out.failed();
}

// A false return can leave the object half filled; CStoreSet then destroys it without publishing
// it.
bool CTermDatabase::Read(BinaryReader& in) {
  uint32_t flags = 0;
  if (!ReadStoreBodyHeader(in, kTagDict, &flags, &header_word_)) return false;
  stored_flags_ = flags & ~kStoreModified;
  if (!dictionary_.Read(&in)) return false;
  // The count comes from the input, so the reserve below is capped by the bytes left: 180 bytes
  // allow at most 10 records. The 18 bytes are three u32, the u16 key length and two u16
  // terminators.
  uint32_t count = 0;
  if (!in.ReadInt32(&count)) return false;
  // Each record takes at least 18 bytes.
  records_.reserve(std::min<size_t>(count, in.remaining() / 18));
  for (uint32_t i = 0; i < count; ++i) {
    TermRecord record;
    uint16_t key_length = 0;
    if (!in.ReadInt32(&record.flags) || !in.ReadInt32(&record.owner) ||
        !in.ReadInt32(&record.stamp) || !in.ReadInt16(&key_length) ||
        !ReadU32Array(in, key_length, &record.key) ||
        !ReadTerminatedText(in, &record.translation) || !ReadTerminatedText(in, &record.note)) {
      return false;
    }
    record.id = i + 1;
    records_.push_back(std::move(record));
  }
  // The records got ids 1 to count, so the next new one gets count + 1.
  next_id_ = count;
  changes_.Reset();
  return true;
}

}  // namespace vorn
