// The interface through which the term matcher reads a term base.
//
// CTermDatabase is the only implementation. The slots after
// HasTermWithPrefix are kept so that the interface keeps its shape; a term
// base answers them with fixed values (Reserved2 0, Reserved4 257,
// Reserved6 false, the others 0 or nothing).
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
