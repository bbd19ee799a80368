/*
 * Scores stored sentences, given as sequences of word ids, against one prepared query by a
 * weighted edit distance. A query is tokenized into a private dictionary and its words are looked
 * up in the store, which fills word_table_ and then the tables per position; positions come second
 * because the slot table reads word_table_. ExactBound can reject a candidate cheaply from word
 * counts and common subsequences, and ScoreAtLeast or Score then runs the distance. FindPhrase
 * scans with the same word table, there holding bit masks.
 */
#include "server/module/tmworker/engine/tm_search_engine.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

#include "server/module/tmworker/engine/record_ids.h"
#include "server/module/tmworker/engine/text_tokenizer.h"

namespace vorn {
namespace {

// Bits of a stored WordId that take part in comparisons: the space-follows
// bit does not.
constexpr uint32_t kComparedBits = ~kWordIdSpaceFollows;

// Cost of inserting or deleting a plain word, and a classed token.
constexpr uint32_t kPlainCost = 8;
constexpr uint32_t kClassedCost = 4;

// Score units per similarity unit: 8 * 1250 = 10000.
constexpr uint64_t kScorePerUnit = 1250;

}  // namespace

void NormalizeForMemorySide(std::u16string_view text, uint16_t language, std::u16string* out) {
  if (language == kLanguageChinese || language == kLanguageJapanese) {
    NormalizeTextLight(text, out);
  } else {
    NormalizeText(text, out);
  }
}

void CTMSearchEngine::GetWordVariants(std::set<std::u16string>* forms,
                                      const std::u16string& word) const {
  forms->clear();
  forms->insert(word);
}

// Replaces the tokens with those of a new text. Their ids come from private_dictionary_, so they
// mean something only within this query and need a lookup to become store ids. If tokenizing
// fails, tokens_ stays empty.
void CTMSearchEngine::Tokenize(std::u16string_view text) {
  private_dictionary_.Clear();
  tokens_.clear();
  std::vector<TokenId> pairs;
  if (TextToWordIds(text, &private_dictionary_, &pairs) < 0) return;
  tokens_.reserve(pairs.size());
  for (const TokenId& pair : pairs) {
    tokens_.push_back(QueryToken{pair.Id, pair.Kind & KIND_MASK});
  }
}

// Prepares the word table only; SetQueryPositions has to follow before scoring, as heads_ and the
// position masks are filled there. False if there is no token or no plain word has a store id.
bool CTMSearchEngine::SetQueryText(const CWordDictionary& dictionary, std::u16string_view text,
                                   uint16_t language) {
  std::u16string normalized;
  NormalizeForMemorySide(text, language, &normalized);
  Tokenize(normalized);
  return BuildQueryIds([&dictionary](std::u16string_view word) { return dictionary.Find(word); });
}

void CTMSearchEngine::SetQueryPositions(const CWordDictionary& dictionary) {
  BuildPositionAlternatives(
      [&dictionary](std::u16string_view word) { return dictionary.Find(word); });
}

bool CTMSearchEngine::SetQueryTextWith(const WordIdLookup& lookup, std::u16string_view text) {
  Tokenize(text);
  return BuildQueryIds(lookup);
}

void CTMSearchEngine::SetQueryPositionsWith(const WordIdLookup& lookup) {
  BuildPositionAlternatives(lookup);
}

// Looks each distinct word up once, so that BuildQueryIds and BuildPositionAlternatives share the
// ids. This works only if every word is its own sole form; a single word with a variant leaves
// own_form_ids_ empty, and both methods then look up form by form.
bool CTMSearchEngine::LookUpOwnForms(const WordIdLookup& lookup) {
  own_form_ids_.clear();
  const uint32_t size = private_dictionary_.Size();
  std::set<std::u16string> forms;
  for (uint32_t id = 1; id < size; ++id) {
    const std::u16string& word = *private_dictionary_.Word(id);
    GetWordVariants(&forms, word);
    if (forms.size() != 1 || *forms.begin() != word) return false;
  }
  own_form_ids_.assign(size, 0);
  for (uint32_t id = 1; id < size; ++id) own_form_ids_[id] = lookup(*private_dictionary_.Word(id));
  return true;
}

bool CTMSearchEngine::BuildQueryIds(const WordIdLookup& lookup) {
  own_form_ids_.clear();
  if (tokens_.empty()) return false;
  ResetWordMasks();
  query_word_count_ = 0;
  const bool own_forms = LookUpOwnForms(lookup);
  // Each word's only form is itself: a word is added once, by its first
  // token (distinct words have distinct ids in the engine's dictionary).
  std::vector<bool> word_added(own_form_ids_.size(), false);
  std::set<std::u16string> added;
  std::set<std::u16string> forms;
  for (const QueryToken& token : tokens_) {
    switch (token.kind) {
      case KIND_CHAR:
      case KIND_WORD:
      case KIND_CJK:
      case KIND_ALNUM:
        break;
      default:
        continue;  // stored with a class: not a plain word
    }
    const std::u16string* word = private_dictionary_.Word(token.id);
    if (word != nullptr && own_forms) {
      const uint32_t id = own_form_ids_[token.id];
      if (id != 0 && !word_added[token.id]) {
        word_added[token.id] = true;
        word_table_.emplace_back(id, token.id);
      }
    } else if (word != nullptr) {
      GetWordVariants(&forms, *word);
      for (const std::u16string& form : forms) {
        uint32_t id = lookup(form);
        if (id != 0 && added.insert(form).second) {
          word_table_.emplace_back(id, token.id);
        }
      }
    }
    // Repeated and unknown words count too: "a b a" gives 3 even if b has no store id, because the
    // word filter compares this with the candidate's number of plain ids.
    ++query_word_count_;
  }
  return FinishWordMasks();
}

// Builds what depends on query positions. Spaces take no position; any other token becomes a head,
// its store id joined with its class bits, plus the ids of its other forms, which Distance accepts
// at cost 1. A word without a store id keeps just its class bits, so an unknown plain word is 0
// but still holds a position that must be paid for.
void CTMSearchEngine::BuildPositionAlternatives(const WordIdLookup& lookup) {
  heads_.clear();
  alternatives_.clear();
  has_alternatives_ = false;
  std::set<std::u16string> forms;
  for (const QueryToken& token : tokens_) {
    if (token.kind == KIND_SPACE) continue;
    uint32_t word_class = TokenClassOfKind(token.kind);
    WordId head = word_class;
    std::vector<WordId> others;
    const std::u16string* word = private_dictionary_.Word(token.id);
    if (word != nullptr && !own_form_ids_.empty()) {
      const uint32_t id = own_form_ids_[token.id];
      if (id != 0) head = id | word_class;
    } else if (word != nullptr) {
      GetWordVariants(&forms, *word);
      for (const std::u16string& form : forms) {
        uint32_t id = lookup(form);
        if (id == 0) continue;
        if (form == *word) {
          head = id | word_class;
        } else {
          others.push_back(id | word_class);
        }
      }
    }
    if (!others.empty()) has_alternatives_ = true;
    heads_.push_back(head);
    alternatives_.push_back(std::move(others));
  }
  row_a_.assign(heads_.size() + 1, 0);
  row_b_.assign(heads_.size() + 1, 0);
  plain_positions_.clear();
  plain_position_count_ = 0;
  for (WordId head : heads_) {
    if ((head & kWordIdClassMask) != 0) continue;
    ++plain_position_count_;
    if (head != 0) plain_positions_.emplace_back(head, 1);
  }
  // Merges equal ids once they are neighbours: heads 7, 5, 7 become (5, 1), (7, 2). The order also
  // serves the later binary searches.
  std::sort(plain_positions_.begin(), plain_positions_.end());
  size_t kept = 0;
  for (size_t i = 0; i < plain_positions_.size(); ++i) {
    if (kept > 0 && plain_positions_[kept - 1].first == plain_positions_[i].first) {
      ++plain_positions_[kept - 1].second;
    } else {
      plain_positions_[kept++] = plain_positions_[i];
    }
  }
  plain_positions_.resize(kept);
  // A quick test on the low six bits. Ids 5 and 69 share bit 5, so a set bit may be a coincidence,
  // but a clear one proves absence.
  plain_filter_ = 0;
  for (const auto& [word, times] : plain_positions_) {
    plain_filter_ |= uint64_t{1} << (word & 63);
  }
  head_masks_.clear();
  head_filter_ = 0;
  // One bit per position fits only up to 64 positions. Heads 7, 5, 7 give mask 101 for 7 and 010
  // for 5.
  if (heads_.size() <= 64) {
    for (size_t i = 0; i < heads_.size(); ++i) {
      // A head without a store id (an unknown word) equals no stored id.
      if ((heads_[i] & kWordIdIndexMask) == 0) continue;
      head_masks_.emplace_back(heads_[i], uint64_t{1} << i);
    }
    std::sort(head_masks_.begin(), head_masks_.end());
    size_t merged = 0;
    for (size_t i = 0; i < head_masks_.size(); ++i) {
      if (merged > 0 && head_masks_[merged - 1].first == head_masks_[i].first) {
        head_masks_[merged - 1].second |= head_masks_[i].second;
      } else {
        head_masks_[merged++] = head_masks_[i];
      }
    }
    head_masks_.resize(merged);
    for (const auto& [head, mask] : head_masks_) {
      head_filter_ |= uint64_t{1} << (head & 63);
    }
  }
  // Parallel to plain_positions_. The bits number class-0 positions alone, and an unknown word
  // uses up its bit too, so the masks span exactly plain_position_count_ bits.
  plain_masks_.assign(kept, 0);
  if (plain_position_count_ <= 64) {
    uint32_t bit = 0;
    for (WordId head : heads_) {
      if ((head & kWordIdClassMask) != 0) continue;
      if (head != 0) {
        auto it = std::lower_bound(plain_positions_.begin(), plain_positions_.end(), head,
                                   [](const std::pair<uint32_t, uint32_t>& entry, uint32_t value) {
                                     return entry.first < value;
                                   });
        plain_masks_[static_cast<size_t>(it - plain_positions_.begin())] |= uint64_t{1} << bit;
      }
      ++bit;
    }
  }
  BuildIdSlots();
}

// Joins head masks, plain masks and word table membership in one hash table, so a candidate id
// needs one search instead of several. Above 64 positions the table stays empty, which sends
// ExactBound to MatchableWords.
void CTMSearchEngine::BuildIdSlots() {
  id_slots_.clear();
  if (heads_.size() > 64 || plain_position_count_ > 64) {
    BuildUnitEntries();
    return;
  }
  // A power of two, at least four times the entries: 10 head masks and 8 table words want 72, so
  // there are 128 slots and the shift is 25. The spare room guarantees the free slot at which a
  // failed search ends.
  size_t wanted = 64;
  while (wanted < 4 * (head_masks_.size() + word_table_.size())) wanted *= 2;
  id_slots_.assign(wanted, IdSlot{});
  id_slot_shift_ = 32 - static_cast<uint32_t>(std::countr_zero(wanted));
  auto slot_of = [&](uint32_t key) -> IdSlot& {
    size_t at = (key * 0x9E3779B1u) >> id_slot_shift_;
    // Linear probing with wrap-around. Key 0 marks a free slot, which is why zero ids are never
    // entered.
    while (id_slots_[at].key != 0 && id_slots_[at].key != key) {
      at = (at + 1) & (id_slots_.size() - 1);
    }
    id_slots_[at].key = key;
    return id_slots_[at];
  };
  for (const auto& [head, mask] : head_masks_) slot_of(head).head_mask = mask;
  for (size_t k = 0; k < plain_positions_.size(); ++k) {
    if (plain_positions_[k].first != 0) {
      slot_of(plain_positions_[k].first).plain_mask = plain_masks_[k];
    }
  }
  for (const auto& [key, value] : word_table_) {
    if (key != 0 && LookupWordMask(key) != 0) slot_of(key).in_word_table = true;
  }
  BuildUnitEntries();
}

// Maps ids that fit in one unit directly to their masks, so that UnitBound need not hash them.
// Entry 0 stands for ids foreign to the query, which leaves 255 byte values for real ones; with
// more keys both tables are emptied and ExactBound uses the slots.
void CTMSearchEngine::BuildUnitEntries() {
  // Only the entries of the last query were set: an engine that prepares
  // many queries clears a few bytes, not the table.
  for (const UnitEntry& entry : unit_entries_) unit_entry_of_[entry.value] = 0;
  unit_entries_.assign(1, UnitEntry{});
  size_t slots = 0;
  for (const IdSlot& slot : id_slots_) slots += slot.key != 0 ? 1 : 0;
  if (slots == 0 || slots > 255) {
    unit_entries_.clear();
    unit_entry_of_.clear();
    return;
  }
  unit_entry_of_.resize(kUnitValues);
  for (const IdSlot& slot : id_slots_) {
    // The unit of the id when it takes one (EncodeWordIds), its space bit
    // aside; the other ids are looked up in the slots as they come.
    const uint32_t value = OneUnitOf(slot.key);
    if (value == 0) continue;
    unit_entry_of_[value] = static_cast<uint8_t>(unit_entries_.size());
    unit_entries_.push_back(
        UnitEntry{slot.head_mask, slot.plain_mask, slot.in_word_table ? 1u : 0u, value});
  }
}

// Needs a filled table and a nonzero key, since 0 would match a free slot. Probing follows the
// order used for insertion, so reaching a free slot proves the key absent.
const CTMSearchEngine::IdSlot* CTMSearchEngine::FindIdSlot(uint32_t key) const {
  size_t at = (key * 0x9E3779B1u) >> id_slot_shift_;
  for (;;) {
    const IdSlot& slot = id_slots_[at];
    if (slot.key == key) return &slot;
    if (slot.key == 0) return nullptr;
    at = (at + 1) & (id_slots_.size() - 1);
  }
}

void CTMSearchEngine::AddSlotId(uint32_t id, SlotSums* sums) const {
  // The two bit-parallel longest common subsequences of MatchableWords,
  // and the word filter's misses (class-0 ids the word table lacks).
  ++sums->length;
  const uint32_t x = id & kComparedBits;
  const IdSlot* slot = x != 0 ? FindIdSlot(x) : nullptr;
  if (slot != nullptr && slot->head_mask != 0) {
    // The number of zero bits is the length of the common subsequence. From all ones, mask 100
    // makes the sum wrap to 011 and leaves bit 2 as the only zero. A following mask 001 moves that
    // zero to bit 0 and the count stays 1, because the two matches come in the wrong order. Ids
    // must therefore arrive in sentence order.
    const uint64_t matches = sums->lcs_all & slot->head_mask;
    sums->lcs_all = (sums->lcs_all + matches) | (sums->lcs_all - matches);
  }
  // Classed ids count for the length and the overall subsequence only.
  if ((x & kWordIdClassMask) != 0) return;
  ++sums->plain;
  if (slot != nullptr && slot->plain_mask != 0) {
    const uint64_t matches = sums->lcs & slot->plain_mask;
    sums->lcs = (sums->lcs + matches) | (sums->lcs - matches);
  }
  // The filter looks the id up by its index bits alone; they are the
  // whole id unless a stored id carries stray bits.
  if ((x & ~kWordIdIndexMask) == 0) {
    if (slot == nullptr || !slot->in_word_table) ++sums->misses;
  } else if (LookupWordMask(x & kWordIdIndexMask) == 0) {
    ++sums->misses;
  }
}

// Turns the sums into the limit of ScoreBound, or into 0 when the word filter or min_score rules
// the candidate out.
uint32_t CTMSearchEngine::SumsBound(const SlotSums& sums, uint32_t min_score) const {
  auto ones = [](uint64_t bits, size_t count) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full mask.
    const uint64_t used_bits = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    return static_cast<uint32_t>(std::popcount(~bits & used_bits));
  };
  // The word filter first: its test is a few comparisons, the bound's a
  // division.
  const uint32_t plain = sums.plain;
  const uint32_t a = query_word_count_;
  const uint32_t half = std::max(plain, a) / 2;
  // With 10 plain ids against 4 query words half is 5, and 4 is too few. With 9 against 4 half is
  // 4, so this test passes, but the difference of 5 fails the next one.
  if (plain < half || a < half) return 0;
  if ((plain > a ? plain - a : a - plain) > half) return 0;
  // Half of the smaller count, rounded down, has to be known: with 10 ids and 8 query words, 6
  // misses pass and a seventh does not.
  if (sums.misses > plain - std::min(plain, a) / 2) return 0;
  const uint32_t h = ones(sums.lcs, plain_position_count_);
  const uint32_t matched = ones(sums.lcs_all, heads_.size());
  const uint32_t bound = ScoreBound(sums.length, plain, h, matched);
  return bound < min_score ? 0 : bound;
}

