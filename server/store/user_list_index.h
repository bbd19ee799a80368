// CUserListIndex: the accounts in the user store's list order, reachable by
// position and by a fragment of the name, so that a page of the account
// list costs its rows and not the accounts before it.
//
// Positions: every account gets a sequence number when it joins (load order,
// then creation order), and the index keeps the accounts sorted by it, so
// the n-th account is one array access.
//
// Names: every distinct run of one, two and three UTF-16 code units of a
// name (its grams) lists the sequence numbers of the names holding it. A
// name contains a search text of up to three units exactly when it holds
// that text as a gram, so those searches read one list. A longer text
// occurs only in names holding each of its three-unit grams: the shortest
// of those lists gives the candidates, and each is checked with a plain
// substring test. The answer is what testing every name gives: exact,
// case-sensitive, code unit by code unit.
//
// Owned by CUserStore; not thread-safe (the store's mutex guards it). It
// holds pointers into the store's account list, which are stable until the
// account is removed through Remove.

#ifndef VORN_SERVER_STORE_USER_LIST_INDEX_H_
#define VORN_SERVER_STORE_USER_LIST_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/store/user_records.h"

namespace vorn {

class CUserListIndex {
 public:
  CUserListIndex() = default;
  CUserListIndex(const CUserListIndex&) = delete;
  CUserListIndex& operator=(const CUserListIndex&) = delete;

  void Clear();
  // Places `user` after every account already in the index. Its name must
  // not change while it is indexed.
  void Append(const USER_INFO_RECORD* user);
  void Remove(const USER_INFO_RECORD* user);

  size_t size() const { return entries_.size(); }
  // The account at `position` in list order. REQUIRES: position < size().
  const USER_INFO_RECORD* At(size_t position) const { return entries_[position].user; }

  // The accounts whose name contains `needle` (not empty), in list order:
  // matches start .. start+count-1 into `page`; the number of all matches.
  int32_t FindPage(std::u16string_view needle, int64_t start, int64_t count,
                   std::vector<const USER_INFO_RECORD*>* page) const;

 private:
  struct Entry {
    uint32_t sequence;
    const USER_INFO_RECORD* user;
  };
  using Postings = std::vector<uint32_t>;  // sequence numbers, ascending

  // The distinct grams of `name`, each once.
  static std::vector<uint64_t> GramsOf(std::u16string_view name);
  static uint64_t GramKey(std::u16string_view gram);
  const USER_INFO_RECORD* UserOf(uint32_t sequence) const;

  std::vector<Entry> entries_;  // ascending sequence numbers
  std::unordered_map<int32_t, uint32_t> sequence_of_id_;
  std::unordered_map<uint64_t, Postings> postings_;  // gram key -> names
  uint32_t next_sequence_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_USER_LIST_INDEX_H_
