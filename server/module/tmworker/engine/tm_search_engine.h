// CTMSearchEngine: one prepared query, scored against stored sentences.
//
// A search prepares one engine per query and memory side: SetQueryText
// builds the word table (the store ids of the query's plain words), and,
// when it succeeds, SetQueryPositions builds the positions (one per
// non-space query token) that the edit distance walks. Then, for each
// candidate (the WordId sequence of one side of a record):
//
//   if (engine.PassesWordFilter(ids, n)) score = engine.Score(ids, n);
//
// Scores run from 0 to 10000 (identical word sequences):
//
//   L = max(candidate length, position count), d = weighted edit distance
//   score = (1250 * (8L - d)) / L        in exact integer arithmetic
//
// Edit costs: a plain word (class 0) costs 8 to insert, delete or replace;
// a classed token (number, address, punctuation ...) costs 4 to insert or
// delete inside the sentence and 4 to replace by a token of the same class;
// before the first candidate word and before the first position every
// token costs 8. Example: "Page 5" against the stored "Page 6" has d = 4,
// L = 2: score 7500.
//
// The query is normalised with the normaliser that the memory used for the
// side it is compared with (light for Chinese and Japanese), so a query
// equal to a stored sentence scores 10000. Each preparation tokenises the
// query into a dictionary of its own: a search never adds words to a store.
//
// Thread-safety: an engine belongs to one search on one thread. Preparing
// it reads the store's dictionary; the caller holds the store's shared lock
// while it prepares and scores.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_ENGINE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_ENGINE_H_

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/record_ids.h"
#include "server/module/tmworker/engine/word_dictionary.h"

namespace vorn {

class CWordIdBuffer;

// The score of identical word sequences, and the least score that a fuzzy
// search keeps.
constexpr uint32_t kPerfectScore = 10000;
constexpr uint32_t kMinFuzzyScore = 5000;

// The most positions a phrase may have: each owns one bit of a 32-bit mask
// whose bit 31 marks a present word.
constexpr uint32_t kMaxPhrasePositions = 30;

// A word's id in the store (or mounted file) being searched; 0 when absent.
using WordIdLookup = std::function<uint32_t(std::u16string_view word)>;

// Normalises `text` as the memory normalises the sentences of a side in
// `language` (a 0-based language code). `out` is emptied first.
void NormalizeForMemorySide(std::u16string_view text, uint16_t language, std::u16string* out);

// Gives the written forms under which a word is looked up in a store.
class CDictionayIDConverter {
 public:
  virtual ~CDictionayIDConverter() = default;
  // Empties `forms`, then fills it with the forms of `word`.
  virtual void GetWordVariants(std::set<std::u16string>* forms,
                               const std::u16string& word) const = 0;
};

class CTMSearchEngine : public CDictionayIDConverter {
 public:
  CTMSearchEngine() = default;
  ~CTMSearchEngine() override = default;
  CTMSearchEngine(const CTMSearchEngine&) = delete;
  CTMSearchEngine& operator=(const CTMSearchEngine&) = delete;

  // The word itself only: every position holds one id.
  void GetWordVariants(std::set<std::u16string>* forms, const std::u16string& word) const override;

  // Normalises `text` for `language` and builds the word table from the
  // dictionary of the side. False when the text has no token, or none of
  // its plain words (kinds 0, 2, 6, 10) is in the dictionary: the caller
  // then scores nothing.
  bool SetQueryText(const CWordDictionary& dictionary, std::u16string_view text, uint16_t language);
  // Builds the positions from the text that SetQueryText prepared.
  // REQUIRES: SetQueryText returned true (or was called) with the same
  // dictionary.
  void SetQueryPositions(const CWordDictionary& dictionary);

  // The same over any word list (mounted memory files): `text` is taken as
  // it is, and words are looked up with `lookup`.
  bool SetQueryTextWith(const WordIdLookup& lookup, std::u16string_view text);
  void SetQueryPositionsWith(const WordIdLookup& lookup);

  // The cheap test on shared words: at least half (rounded down) of the
  // smaller of the two plain-word counts must be query words found among
  // the candidate's class-0 words, and the counts must not differ by more
  // than half the larger one.
  bool PassesWordFilter(const WordId* candidate, size_t length) const;