// Does the work of AddSlotId on encoded units, with a direct table in place of hashing. It needs
// the tables of BuildUnitEntries, and the units must end with a complete id, because the longer
// forms read one or two units ahead.
uint32_t CTMSearchEngine::UnitBound(std::span<const uint16_t> units, uint32_t min_score) const {
  const uint8_t* entry_of = unit_entry_of_.data();
  const UnitEntry* entries = unit_entries_.data();
  const uint16_t* unit = units.data();
  const uint16_t* const end = unit + units.size();
  // Locals, not a SlotSums, so that the loop keeps them in registers.
  uint64_t lcs = ~uint64_t{0};
  uint64_t lcs_all = ~uint64_t{0};
  uint32_t length = 0;
  uint32_t plain = 0;
  uint32_t misses = 0;
  while (unit < end) {
    const uint32_t value = *unit & ~kUnitSpace;
    if (value == 0 || (value & (kUnitClassed | kUnitClassBits)) == kUnitClassed) [[unlikely]] {
      // The long form (classed bit, class 0) or the full one (no bit):
      // through the slots, in its turn, as the subsequences take the ids
      // in their order.
      uint32_t id;
      if (value != 0) {
        id = LongFormId(value, unit[1]);
        unit += 2;
      } else {
        id = FullFormId(unit[1], unit[2]);
        unit += 3;
      }
      SlotSums sums{lcs, lcs_all, length, plain, misses};
      AddSlotId(id, &sums);
      lcs = sums.lcs;
      lcs_all = sums.lcs_all;
      length = sums.length;
      plain = sums.plain;
      misses = sums.misses;
      continue;
    }
    ++unit;
    // Entry 0 holds no bits: the subsequences stay as they are.
    const UnitEntry& entry = entries[entry_of[value]];
    uint64_t matches = lcs_all & entry.head_mask;
    lcs_all = (lcs_all + matches) | (lcs_all - matches);
    // Only class-0 ids have a plain mask.
    matches = lcs & entry.plain_mask;
    lcs = (lcs + matches) | (lcs - matches);
    const uint32_t is_plain = (value & kUnitClassed) == 0 ? 1 : 0;
    plain += is_plain;
    // Adds 1 without a branch for a plain unit that the word table lacks; for a classed unit
    // is_plain is 0 and nothing is added.
    misses += is_plain & (entry.found ^ 1);
    ++length;
  }
  return SumsBound(SlotSums{lcs, lcs_all, length, plain, misses}, min_score);
}

