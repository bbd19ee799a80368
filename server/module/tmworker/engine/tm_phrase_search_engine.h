// CTMPhraseSearchEngine: finds a phrase, word for word, inside stored
// sentences.
//
// Prepared once per search with SetPhrase, then FindPhrase (of the base
// class) is called per record. Matching is bit-parallel backward
// nondeterministic DAWG matching: every phrase position owns one bit of a
// 32-bit mask (the last position bit 0), the word table maps each store id
// of the phrase to the mask of the positions that hold it (bit 31 marks a
// present word), and a window of the candidate is read from right to left,
// shifting by what the bits allow. Classes and space-follows bits of the
// candidate are ignored; spacing between the phrase's words does not matter.
//
// Example: the phrase "a b" in the candidate "x a b" is found at 1; in
// "a x b" it is not found.
//
// Thread-safety: as CTMSearchEngine.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_PHRASE_SEARCH_ENGINE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_PHRASE_SEARCH_ENGINE_H_

#include <cstdint>
#include <string_view>

#include "server/module/tmworker/engine/tm_search_engine.h"

namespace vorn {

class CTMPhraseSearchEngine : public CTMSearchEngine {
 public:
  CTMPhraseSearchEngine() = default;

  // Normalises the phrase as the memory normalises sentences of `language`
  // (0-based) and prepares the masks from the side's dictionary. False when
  // no record can contain it: no token, more than kMaxPhrasePositions
  // positions, or a word that the dictionary does not know.
  bool SetPhrase(const CWordDictionary& dictionary, std::u16string_view phrase, uint16_t language);

  // The same over any word list (mounted memory files); the phrase is taken
  // as it is.
  bool SetPhraseWith(const WordIdLookup& lookup, std::u16string_view phrase);

 private:
  bool BuildMasks(const WordIdLookup& lookup);
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_PHRASE_SEARCH_ENGINE_H_