  // The weighted edit distance d between the positions and the candidate.
  uint32_t Distance(const WordId* candidate, size_t length) const;
  // (1250 * (8L - d)) / L; 0 when both are empty.
  uint32_t Score(const WordId* candidate, size_t length) const;
  // Score() when it is at least `min_score`; otherwise some value below
  // `min_score`. Gives up on the distance as soon as the score can no
  // longer reach `min_score`, so it is much cheaper for poor candidates.
  uint32_t ScoreAtLeast(const WordId* candidate, size_t length, uint32_t min_score) const;
  // (8L - d) / L, 8 meaning identical.
  long double Similarity(const WordId* candidate, size_t length) const;

  // Phrase search (prepared by CTMPhraseSearchEngine::SetPhrase): the index
  // where the first occurrence of the phrase begins, or -1.
  int32_t FindPhrase(const WordId* candidate, size_t length) const;

  // Exact pruning. A candidate side is summarised by its length m, its
  // class-0 id count p and a number h that no alignment's cost-free class-0
  // pairs exceed: the longest common subsequence of its class-0 ids and the
  // class-0 positions (up to 64 of them; beyond, per word the smaller of
  // its counts in the candidate and among the positions). Every class-0 token that is not
  // matched costs at least 8 and every classed one at least 4, so
  //   d >= max(8(p - h) + 4 max(0, cc - qc), 8(a0 - h) + 4 max(0, qc - cc),
  //            4 |m - n|)
  // (cc, qc: classed tokens of the candidate and of the positions; a0:
  // class-0 positions; n: positions), which bounds the score from above.
  // Tighter still, the tokens left unmatched on the two sides can at best
  // be replaced by one another in pairs: a plain pair costs 8, a classed
  // pair 4, a plain word against a classed token 8, and an unpaired token
  // 8 or 4; d is at least the cheapest such pairing (plain pairs first,
  // then the leftover plain words against classed tokens, then classed
  // pairs), which is never below the first two terms.
  // False when the bounds do not hold (positions with further forms).
  bool HasScoreBounds() const { return !has_alternatives_; }
  // The cost-free pairs of an alignment are also at most `matched`, the
  // longest common subsequence of all ids with all positions (up to 64
  // positions); unknown, it is taken as h plus the classed tokens of the
  // shorter side. Class-0 pairs count first: each spares 8 on both sides,
  // a classed one 4.
  // The upper bound of the score of a candidate of that shape.
  uint32_t ScoreBound(uint32_t m, uint32_t p, uint32_t h, uint32_t matched = kUnknownMatched) const;
  static constexpr uint32_t kUnknownMatched = 0xFFFFFFFF;
  // h for a candidate, exactly as ScoreBound wants it; its class-0 id
  // count in *plain and `matched` in *matched when asked.
  uint32_t MatchableWords(const WordId* candidate, size_t length, uint32_t* plain = nullptr,
                          uint32_t* matched = nullptr) const;
  // What a search's exact check of a candidate asks, in one pass over its
  // ids: the bound ScoreBound gives with MatchableWords's h, class-0 count
  // and `matched`, when that bound reaches `min_score` and the candidate
  // passes the word filter; 0 otherwise. REQUIRES: HasScoreBounds().
  uint32_t ExactBound(const WordId* candidate, size_t length, uint32_t min_score) const;
  // The same for a record's side as its units (record_ids.h), read as they
  // are decoded; `buffer` holds them decoded where the bound needs them all.
  uint32_t ExactBound(std::span<const uint16_t> units, CWordIdBuffer* buffer,
                      uint32_t min_score) const;
  // The class-0 positions' distinct store ids, ascending, with how many
  // positions hold each; and the number of class-0 positions (unknown
  // words included).
  const std::vector<std::pair<uint32_t, uint32_t>>& plain_positions() const {
    return plain_positions_;
  }
  uint32_t plain_position_count() const { return plain_position_count_; }

  // The word table: sorted (store id, value) pairs.
  uint32_t LookupWordMask(uint32_t key) const;
  void ResetWordMasks();
  bool FinishWordMasks();

  uint32_t position_count() const { return static_cast<uint32_t>(heads_.size()); }
  uint32_t query_word_count() const { return query_word_count_; }
  // Element 0 of each position: the word's store id ORed with the class
  // bits of its token, or the class bits alone for an unknown word.
  const std::vector<WordId>& position_heads() const { return heads_; }
  // The sorted keys of the word table.
  const std::vector<std::pair<uint32_t, uint32_t>>& word_table() const { return word_table_; }