// Limits a candidate's score without running the distance; 0 means it can be skipped at this
// min_score. With slots a single pass gathers everything. Without them MatchableWords counts the
// pairs, and the word filter makes a further pass only if the bound is high enough.
uint32_t CTMSearchEngine::ExactBound(const WordId* candidate, size_t length,
                                     uint32_t min_score) const {
  if (id_slots_.empty()) {
    uint32_t plain = 0;
    uint32_t matched = 0;
    const uint32_t h = MatchableWords(candidate, length, &plain, &matched);
    const uint32_t bound = ScoreBound(static_cast<uint32_t>(length), plain, h, matched);
    if (bound < min_score || !PassesWordFilter(candidate, length)) return 0;
    return bound;
  }
  SlotSums sums;
  for (size_t i = 0; i < length; ++i) AddSlotId(candidate[i], &sums);
  return SumsBound(sums, min_score);
}

// The same test on an encoded record. The buffer is used only when there are no slots; with slots
// but no unit table, ids are expanded one at a time.
uint32_t CTMSearchEngine::ExactBound(std::span<const uint16_t> units, CWordIdBuffer* buffer,
                                     uint32_t min_score) const {
  if (id_slots_.empty()) {
    const std::span<const uint32_t> ids = buffer->Decode(units.data(), units.size());
    return ExactBound(ids.data(), ids.size(), min_score);
  }
  if (unit_entry_of_.empty()) {
    SlotSums sums;
    ForEachWordId(units.data(), units.size(), [&](uint32_t id) { AddSlotId(id, &sums); });
    return SumsBound(sums, min_score);
  }
  return UnitBound(units, min_score);
}

