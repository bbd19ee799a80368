/*
 * Turns a phrase into bit masks per word and leaves the scan itself to the base class. Both
 * setters tokenize and pass a word lookup to BuildMasks, which first has the base class list the
 * store ids that each position accepts. A failed build leaves final_mask_ at zero, and FindPhrase
 * then finds nothing.
 */
#include "server/module/tmworker/engine/tm_phrase_search_engine.h"

#include <map>
#include <string>

namespace vorn {
namespace {

constexpr uint32_t kPresentWord = 0x80000000;

}  // namespace

bool CTMPhraseSearchEngine::SetPhrase(const CWordDictionary& dictionary, std::u16string_view phrase,
                                      uint16_t language) {
  std::u16string normalized;
  NormalizeForMemorySide(phrase, language, &normalized);
  Tokenize(normalized);
  return BuildMasks([&dictionary](std::u16string_view word) { return dictionary.Find(word); });
}

bool CTMPhraseSearchEngine::SetPhraseWith(const WordIdLookup& lookup, std::u16string_view phrase) {
  Tokenize(phrase);
  return BuildMasks(lookup);
}

bool CTMPhraseSearchEngine::BuildMasks(const WordIdLookup& lookup) {
  final_mask_ = 0;
  ResetWordMasks();
  BuildPositionAlternatives(lookup);
  const size_t count = heads_.size();
  if (tokens_.empty() || count == 0 || count > kMaxPhrasePositions) {
    heads_.clear();
    return false;
  }
  std::map<uint32_t, uint32_t> masks;
  uint32_t bit = 1;
  // Walks back from the last position, which gets bit 0: for "a b a" the word a gets 101, b gets
  // 010 and final_mask_ becomes 100.
  for (size_t p = count; p-- > 0;) {
    bool known = false;
    const uint32_t head = heads_[p] & kWordIdIndexMask;
    if (head != 0) {
      masks[head] |= bit;
      known = true;
    }
    for (WordId other : alternatives_[p]) {
      const uint32_t k = other & kWordIdIndexMask;
      if (k == 0) continue;
      masks[k] |= bit;
      known = true;
    }
    if (!known) {
      heads_.clear();
      return false;
    }
    bit <<= 1;
  }
  for (const auto& [key, mask] : masks) {
    word_table_.emplace_back(key, mask | kPresentWord);
  }
  FinishWordMasks();
  final_mask_ = 1u << (count - 1);
  return true;
}

}  // namespace vorn