 protected:
  // Tokenises `text` into the engine's own dictionary.
  void Tokenize(std::u16string_view text);
  bool BuildQueryIds(const WordIdLookup& lookup);
  void BuildPositionAlternatives(const WordIdLookup& lookup);
  // When every word of the query is its only form (GetWordVariants), the
  // store ids of the words, per id in private_dictionary_, so that the
  // word table and the positions look each word up once and keep no sets
  // of forms; true then. False (and nothing kept) when a word has other
  // forms: the tables then go form by form.
  bool LookUpOwnForms(const WordIdLookup& lookup);
  std::vector<uint32_t> own_form_ids_;

  CWordDictionary private_dictionary_;
  struct QueryToken {
    uint32_t id;
    uint32_t kind;
  };
  std::vector<QueryToken> tokens_;

  std::vector<std::pair<uint32_t, uint32_t>> word_table_;
  // Per position: element 0 in heads_, the further forms in alternatives_.
  std::vector<WordId> heads_;
  std::vector<std::vector<WordId>> alternatives_;
  bool has_alternatives_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> plain_positions_;
  // Per entry of plain_positions_, the bits of the class-0 positions (in
  // order) that hold the word; used when there are at most 64 of them.
  std::vector<uint64_t> plain_masks_;
  // Bit (id & 63) set for each of those ids: most other ids are turned
  // away without a search.
  uint64_t plain_filter_ = 0;
  // With at most 64 positions: the distinct position values (store id and
  // class bits), ascending, with the bits of the positions holding each,
  // and a filter like plain_filter_.
  std::vector<std::pair<uint32_t, uint64_t>> head_masks_;
  uint64_t head_filter_ = 0;
  // For ExactBound, with at most 64 positions: per id that a position holds
  // or the word table lists, its bits in head_masks_ and plain_masks_ and
  // whether the word filter counts it as found, in an open-addressing
  // table (key 0: free slot) that answers an id in one or two probes.
  struct IdSlot {
    uint32_t key = 0;
    bool in_word_table = false;
    uint64_t head_mask = 0;
    uint64_t plain_mask = 0;
  };
  std::vector<IdSlot> id_slots_;
  uint32_t id_slot_shift_ = 32;
  void BuildIdSlots();
  const IdSlot* FindIdSlot(uint32_t key) const;
  // The same slots by a record's unit, for the ids that take one
  // (record_ids.h): per unit value with the space bit aside, the number of
  // its entry in unit_entries_, 0 (an entry of zeros, a miss for the word
  // filter) for an id that no slot holds. A checked record's ids are query
  // words or not at random, so the probes' branches went wrong about as
  // often as right; a read from the table is the same for every id. Empty
  // when the slots do not fit 255 entries.
  static constexpr size_t kUnitValues = kUnitSpace;  // every unit, its space bit aside
  struct UnitEntry {
    uint64_t head_mask = 0;
    uint64_t plain_mask = 0;
    uint32_t found = 0;  // 1 when the word filter counts the id as found
    uint32_t value = 0;  // its unit value, to clear the table
  };
  std::vector<uint8_t> unit_entry_of_;
  std::vector<UnitEntry> unit_entries_;
  void BuildUnitEntries();
  // What ExactBound gathers over a candidate's ids.
  struct SlotSums {
    uint64_t lcs = ~uint64_t{0};
    uint64_t lcs_all = ~uint64_t{0};
    uint32_t length = 0;
    uint32_t plain = 0;
    uint32_t misses = 0;
  };
  void AddSlotId(uint32_t id, SlotSums* sums) const;
  uint32_t SumsBound(const SlotSums& sums, uint32_t min_score) const;
  uint32_t UnitBound(std::span<const uint16_t> units, uint32_t min_score) const;
  uint32_t plain_position_count_ = 0;
  uint32_t query_word_count_ = 0;
  uint32_t final_mask_ = 0;
  // Distance rows, sized once the positions are known.
  mutable std::vector<uint32_t> row_a_;
  mutable std::vector<uint32_t> row_b_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_ENGINE_H_
