// CExternalTMFile: one read-only translation memory prepared elsewhere and
// mounted by path ("*.vtm"). It is searched together with the group's own
// memories but never changed, listed record by record or written.
//
// File format (little-endian, UTF-16LE, no padding):
//
//   offset 0   "VTTM"
//   offset 4   u32 version, 256
//   offset 8   u32 flags (kept, not interpreted)
//   offset 12  u32 language pair key, (source << 16) | target, codes 0-7;
//              0 is taken as 1 (English to Chinese)
//   offset 16  source word list, then target word list: u32 count, then
//              count words, each its units and one 0x0000 unit; word i
//              (from 1) has the id i; each list ascends (units compared as
//              unsigned 16-bit numbers, a prefix first) with no word twice,
//              so that a word's id is found by binary search
//   then       u32 n, then n records:
//                u32 first word, u32 second word (kept, not interpreted)
//                u16 n, n x u32 source ids (WordId over the source list)
//                u16 m, m x u32 target ids
//                note units and one 0x0000 unit
//
// Unlike a record of a group-file body, a record has no owner field.
// Example: an empty English-to-Chinese file is "VTTM" 00 01 00 00
// 00 00 00 00 01 00 00 00, then 00 00 00 00 twice (two empty word lists)
// and 00 00 00 00 (no records): 28 bytes.
//
// The whole file is read into memory when it is opened, never mapped, so
// another program that cuts the file short cannot hurt the worker; a file
// above kMaxExternalFileBytes is refused. A file whose languages lie outside
// 0-7 or are equal, or whose word lists do not ascend, is refused too.
//
// Ids whose index lies outside the word list decode to nothing (their space
// bit still adds a space).
//
// Thread-safety: after Open the object is only read; any number of threads
// may search it at once. The row cache has a mutex of its own and hands out
// copies. Owned by CExternalTMSet.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_FILE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/module/tmworker/engine/row_cache.h"

namespace vorn {

// The largest memory file that is mounted, in bytes.
constexpr int64_t kMaxExternalFileBytes = int64_t{2} << 30;

class CExternalTMFile {
 public:
  CExternalTMFile();
  CExternalTMFile(const CExternalTMFile&) = delete;
  CExternalTMFile& operator=(const CExternalTMFile&) = delete;

  // Reads and checks the file at the UTF-8 path. False when it is missing,
  // unreadable, too large or not a valid memory file; the object is then
  // empty.
  bool Open(const std::string& path);
  // The same over bytes already in memory.
  bool OpenImage(std::string_view image);

  uint32_t flags() const { return flags_; }
  // The header's pair key with 0 taken as 1.
  uint32_t pair_key() const { return pair_key_; }
  uint16_t source_language() const { return static_cast<uint16_t>(pair_key_ >> 16); }
  uint16_t target_language() const { return static_cast<uint16_t>(pair_key_ & 0xFFFF); }

  size_t RecordCount() const { return records_.size(); }
  std::span<const uint32_t> SourceIds(size_t index) const;
  std::span<const uint32_t> TargetIds(size_t index) const;

  // The id of a word in the source or target list, 0 when absent.
  uint32_t FindSourceWord(std::u16string_view word) const;
  uint32_t FindTargetWord(std::u16string_view word) const;

  // Decoded texts; false for an index out of range.
  bool GetSourceText(size_t index, std::u16string* text) const;
  bool GetTargetText(size_t index, std::u16string* text) const;
  bool GetNote(size_t index, std::u16string* note) const;

  // Both texts through the row cache, copied out; false for an index out
  // of range.
  bool CopyRowTexts(size_t index, std::u16string* source, std::u16string* target);

 private:
  struct Word {
    uint32_t offset = 0;  // into words_
    uint32_t length = 0;
  };
  struct Record {
    uint32_t first = 0;
    uint32_t second = 0;
    size_t ids = 0;  // into ids_: source ids, then target ids
    uint16_t source_count = 0;
    uint16_t target_count = 0;
    size_t note = 0;  // into notes_
    uint32_t note_length = 0;
  };
  void Reset();
  std::u16string_view WordAt(const std::vector<Word>& list, uint32_t id) const;
  uint32_t FindWord(const std::vector<Word>& list, std::u16string_view word) const;
  std::u16string Decode(std::span<const uint32_t> ids, const std::vector<Word>& list) const;

  uint32_t flags_ = 0;
  uint32_t pair_key_ = 0;
  std::u16string words_;            // every word of both lists, back to back
  std::vector<Word> source_words_;  // entry 0 is empty
  std::vector<Word> target_words_;
  std::vector<uint32_t> ids_;
  std::u16string notes_;
  std::vector<Record> records_;

  CRowCache rows_;  // keyed by position
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_FILE_H_
