// CTermMatcher: finds every term of a term base whose source text occurs in
// a text.
//
// A term base keeps each source term as a key, the ids of its words in the
// term base's dictionary with 0 for the space between two words, sorted by
// key. The matcher tokenises the text (no normalising), gives each word a
// few written forms, and walks from every token to the right as long as the
// term base still has a key that begins with the ids collected so far. Every
// key met exactly is a hit; overlapping and nested terms all appear. Runs of
// spaces count as one 0, and a key never begins with 0.
//
// Forms of a word w: w itself; w with its first unit lowered when that unit
// is an upper-case letter; with the case-insensitive switch on and every
// unit upper-case, w all lowered and, for more than one unit, all lowered
// but the first. So "The" is looked up as "The" and "the", and with the
// switch "NASA" also as "nasa" and "Nasa". Forms only ever lower letters:
// the term "Apple" is not found in "apple pie".
//
// The walk keeps an explicit stack, so no text can overflow the thread's
// stack however many tokens it has. Each step narrows the keys still
// possible by one id (a binary search), so a walk costs the number of
// tokens times the length of the terms it follows; that is a few steps per
// token for ordinary texts, but a long text of one repeated word against a
// long term of that word walks the whole term from every token. The walk
// therefore stops after kMaxTermMatchSteps steps, two to three seconds,
// keeping the hits found until then (truncated() tells).
//
// Thread-safety: a matcher belongs to one request on one thread. It reads
// the term base only, through CDictionaryDatabase, while the caller holds
// the term base's shared lock; the hits refer to the term base's records
// and are valid only while that hold lasts.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_MATCHER_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_MATCHER_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/text_tokenizer.h"
#include "server/module/tmworker/engine/word_dictionary.h"

namespace vorn {

class CDictionaryDatabase;
struct TermRecord;

// Steps one FindTermsInText takes at most. A step tries one id (a word's,
// or the 0 of a space) against the keys still possible; ordinary texts
// need a few per token, so only a hostile text meets the limit.
constexpr uint64_t kMaxTermMatchSteps = 250'000'000;

class CTermMatcher {
 public:
  // A token span: start index and end index (exclusive) into the tokens.
  using Span = std::pair<uint32_t, uint32_t>;
  using HitMap = std::map<Span, std::set<const TermRecord*>>;

  CTermMatcher() = default;
  CTermMatcher(const CTermMatcher&) = delete;
  CTermMatcher& operator=(const CTermMatcher&) = delete;

  void set_case_insensitive(bool on) { case_insensitive_ = on; }
  bool case_insensitive() const { return case_insensitive_; }

  // Replaces the hits with those of `text` (ending at its first NUL unit).
  // REQUIRES: the character tables are built; the caller holds the term
  // base's shared lock until it is done with the hits.
  void FindTermsInText(std::u16string_view text, CDictionaryDatabase& terms);

  // The steps one FindTermsInText may take (kMaxTermMatchSteps unless
  // set): a request of several texts gives each what its earlier texts
  // left of one budget.
  void set_step_limit(uint64_t steps) { step_limit_ = steps; }
  // The steps the last FindTermsInText took, at most its limit.
  uint64_t steps_taken() const { return std::min(steps_, step_limit_); }

  const HitMap& hits() const { return hits_; }
  // True when the last FindTermsInText stopped at its step limit; the
  // hits are then those of the start positions walked until then.
  bool truncated() const { return truncated_; }
  const std::vector<TokenId>& tokens() const { return tokens_; }

  // Every record of every span, once each. Records of one term base lie in
  // one array, so the set is in record order.
  void CollectRecords(std::set<const TermRecord*>* records) const;

 private:
  CWordDictionary dictionary_;
  std::vector<TokenId> tokens_;
  std::map<uint32_t, std::set<std::u16string>> forms_;
  HitMap hits_;
  bool case_insensitive_ = false;
  bool truncated_ = false;
  uint64_t step_limit_ = kMaxTermMatchSteps;
  uint64_t steps_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_MATCHER_H_