// Upper limit of the score, for positions without alternatives, of m ids with p in class 0, when
// at most h plain pairs and matched pairs in all are free. The largest of four lower limits of the
// distance decides. Example: 4 plain ids against 5 plain positions with 3 matches leave 1 and 2
// words over, the limits are 8, 16, 4 and 16, and the result is 1250 * (40 - 16) / 5 = 6000.
uint32_t CTMSearchEngine::ScoreBound(uint32_t m, uint32_t p, uint32_t h, uint32_t matched) const {
  const uint64_t n = heads_.size();
  const uint64_t longest = std::max<uint64_t>(m, n);
  if (longest == 0) return 0;
  const uint64_t a0 = plain_position_count_;
  const uint64_t qc = n - a0;
  const uint64_t cc = m - p;
  // Cost-free pairs: class-0 ones first (each spares 8 on both sides, a
  // classed one only 4), then classed ones up to the pairs in all.
  const uint64_t plain_pairs = std::min<uint64_t>(h, matched);
  // Beyond 64 positions matched is the largest uint32_t, so cc and qc alone set the limit.
  const uint64_t classed_pairs = std::min<uint64_t>({cc, qc, matched - plain_pairs});
  const uint64_t from_candidate =
      kPlainCost * (p - std::min<uint64_t>(p, plain_pairs)) + kClassedCost * (cc - classed_pairs);
  const uint64_t from_positions =
      kPlainCost * (a0 - std::min<uint64_t>(a0, plain_pairs)) + kClassedCost * (qc - classed_pairs);
  const uint64_t from_lengths = kClassedCost * (m > n ? m - n : n - m);
  // The tokens left unmatched on both sides, paired up as cheaply as an
  // alignment could (order aside): a pair of plain words costs 8 and spares
  // 16, a pair of classed tokens 4 (sparing 8), a plain word against a
  // classed token 8 (sparing only 12); the rest cost 8 or 4 each. Plain
  // pairs first, then each side's leftover plain words against the other
  // side's classed tokens, then classed pairs, spare the most.
  const uint64_t plain_left = p - std::min<uint64_t>(p, plain_pairs);
  const uint64_t classed_left = cc - classed_pairs;
  const uint64_t positions_plain_left = a0 - std::min<uint64_t>(a0, plain_pairs);
  const uint64_t positions_classed_left = qc - classed_pairs;
  const uint64_t plain_with_plain = std::min(plain_left, positions_plain_left);
  const uint64_t plain_with_classed =
      std::min(plain_left - plain_with_plain, positions_classed_left);
  const uint64_t classed_with_plain =
      std::min(positions_plain_left - plain_with_plain, classed_left);
  const uint64_t classed_with_classed =
      std::min(classed_left - classed_with_plain, positions_classed_left - plain_with_classed);
  const uint64_t paired = kPlainCost * (plain_left + positions_plain_left) +
                          kClassedCost * (classed_left + positions_classed_left) -
                          kClassedCost * (2 * plain_with_plain + plain_with_classed +
                                          classed_with_plain + classed_with_classed);
  const uint64_t d = std::max({from_candidate, from_positions, from_lengths, paired});
  // Also keeps the unsigned subtraction below from wrapping.
  if (d >= kPlainCost * longest) return 0;
  return static_cast<uint32_t>(kScorePerUnit * (kPlainCost * longest - d) / longest);
}

