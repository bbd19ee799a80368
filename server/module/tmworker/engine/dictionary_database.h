// The interface through which the term matcher reads a term base.
//
// CTermDatabase is the only implementation. The slots after
// HasTermWithPrefix are kept so that the interface keeps its shape; a term
// base answers them with fixed values (Reserved2 0, Reserved4 257,
// Reserved6 false, the others 0 or nothing).
//
// The key ranges after them let a walk over a text narrow its candidates
// one id at a time, at the cost of a binary search over the keys that are
// still possible, instead of comparing the whole prefix again at every
// step (which made a long term against a long text quadratic in the
// term's length).
//
// The destructor is protected: term bases are destroyed as CTermDatabase,
// never through this interface.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_DICTIONARY_DATABASE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_DICTIONARY_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct TermRecord;

class CDictionaryDatabase {
 public:
  // The word's id in the term base's dictionary, 0 when absent; never adds.
  virtual uint32_t GetWordId(const std::u16string& word) = 0;
  // Every term whose key equals `ids`, in key order; returns their number.
  // The references stay valid while the caller holds its shared hold.
  virtual size_t FindTerms(const std::vector<uint32_t>& ids,
                           std::vector<const TermRecord*>* terms) = 0;
  // True when some term's key begins with `ids` (false for empty `ids`).
  virtual bool HasTermWithPrefix(const std::vector<uint32_t>& ids) = 0;
  virtual uint32_t Reserved1(uint32_t value) = 0;
  virtual uint16_t Reserved2(const TermRecord* term) = 0;
  virtual uint32_t Reserved3(uint32_t value) = 0;
  virtual uint32_t Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual bool Reserved6(const std::vector<const TermRecord*>& terms) = 0;

  // Positions [first, last) in key order of the terms whose keys share
  // their first `depth` ids, for some depth the caller keeps.
  struct KeyRange {
    size_t first = 0;
    size_t last = 0;
    bool empty() const { return first >= last; }
    size_t size() const { return empty() ? 0 : last - first; }
  };
  // Every term (depth 0).
  virtual KeyRange AllKeys() = 0;
  // The terms of `range` (keys sharing their first `depth` ids) whose id
  // at `depth` is `id`; these share `depth` + 1 ids.
  virtual KeyRange NarrowKeys(KeyRange range, size_t depth, uint32_t id) = 0;
  // The terms of `range` whose key is exactly `depth` ids long, in key
  // order; returns their number. They come first in the range.
  virtual size_t TermsEndingAt(KeyRange range, size_t depth,
                               std::vector<const TermRecord*>* terms) = 0;

 protected:
  ~CDictionaryDatabase() = default;
};

// A term base as the matcher sees it; adds nothing.
class CUserDictionaryDatabase : public CDictionaryDatabase {
 protected:
  ~CUserDictionaryDatabase() = default;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_DICTIONARY_DATABASE_H_
