#include "server/module/tmworker/engine/term_matcher.h"

#include <algorithm>

#include "server/module/tmworker/engine/dictionary_database.h"
#include "shared/char_tables.h"

namespace vorn {
namespace {

std::u16string Lowered(const std::u16string& word) {
  std::u16string lower = word;
  for (char16_t& unit : lower) unit = ToLowerTable[unit];
  return lower;
}

bool AllUpperCase(const std::u16string& word) {
  return std::all_of(word.begin(), word.end(),
                     [](char16_t unit) { return IsUpperCaseLetter(unit); });
}

// A way the walk has still to try: at word token `token`, its id `id`,
// after `depth` ids whose continuations are the keys of `range`.
struct Branch {
  uint32_t token;
  uint32_t depth;
  CDictionaryDatabase::KeyRange range;
  uint32_t id;
};

}  // namespace

void CTermMatcher::FindTermsInText(std::u16string_view text, CDictionaryDatabase& terms) {
  dictionary_.Clear();
  tokens_.clear();
  forms_.clear();
  hits_.clear();
  truncated_ = false;
  steps_ = 0;
  size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  if (TextToWordIds(text, &dictionary_, &tokens_) < 0) return;

  for (const TokenId& token : tokens_) {
    if (token.Id == 0 || forms_.count(token.Id) != 0) continue;
    const std::u16string* word = dictionary_.Word(token.Id);
    if (word == nullptr || word->empty()) continue;
    std::set<std::u16string>& forms = forms_[token.Id];
    forms.insert(*word);
    if (IsUpperCaseLetter((*word)[0])) {
      std::u16string first_lowered = *word;
      first_lowered[0] = ToLowerTable[first_lowered[0]];
      forms.insert(first_lowered);
    }
    if (case_insensitive_ && AllUpperCase(*word)) {
      std::u16string lower = Lowered(*word);
      forms.insert(lower);
      if (word->size() > 1) {
        lower[0] = (*word)[0];
        forms.insert(lower);
      }
    }
  }

  // The term base's ids of each word, in the order of its forms; a form
  // the term base does not know is left out, and so is a repeated id,
  // which would only walk the same way twice.
  std::map<uint32_t, std::vector<uint32_t>> ids_of_word;
  for (const auto& [word, forms] : forms_) {
    std::vector<uint32_t>& ids = ids_of_word[word];
    for (const std::u16string& form : forms) {
      uint32_t id = terms.GetWordId(form);
      if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) {
        ids.push_back(id);
      }
    }
  }
  std::vector<const std::vector<uint32_t>*> token_ids(tokens_.size(), nullptr);
  for (size_t i = 0; i < tokens_.size(); ++i) {
    if (tokens_[i].Id != 0) token_ids[i] = &ids_of_word[tokens_[i].Id];
  }

  // From every word, walk to the right while some key still begins with
  // the ids met. A word with several ids forks the walk: the other ids
  // wait on the stack while the first is followed.
  const uint32_t count = static_cast<uint32_t>(tokens_.size());
  const CDictionaryDatabase::KeyRange all = terms.AllKeys();
  std::vector<Branch> stack;
  std::vector<const TermRecord*> found;
  auto fork = [&stack](uint32_t token, uint32_t depth, CDictionaryDatabase::KeyRange range,
                       const std::vector<uint32_t>& ids) {
    for (size_t k = ids.size(); k-- > 1;) {
      stack.push_back(Branch{token, depth, range, ids[k]});
    }
  };
  for (uint32_t start = 0; start < count; ++start) {
    // A key never begins with the 0 of a space.
    if (token_ids[start] == nullptr || token_ids[start]->empty()) continue;
    fork(start, 0, all, *token_ids[start]);
    stack.push_back(Branch{start, 0, all, (*token_ids[start])[0]});
    while (!stack.empty()) {
      Branch branch = stack.back();
      stack.pop_back();
      uint32_t at = branch.token;
      uint32_t depth = branch.depth;
      CDictionaryDatabase::KeyRange range = branch.range;
      uint32_t id = branch.id;
      for (;;) {
        if (++steps_ > step_limit_) {
          truncated_ = true;
          return;
        }
        range = terms.NarrowKeys(range, depth, id);
        if (range.empty()) break;
        ++depth;
        const size_t exact = terms.TermsEndingAt(range, depth, &found);
        if (exact > 0) {
          hits_[Span(start, at + 1)].insert(found.begin(), found.end());
        }
        // Only keys longer than the ids so far can still be met further on.
        if (range.size() == exact) break;
        uint32_t next = at + 1;
        if (next < count && token_ids[next] == nullptr) {
          // Spaces and line breaks: a whole run counts as one 0.
          while (next < count && token_ids[next] == nullptr) ++next;
          if (next >= count) break;
          if (++steps_ > step_limit_) {
            truncated_ = true;
            return;
          }
          range = terms.NarrowKeys(range, depth, 0);
          if (range.empty()) break;
          ++depth;
        }
        if (next >= count || token_ids[next]->empty()) break;
        fork(next, depth, range, *token_ids[next]);
        at = next;
        id = (*token_ids[next])[0];
      }
    }
  }
}

void CTermMatcher::CollectRecords(std::set<const TermRecord*>* records) const {
  for (const auto& [span, found] : hits_) {
    records->insert(found.begin(), found.end());
  }
}

}  // namespace vorn