// Counts the pairs that could align at no cost: class-0 ids in the return value, all ids in
// matched. Up to 64 positions common subsequences respect the word order; beyond that, occurrences
// are counted regardless of order, which can only give more. Both output pointers may be null.
uint32_t CTMSearchEngine::MatchableWords(const WordId* candidate, size_t length, uint32_t* plain,
                                         uint32_t* matched) const {
  const bool by_sequence = plain_position_count_ <= 64;
  const bool all_by_sequence = heads_.size() <= 64;
  // Beyond 64 positions: counts per distinct position word, capped at the
  // positions holding it.
  std::vector<uint32_t> used;
  if (!by_sequence) used.assign(plain_positions_.size(), 0);
  uint32_t h = 0;
  uint32_t plain_count = 0;
  // Bit-parallel longest common subsequences (of the class-0 ids with the
  // class-0 positions, and of all ids with all positions): a zero bit per
  // position that ends a longer common subsequence.
  uint64_t lcs = ~uint64_t{0};
  uint64_t lcs_all = ~uint64_t{0};
  for (size_t i = 0; i < length; ++i) {
    const uint32_t x = candidate[i] & kComparedBits;
    if (all_by_sequence && ((head_filter_ >> (x & 63)) & 1) != 0) {
      auto it = std::lower_bound(head_masks_.begin(), head_masks_.end(), x,
                                 [](const std::pair<uint32_t, uint64_t>& entry, uint32_t value) {
                                   return entry.first < value;
                                 });
      if (it != head_masks_.end() && it->first == x) {
        const uint64_t matches = lcs_all & it->second;
        lcs_all = (lcs_all + matches) | (lcs_all - matches);
      }
    }
    if ((x & kWordIdClassMask) != 0) continue;
    ++plain_count;
    if (((plain_filter_ >> (x & 63)) & 1) == 0) continue;
    auto it = std::lower_bound(plain_positions_.begin(), plain_positions_.end(), x,
                               [](const std::pair<uint32_t, uint32_t>& entry, uint32_t value) {
                                 return entry.first < value;
                               });
    if (it == plain_positions_.end() || it->first != x) continue;
    const size_t word = static_cast<size_t>(it - plain_positions_.begin());
    if (by_sequence) {
      const uint64_t matches = lcs & plain_masks_[word];
      lcs = (lcs + matches) | (lcs - matches);
    } else if (used[word] < it->second) {
      // A word at two positions counts twice at most; a third occurrence in the candidate adds
      // nothing.
      ++used[word];
      ++h;
    }
  }
  if (plain != nullptr) *plain = plain_count;
  auto ones = [](uint64_t bits, size_t count) {
    const uint64_t used_bits = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    return static_cast<uint32_t>(std::popcount(~bits & used_bits));
  };
  if (by_sequence) h = ones(lcs, plain_position_count_);
  if (matched != nullptr) {
    *matched =
        all_by_sequence ? ones(lcs_all, heads_.size()) : std::numeric_limits<uint32_t>::max();
  }
  return h;
}

