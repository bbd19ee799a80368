#include "server/store/user_list_index.h"

#include <algorithm>
#include <string>

namespace vorn {

namespace {

// The longest gram kept, in UTF-16 code units. Three keeps a name's lists
// at about three entries per character while a search of four or more
// units already narrows to the names sharing its rarest three-unit run.
constexpr size_t kMaxGram = 3;

}  // namespace

uint64_t CUserListIndex::GramKey(std::u16string_view gram) {
  // The length in the top bits keeps "a" apart from "a\0".
  uint64_t key = static_cast<uint64_t>(gram.size()) << 48;
  for (size_t i = 0; i < gram.size(); ++i) key |= static_cast<uint64_t>(gram[i]) << (16 * (2 - i));
  return key;
}

std::vector<uint64_t> CUserListIndex::GramsOf(std::u16string_view name) {
  std::vector<uint64_t> grams;
  for (size_t at = 0; at < name.size(); ++at)
    for (size_t n = 1; n <= kMaxGram && at + n <= name.size(); ++n)
      grams.push_back(GramKey(name.substr(at, n)));
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  return grams;
}

void CUserListIndex::Clear() {
  entries_.clear();
  sequence_of_id_.clear();
  postings_.clear();
  next_sequence_ = 0;
}

void CUserListIndex::Append(const USER_INFO_RECORD* user) {
  const uint32_t sequence = next_sequence_++;
  entries_.push_back({sequence, user});
  sequence_of_id_[user->id] = sequence;
  // Sequence numbers only grow, so appending keeps every list sorted.
  for (uint64_t gram : GramsOf(user->name)) postings_[gram].push_back(sequence);
}

void CUserListIndex::Remove(const USER_INFO_RECORD* user) {
  auto found = sequence_of_id_.find(user->id);
  if (found == sequence_of_id_.end()) return;
  const uint32_t sequence = found->second;
  sequence_of_id_.erase(found);
  auto by_sequence = [](const Entry& entry, uint32_t value) { return entry.sequence < value; };
  auto entry = std::lower_bound(entries_.begin(), entries_.end(), sequence, by_sequence);
  if (entry != entries_.end() && entry->sequence == sequence) entries_.erase(entry);
  for (uint64_t gram : GramsOf(user->name)) {
    auto list = postings_.find(gram);
    if (list == postings_.end()) continue;
    Postings& postings = list->second;
    auto at = std::lower_bound(postings.begin(), postings.end(), sequence);
    if (at != postings.end() && *at == sequence) postings.erase(at);
    if (postings.empty()) postings_.erase(list);
  }
}

const USER_INFO_RECORD* CUserListIndex::UserOf(uint32_t sequence) const {
  auto entry = std::lower_bound(entries_.begin(), entries_.end(), sequence,
                                [](const Entry& e, uint32_t value) { return e.sequence < value; });
  return entry->user;
}

int32_t CUserListIndex::FindPage(std::u16string_view needle, int64_t start, int64_t count,
                                 std::vector<const USER_INFO_RECORD*>* page) const {
  page->clear();
  const Postings* candidates = nullptr;
  const size_t gram_size = std::min(needle.size(), kMaxGram);
  for (size_t at = 0; at + gram_size <= needle.size(); ++at) {
    auto list = postings_.find(GramKey(needle.substr(at, gram_size)));
    if (list == postings_.end()) return 0;
    if (candidates == nullptr || list->second.size() < candidates->size())
      candidates = &list->second;
  }
  if (candidates == nullptr) return 0;
  const int64_t end = start + count;
  if (needle.size() <= kMaxGram) {
    // Every name on the list holds the needle: no name needs a look.
    const int64_t total = static_cast<int64_t>(candidates->size());
    for (int64_t m = std::max<int64_t>(start, 0); m < std::min(end, total); ++m)
      page->push_back(UserOf((*candidates)[static_cast<size_t>(m)]));
    return static_cast<int32_t>(total);
  }
  int64_t matches = 0;
  for (uint32_t sequence : *candidates) {
    const USER_INFO_RECORD* user = UserOf(sequence);
    if (user->name.find(needle) == std::u16string::npos) continue;
    const int64_t m = matches++;
    if (m >= start && m < end) page->push_back(user);
  }
  return static_cast<int32_t>(matches);
}

}  // namespace vorn
