// One row of a store set's statistics: the numbers behind "mt_list",
// "tm_list" and the administration window's store lists.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_STATISTICS_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_STATISTICS_H_

#include <cstdint>

namespace vorn {

// (source << 16) | target, language codes 0-7.
inline uint32_t LanguagePairKey(uint16_t source, uint16_t target) {
  return (static_cast<uint32_t>(source) << 16) | target;
}

struct StoreStatistics {
  uint32_t pair_key = 0;
  uint32_t confirmed = 0;
  uint32_t unconfirmed = 0;

  uint16_t source_language() const { return static_cast<uint16_t>(pair_key >> 16); }
  uint16_t target_language() const { return static_cast<uint16_t>(pair_key & 0xFFFF); }
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_STATISTICS_H_