// Returns what is stored for a store id, which is a private id after BuildQueryIds and a position
// mask in the phrase engine, or 0 if it is absent. The binary search relies on FinishWordMasks
// having sorted the table.
uint32_t CTMSearchEngine::LookupWordMask(uint32_t key) const {
  if (word_table_.empty()) return 0;
  if (key < word_table_.front().first || key > word_table_.back().first) {
    return 0;
  }
  auto it = std::lower_bound(word_table_.begin(), word_table_.end(), key,
                             [](const std::pair<uint32_t, uint32_t>& entry, uint32_t value) {
                               return entry.first < value;
                             });
  return it != word_table_.end() && it->first == key ? it->second : 0;
}

void CTMSearchEngine::ResetWordMasks() { word_table_.clear(); }

bool CTMSearchEngine::FinishWordMasks() {
  std::sort(word_table_.begin(), word_table_.end());
  return !word_table_.empty();
}

// Applies the thresholds of SumsBound to plain ids, so the two have to change together. It takes
// two passes because the misses allowed depend on the full count of plain ids.
bool CTMSearchEngine::PassesWordFilter(const WordId* candidate, size_t length) const {
  uint32_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if ((candidate[i] & kWordIdClassMask) == 0) ++n;
  }
  const uint32_t a = query_word_count_;
  const uint32_t half = std::max(n, a) / 2;
  if (n < half || a < half) return false;
  if ((n > a ? n - a : a - n) > half) return false;
  const uint32_t allowed = n - std::min(n, a) / 2;
  uint32_t misses = 0;
  for (size_t i = 0; i < length; ++i) {
    if ((candidate[i] & kWordIdClassMask) != 0) continue;
    if (LookupWordMask(candidate[i] & kWordIdIndexMask) == 0 && ++misses > allowed) {
      return false;
    }
  }
  return true;
}

