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

// One step of the walk: the token it stands on, how long the id sequence
// was when it was entered, and which of the token's ids it tries next.
struct Frame {
  uint32_t token;
  size_t sequence_length;
  size_t next;
};

}  // namespace

void CTermMatcher::FindTermsInText(std::u16string_view text,
                                   CDictionaryDatabase& terms) {
  dictionary_.Clear();
  tokens_.clear();
  forms_.clear();
  hits_.clear();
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

  const uint32_t count = static_cast<uint32_t>(tokens_.size());
  std::vector<uint32_t> sequence;
  std::vector<Frame> stack;
  std::vector<const TermRecord*> found;
  for (uint32_t start = 0; start < count; ++start) {
    sequence.clear();
    stack.push_back(Frame{start, 0, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const uint32_t at = frame.token;
      const bool has_next = at + 1 < count;
      sequence.resize(frame.sequence_length);
      if (token_ids[at] == nullptr) {
        // A space or line break: at most one 0 between two words.
        if (frame.next != 0) {
          stack.pop_back();
          continue;
        }
        frame.next = 1;
        if (sequence.empty() || sequence.back() != 0) {
          sequence.push_back(0);
          if (has_next && terms.HasTermWithPrefix(sequence)) {
            stack.push_back(Frame{at + 1, sequence.size(), 0});
          }
        } else if (has_next) {
          stack.push_back(Frame{at + 1, sequence.size(), 0});
        }
        continue;
      }
      const std::vector<uint32_t>& ids = *token_ids[at];
      if (frame.next >= ids.size()) {
        stack.pop_back();
        continue;
      }
      sequence.push_back(ids[frame.next++]);
      found.clear();
      if (terms.FindTerms(sequence, &found) > 0) {
        std::set<const TermRecord*>& span = hits_[Span(start, at + 1)];
        span.insert(found.begin(), found.end());
        if (has_next) stack.push_back(Frame{at + 1, sequence.size(), 0});
      } else if (has_next && terms.HasTermWithPrefix(sequence)) {
        stack.push_back(Frame{at + 1, sequence.size(), 0});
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
