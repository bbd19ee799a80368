// CBodyMemoryBudget: the memory that request bodies may hold, per client
// address and for the whole server. A body is charged as it grows (its
// buffer's capacity, taken before the buffer grows) and given back when the
// request goes, so what is charged is what is really held, and a client
// that only announces a large body holds nothing. Bodies that a reserved
// upload slot owns are bounded by the slot table instead and never charged.
//
// Owned by the server object. Thread-safe: one lock guards the counts;
// nothing else is called while it is held.

#ifndef VORN_SERVER_WEB_BODY_MEMORY_BUDGET_H_
#define VORN_SERVER_WEB_BODY_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vorn {

class CBodyMemoryBudget {
 public:
  CBodyMemoryBudget(size_t per_address_bytes, size_t total_bytes)
      : per_address_bytes_(per_address_bytes), total_bytes_(total_bytes) {}

  // REQUIRES: nothing charged yet.
  void SetLimits(size_t per_address_bytes, size_t total_bytes);

  // Charges `bytes` to the address (first octet lowest) when neither its
  // share nor the whole budget would be exceeded; false charges nothing.
  bool Take(uint32_t address, size_t bytes);
  // Gives back what Take charged.
  void Give(uint32_t address, size_t bytes);

  size_t held_by(uint32_t address);
  size_t held_total();

 private:
  std::mutex mu_;
  size_t per_address_bytes_;                      // guarded by mu_
  size_t total_bytes_;                            // guarded by mu_
  size_t held_total_ = 0;                         // guarded by mu_
  std::unordered_map<uint32_t, size_t> held_by_;  // guarded by mu_; no entry holds 0
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_BODY_MEMORY_BUDGET_H_