// Edit distance in two rows: a belongs to the ids read so far, b is being filled. Query "a b"
// against "a" starts with 0, 8, 16 and then fills 8, 0, 8, so the result is 8 for the missing b.
// The rows live in the engine and are overwritten by each call, so calls on one engine must not
// overlap.
uint32_t CTMSearchEngine::Distance(const WordId* candidate, size_t length) const {
  const size_t n = heads_.size();
  std::vector<uint32_t>& a_row = row_a_;
  std::vector<uint32_t>& b_row = row_b_;
  if (a_row.size() != n + 1) {
    a_row.assign(n + 1, 0);
    b_row.assign(n + 1, 0);
  }
  uint32_t* a = a_row.data();
  uint32_t* b = b_row.data();
  // The borders charge 8 per token whatever its class; the cheaper classed cost applies to inner
  // steps only.
  for (size_t i = 0; i <= n; ++i) a[i] = static_cast<uint32_t>(kPlainCost * i);
  for (size_t j = 0; j < length; ++j) {
    const uint32_t x = candidate[j] & kComparedBits;
    const uint32_t cx = x & kWordIdClassMask;
    const uint32_t insert_cost = cx == 0 ? kPlainCost : kClassedCost;
    b[0] = static_cast<uint32_t>(kPlainCost * (j + 1));
    for (size_t i = 1; i <= n; ++i) {
      const uint32_t q = heads_[i - 1];
      if (x == q) {
        b[i] = a[i - 1];
        continue;
      }
      if (has_alternatives_) {
        const std::vector<WordId>& others = alternatives_[i - 1];
        if (std::find(others.rbegin(), others.rend(), x) != others.rend()) {
          b[i] = a[i - 1] + 1;
          continue;
        }
      }
      const uint32_t qx = q & kWordIdClassMask;
      // Replacing within a class costs as much as inserting such a token, 8 or 4; across classes
      // it costs 8.
      const uint32_t replace = cx == qx ? insert_cost : kPlainCost;
      const uint32_t remove = qx == 0 ? kPlainCost : kClassedCost;
      b[i] = std::min({a[i - 1] + replace, a[i] + insert_cost, b[i - 1] + remove});
    }
    std::swap(a, b);
  }
  // The last swap left the finished row in a; for an empty candidate it is still the starting row.
  return a[n];
}

// Scales the distance to a score from 0 to 10000. Replacing token by token and paying 8 for each
// surplus one never exceeds 8 * longest, so the subtraction cannot wrap. The example at Distance
// gives 1250 * (16 - 8) / 2 = 5000.
uint32_t CTMSearchEngine::Score(const WordId* candidate, size_t length) const {
  const uint64_t longest = std::max<uint64_t>(length, heads_.size());
  if (longest == 0) return 0;
  const uint64_t d = Distance(candidate, length);
  return static_cast<uint32_t>(kScorePerUnit * (kPlainCost * longest - d) / longest);
}

