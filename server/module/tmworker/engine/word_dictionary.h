// CWordDictionary: the words of one store, each with a small integer id.
//
// Every translation memory keeps two (source and target language), every
// term base one. A word is the UTF-16 text of one token as TextToWordIds
// (text_tokenizer.h) produces it. Ids are positions in an id-indexed list:
// id 0 names no word, and words get 1, 2, 3, ... in the order in which they
// are first added. An id never changes while its dictionary lives and
// survives saving and loading, because the stored word list is written in id
// order and read back positionally. Words are never removed one at a time;
// a dictionary is only emptied as a whole, together with its store.
//
// Ids are limited to 24 bits so that they fit the index of a WordId (below).
// A dictionary that holds its last id refuses new words: Lookup() with the
// insert flag then answers kDictionaryFull and the caller's encoding fails,
// rather than letting an id spill into the class bits or come back as 0,
// which would read as a space.
//
// Thread-safety: none of its own. The store's reader/writer lock guards it:
// Lookup() with insert, Clear() and Read() need the exclusive hold (or a
// store nobody else sees yet); Find(), Lookup() without insert, Word() and
// Size() need at least a shared hold. Searches and term matches never add to
// a store's dictionary; they collect their words in one of their own.
//
// Word list format (the same inside both store bodies; little-endian, no
// padding):
//
//   offset  size      field
//   0       4         count: number of words, id 0 not counted (u32)
//   4       variable  count words in id order starting with id 1, each its
//                     UTF-16LE code units followed by one 0x0000 unit
//
// Example: the words "a", "bc" are 02 00 00 00  61 00 00 00  62 00 63 00 00 00.
//
// Entry i of a stored list is id i even when a word occurs twice (this
// system never writes such a list): the repeated entry refers to the same
// word, Find() gives the word's first id, and writing the list back gives
// the same bytes.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_WORD_DICTIONARY_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_WORD_DICTIONARY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn {

class BinaryReader;
class BinaryWriter;

// One 32-bit element of a stored sentence:
//
//   bits 0-23   dictionary id, 1 to 0xFFFFFF (0 never occurs in a sequence)
//   bits 24-27  always 0
//   bits 28-30  token class, 0 to 5 (given by the memory store from the
//               token kinds of the tokenizer)
//   bit  31     set when a space follows this word in the text
//
// Example: 0x90000007 is word 7, class 1, followed by a space. A term base's
// key is a sequence of bare dictionary ids with 0 for one space. Decoders take
// the index as the value masked with kWordIdIndexMask.
using WordId = uint32_t;

constexpr uint32_t kWordIdIndexMask = 0x00FFFFFF;
constexpr uint32_t kWordIdClassMask = 0x70000000;
constexpr int kWordIdClassShift = 28;
constexpr uint32_t kWordIdSpaceFollows = 0x80000000;

// Token classes ORed into bits 28-30 of a stored word id.
constexpr uint32_t kTokenClassNumber = 0x20000000;
constexpr uint32_t kTokenClassLink = 0x40000000;  // e-mail addresses, URLs
constexpr uint32_t kTokenClassEnclosed = 0x50000000;
constexpr uint32_t kTokenClassPunct = 0x10000000;
constexpr uint32_t kTokenClassOther = 0x30000000;  // kind 9, never produced

// The largest dictionary id: the most that fits bits 0-23 of a WordId.
constexpr uint32_t kMaxWordId = 0x00FFFFFF;

// Lookup()'s answer when a word is missing, the insert flag is set and the
// dictionary already holds kMaxWordId words. Never a valid id.
constexpr uint32_t kDictionaryFull = 0xFFFFFFFF;

inline uint32_t WordIdIndex(WordId w) { return w & kWordIdIndexMask; }
inline uint32_t WordIdClass(WordId w) { return (w & kWordIdClassMask) >> kWordIdClassShift; }
inline bool WordIdSpaceFollows(WordId w) { return (w & kWordIdSpaceFollows) != 0; }
// REQUIRES: index <= kMaxWordId, word_class <= 7.
inline WordId MakeWordId(uint32_t index, uint32_t word_class, bool space_follows) {
  return index | (word_class << kWordIdClassShift) | (space_follows ? kWordIdSpaceFollows : 0);
}

class CWordDictionary {
 public:
  // An empty dictionary: no words, the list holds entry 0 only. `max_id`
  // lowers the id limit below kMaxWordId (tests use it to reach the limit
  // without millions of words).
  explicit CWordDictionary(uint32_t max_id = kMaxWordId);

  // The list refers to the map's own copies of the words, so a copy would
  // point into the original; moving keeps them valid.
  CWordDictionary(const CWordDictionary&) = delete;
  CWordDictionary& operator=(const CWordDictionary&) = delete;
  CWordDictionary(CWordDictionary&&) = default;
  CWordDictionary& operator=(CWordDictionary&&) = default;

  // The word's id, or 0 when it is absent. Never adds.
  uint32_t Find(std::u16string_view word) const;

  // The word's id. When it is absent: 0 if `insert` is false; otherwise the
  // word is added with the next id (the current Size()) and that id is
  // returned, or kDictionaryFull when no id is left (nothing is added).
  uint32_t Lookup(std::u16string_view word, bool insert);

  // Removes every word; the next word added gets id 1.
  void Clear();

  // Replaces the contents with the word list at the reader's position (a
  // BinaryReader of shared/binary_io.h) and moves the reader past it. Entry
  // i of the list becomes id i. False when the count or a word runs past the
  // end of the reader's data, or the count exceeds the id limit; the
  // dictionary is then empty and the reader's position is of no use (the
  // caller abandons the whole store body).
  bool Read(BinaryReader* reader);
  // Moves the reader past a word list as Read would, without taking the
  // words; false as Read is (the count is not checked against the limit).
  static bool Skip(BinaryReader* reader);

  // Appends the word list (ids 1 to Size()-1 in order) to a writer of
  // shared/binary_io.h (a BinaryFileWriter for the group database file).
  // False as soon as a write fails.
  bool Write(BinaryWriter* writer) const;

  // The word of `id`; null for 0 and for ids at or beyond Size().
  const std::u16string* Word(uint32_t id) const { return id < list_.size() ? list_[id] : nullptr; }

  // Ask the processor ahead for what Word(id) and the word's text read, in
  // three steps a caller spreads over many ids so that their memory waits
  // overlap: the list entry, then the word, then its text (which a short
  // word keeps inside itself). Each step reads what the one before asked
  // for; none changes anything.
  void PrefetchEntry(uint32_t id) const {
    if (id < list_.size()) __builtin_prefetch(&list_[id]);
  }
  void PrefetchWord(uint32_t id) const {
    if (id < list_.size()) __builtin_prefetch(list_[id]);
  }
  void PrefetchText(uint32_t id) const {
    if (id < list_.size() && list_[id] != nullptr) __builtin_prefetch(list_[id]->data());
  }

  // Number of list entries, entry 0 included: one more than the highest id.
  uint32_t Size() const { return static_cast<uint32_t>(list_.size()); }

 private:
  // Hashed (a sorted tree cost a string comparison per level, and the
  // look-ups dominated imports and loads); the transparent hash and
  // equality find string_views without copying them. Nodes never move, so
  // list_ may point at their keys.
  struct WordHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view word) const {
      return std::hash<std::u16string_view>()(word);
    }
  };
  std::unordered_map<std::u16string, uint32_t, WordHash, std::equal_to<>> ids_;
  // Entry i points at the key of ids_ that holds the word of id i; entry 0
  // is null.
  std::vector<const std::u16string*> list_;
  uint32_t max_id_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_WORD_DICTIONARY_H_
