/*
 * Loads a prepared translation memory into flat pools in memory and answers lookups on it by word
 * and by record position. Opening parses the header, both word lists and the records in one pass;
 * a failure at any point empties the object again, so no half-read state stays behind. Words, ids
 * and notes lie back to back in shared pools, and the word and record tables hold positions into
 * them. Texts are not stored: they are decoded from the ids on request, and CopyRowTexts goes
 * through the row cache to do so.
 */
#include "server/module/tmworker/engine/external_memory_file.h"

#include <algorithm>

#include "platform/files.h"
#include "server/module/tmworker/engine/store_body_format.h"
#include "server/module/tmworker/engine/word_dictionary.h"
#include "shared/binary_io.h"

namespace vorn {
namespace {

constexpr uint32_t kLanguageCount = 8;

// Reads units up to the next 0x0000 unit (consumed) and appends them.
bool ReadUnits(BinaryReader& in, std::u16string* pool, uint32_t* length) {
  // The length counts from here, since the pool already holds the units of earlier words or notes.
  const size_t start = pool->size();
  for (;;) {
    uint16_t unit = 0;
    // Input that ends before the 0x0000 unit fails. Units already appended stay in the pool; the
    // callers clear them through Reset.
    if (!in.ReadInt16(&unit)) return false;
    if (unit == 0) break;
    pool->push_back(static_cast<char16_t>(unit));
  }
  *length = static_cast<uint32_t>(pool->size() - start);
  return true;
}

}  // namespace

CExternalTMFile::CExternalTMFile() { Reset(); }

void CExternalTMFile::Reset() {
  flags_ = 0;
  pair_key_ = 0;
  words_.clear();
  // Each list restarts with one empty entry so that positions equal ids: the first word read gets
  // id 1, and 0 stays free to mean absent.
  source_words_.assign(1, Word());
  target_words_.assign(1, Word());
  ids_.clear();
  notes_.clear();
  records_.clear();
  rows_.Clear();
}

bool CExternalTMFile::Open(const std::string& path) {
  Reset();
  CFile file;
  if (!file.Open(path, CFile::Mode::kRead)) return false;
  const int64_t size = file.Size();
  // Checked before the buffer is sized. The limit of 2^31 bytes also keeps word offsets within 32
  // bits, since a unit takes two bytes.
  if (size <= 0 || size > kMaxExternalFileBytes) return false;
  std::string image;
  image.resize(static_cast<size_t>(size));
  if (!file.ReadExact(image.data(), image.size())) return false;
  return OpenImage(image);
}

bool CExternalTMFile::OpenImage(std::string_view image) {
  Reset();
  BinaryReader in(image);
  uint32_t tag = 0;
  uint32_t version = 0;
  uint32_t key = 0;
  if (!in.ReadInt32(&tag) || tag != kTagVttm || !in.ReadInt32(&version) ||
      version != kStoreBodyVersion || !in.ReadInt32(&flags_) || !in.ReadInt32(&key)) {
    Reset();
    return false;
  }
  // Key 0 becomes 1, which splits into source 0 and target 1; key 0x00020001 gives source 2 and
  // target 1.
  if (key == 0) key = 1;
  const uint32_t source = key >> 16;
  const uint32_t target = key & 0xFFFF;
  if (source >= kLanguageCount || target >= kLanguageCount || source == target) {
    Reset();
    return false;
  }
  pair_key_ = key;

  for (std::vector<Word>* list : {&source_words_, &target_words_}) {
    uint32_t count = 0;
    // Each word takes at least its 2-byte terminator, so 1000 remaining bytes hold at most 500
    // words; a larger count is refused before the reserve below allocates for it. The count must
    // also fit the index bits of a word id.
    if (!in.ReadInt32(&count) || count > kWordIdIndexMask || count > in.remaining() / 2) {
      Reset();
      return false;
    }
    list->reserve(static_cast<size_t>(count) + 1);
    for (uint32_t i = 0; i < count; ++i) {
      Word word;
      word.offset = static_cast<uint32_t>(words_.size());
      if (!ReadUnits(in, &words_, &word.length)) {
        Reset();
        return false;
      }
      // The ids of a query's words are found by binary search: a list out
      // of order would silently miss words, so it is refused.
      if (list->size() > 1) {
        // Both views are made after the new word was appended, because appending can move the
        // pool. The strict comparison refuses a repeated word as well.
        const Word& last = list->back();
        std::u16string_view before(words_.data() + last.offset, last.length);
        std::u16string_view now(words_.data() + word.offset, word.length);
        if (!(before < now)) {
          Reset();
          return false;
        }
      }
      list->push_back(word);
    }
  }

  uint32_t count = 0;
  if (!in.ReadInt32(&count)) {
    Reset();
    return false;
  }
  // A record takes at least 14 bytes.
  records_.reserve(std::min<size_t>(count, in.remaining() / 14));
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) {
    Record record;
    uint16_t source_count = 0;
    uint16_t target_count = 0;
    // Both id runs of a record go into ids_ one after the other, so this start and the two counts
    // locate them: start 10 with 3 source and 2 target ids means entries 10 to 12 and 13 to 14.
    record.ids = ids_.size();
    if (!in.ReadInt32(&record.first) || !in.ReadInt32(&record.second) ||
        !in.ReadInt16(&source_count) || !ReadU32Array(in, source_count, &ids)) {
      Reset();
      return false;
    }
    ids_.insert(ids_.end(), ids.begin(), ids.end());
    if (!in.ReadInt16(&target_count) || !ReadU32Array(in, target_count, &ids)) {
      Reset();
      return false;
    }
    ids_.insert(ids_.end(), ids.begin(), ids.end());
    record.source_count = source_count;
    record.target_count = target_count;
    record.note = notes_.size();
    if (!ReadUnits(in, &notes_, &record.note_length)) {
      Reset();
      return false;
    }
    records_.push_back(record);
  }
  return true;
}