// Score with an early exit: the same value if it reaches min_score, otherwise 0. It repeats the
// recurrence of Distance, so a change of costs has to be made in both, and in ScoreBound.
uint32_t CTMSearchEngine::ScoreAtLeast(const WordId* candidate, size_t length,
                                       uint32_t min_score) const {
  if (min_score == 0) return Score(candidate, length);
  const size_t n = heads_.size();
  const uint64_t longest = std::max<uint64_t>(length, n);
  if (longest == 0) return 0;
  // score >= T  <=>  1250 * (8L - d) >= T * L  <=>  d <= 8L - ceil(T*L/1250)
  const uint64_t need =
      (static_cast<uint64_t>(min_score) * longest + kScorePerUnit - 1) / kScorePerUnit;
  // Catches a min_score above 10000, for which the next subtraction would wrap.
  if (need > kPlainCost * longest) return 0;
  const uint64_t max_distance = kPlainCost * longest - need;
  // Every step of an alignment that is not a diagonal one costs at least 4,
  // and at least |m - n| of them are needed.
  const uint64_t length_gap = length > n ? length - n : n - length;
  if (kClassedCost * length_gap > max_distance) return 0;

  std::vector<uint32_t>& a_row = row_a_;
  std::vector<uint32_t>& b_row = row_b_;
  if (a_row.size() != n + 1) {
    a_row.assign(n + 1, 0);
    b_row.assign(n + 1, 0);
  }
  uint32_t* a = a_row.data();
  uint32_t* b = b_row.data();
  for (size_t i = 0; i <= n; ++i) a[i] = static_cast<uint32_t>(kPlainCost * i);
  for (size_t j = 0; j < length; ++j) {
    const uint32_t x = candidate[j] & kComparedBits;
    const uint32_t cx = x & kWordIdClassMask;
    const uint32_t insert_cost = cx == 0 ? kPlainCost : kClassedCost;
    b[0] = static_cast<uint32_t>(kPlainCost * (j + 1));
    // Signed, because either side may have more left. A path still in column 0 has rest ids and
    // all n positions ahead, so their difference costs at least 4 each.
    const int64_t rest = static_cast<int64_t>(length - j - 1);
    uint64_t bound =
        b[0] + kClassedCost * static_cast<uint64_t>(std::llabs(rest - static_cast<int64_t>(n)));
    for (size_t i = 1; i <= n; ++i) {
      const uint32_t q = heads_[i - 1];
      uint32_t value;
      if (x == q) {
        value = a[i - 1];
      } else if (has_alternatives_ &&
                 std::find(alternatives_[i - 1].rbegin(), alternatives_[i - 1].rend(), x) !=
                     alternatives_[i - 1].rend()) {
        value = a[i - 1] + 1;
      } else {
        const uint32_t qx = q & kWordIdClassMask;
        const uint32_t replace = cx == qx ? insert_cost : kPlainCost;
        const uint32_t remove = qx == 0 ? kPlainCost : kClassedCost;
        value = std::min({a[i - 1] + replace, a[i] + insert_cost, b[i - 1] + remove});
      }
      b[i] = value;
      // With 3 ids and 5 positions left after this cell, at least 2 more steps of 4 must follow.
      const uint64_t cell_bound =
          value +
          kClassedCost * static_cast<uint64_t>(std::llabs(rest - static_cast<int64_t>(n - i)));
      bound = std::min(bound, cell_bound);
    }
    // Costs never go down along an alignment, so no cell of later rows can
    // bring the distance back under the limit.
    if (bound > max_distance) return 0;
    std::swap(a, b);
  }
  const uint64_t d = a[n];
  // The lowest bound of the last row may belong to another cell, so the final one is checked by
  // itself.
  if (d > max_distance) return 0;
  return static_cast<uint32_t>(kScorePerUnit * (kPlainCost * longest - d) / longest);
}

// Score before scaling and truncation, from 0 to 8, where 8 means distance 0. Two empty sides give
// 0.
long double CTMSearchEngine::Similarity(const WordId* candidate, size_t length) const {
  const uint32_t longest = static_cast<uint32_t>(std::max<size_t>(length, heads_.size()));
  if (longest == 0) return 0;
  const uint32_t d = Distance(candidate, length);
  return static_cast<long double>(kPlainCost * longest - d) / longest;
}

// Returns the index where the leftmost occurrence starts, or -1. The length test also guards the
// unsigned length - count, and a zero final_mask_ means that no phrase is prepared.
int32_t CTMSearchEngine::FindPhrase(const WordId* candidate, size_t length) const {
  const size_t count = heads_.size();
  if (count == 0 || length < count || final_mask_ == 0) return -1;
  size_t pos = 0;
  while (pos <= length - count) {
    // Each set bit is a position where the ids read so far may still fit. Take "a b", with b as 1,
    // a as 2 and final_mask_ 2, in "x a b". The window "x a" reads a, a hit at j = 1, and then x,
    // which empties the state, so it moves by 1. The next window reads b and a, hits at j = 0 and
    // returns 1.
    uint32_t state = 0xFFFFFFFF;
    size_t j = count;
    size_t shift = count;
    while (j > 0) {
      --j;
      const uint32_t v = LookupWordMask(candidate[pos + j] & kWordIdIndexMask);
      state = (v & 0x80000000) != 0 ? state & v : 0;
      if ((state & final_mask_) != 0) {
        if (j == 0) return static_cast<int32_t>(pos);
        // The ids from j to the window's end begin the phrase, so an occurrence may start at j and
        // the window must not move past it. Without such a hit it moves by the whole count.
        shift = j;
      }
      state <<= 1;
      if (state == 0) break;
    }
    pos += shift;
  }
  return -1;
}

}  // namespace vorn