// The index is not checked here and must be below RecordCount(). The span points into ids_, so it
// ends with the next Open or OpenImage.
std::span<const uint32_t> CExternalTMFile::SourceIds(size_t index) const {
  const Record& record = records_[index];
  return std::span<const uint32_t>(ids_.data() + record.ids, record.source_count);
}

std::span<const uint32_t> CExternalTMFile::TargetIds(size_t index) const {
  const Record& record = records_[index];
  return std::span<const uint32_t>(ids_.data() + record.ids + record.source_count,
                                   record.target_count);
}

std::u16string_view CExternalTMFile::WordAt(const std::vector<Word>& list, uint32_t id) const {
  // An empty view for such ids lets Decode pass over ids that have no word in the list.
  if (id == 0 || id >= list.size()) return {};
  return std::u16string_view(words_.data() + list[id].offset, list[id].length);
}

uint32_t CExternalTMFile::FindWord(const std::vector<Word>& list, std::u16string_view word) const {
  // Narrows to the first word not less than the wanted one, starting at 1 to leave out the empty
  // entry. With three words, low 1 and high 4 probe id 2 first.
  size_t low = 1;
  size_t high = list.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const std::u16string_view at = WordAt(list, static_cast<uint32_t>(middle));
    if (at < word) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // low may be one past the last word, or stand at the next larger word, so only equality counts
  // as found.
  if (low < list.size() && WordAt(list, static_cast<uint32_t>(low)) == word) {
    return static_cast<uint32_t>(low);
  }
  return 0;
}

uint32_t CExternalTMFile::FindSourceWord(std::u16string_view word) const {
  return FindWord(source_words_, word);
}

uint32_t CExternalTMFile::FindTargetWord(std::u16string_view word) const {
  return FindWord(target_words_, word);
}

std::u16string CExternalTMFile::Decode(std::span<const uint32_t> ids,
                                       const std::vector<Word>& list) const {
  std::u16string text;
  for (uint32_t id : ids) {
    // With "red" as word 1 and "sky" as word 2, id 1 with the space bit followed by a plain id 2
    // gives "red sky".
    text.append(WordAt(list, id & kWordIdIndexMask));
    if ((id & kWordIdSpaceFollows) != 0) text += u' ';
  }
  return text;
}

bool CExternalTMFile::GetSourceText(size_t index, std::u16string* text) const {
  text->clear();
  if (index >= records_.size()) return false;
  *text = Decode(SourceIds(index), source_words_);
  return true;
}

bool CExternalTMFile::GetTargetText(size_t index, std::u16string* text) const {
  text->clear();
  if (index >= records_.size()) return false;
  *text = Decode(TargetIds(index), target_words_);
  return true;
}

bool CExternalTMFile::GetNote(size_t index, std::u16string* note) const {
  note->clear();
  if (index >= records_.size()) return false;
  note->assign(notes_, records_[index].note, records_[index].note_length);
  return true;
}

bool CExternalTMFile::CopyRowTexts(size_t index, std::u16string* source, std::u16string* target) {
  source->clear();
  target->clear();
  // The range is checked before the cache is asked, so the fill function below only meets
  // positions that exist and can ignore the results of its two calls.
  if (index >= records_.size()) return false;
  rows_.Copy(
      index,
      [&](std::u16string* source_text, std::u16string* target_text) {
        GetSourceText(index, source_text);
        GetTargetText(index, target_text);
      },
      source, target);
  return true;
}

}  // namespace vorn
