/*
 * Keeps two kinds of count in step under one lock: the bytes charged to each address and their sum
 * over the whole server. Take tests both limits before it changes either count, so a refusal
 * leaves nothing to undo.
 */
#include "server/web/body_memory_budget.h"

namespace vorn {

void CBodyMemoryBudget::SetLimits(size_t per_address_bytes, size_t total_bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  per_address_bytes_ = per_address_bytes;
  total_bytes_ = total_bytes;
}

bool CBodyMemoryBudget::Take(uint32_t address, size_t bytes) {
  // A zero charge would otherwise leave an entry of 0 in the map.
  if (bytes == 0) return true;
  std::lock_guard<std::mutex> lock(mu_);
  if (held_total_ + bytes > total_bytes_) return false;
  auto it = held_by_.find(address);
  const size_t held = it == held_by_.end() ? 0 : it->second;
  if (held + bytes > per_address_bytes_) return false;
  if (it == held_by_.end()) {
    held_by_.emplace(address, bytes);
  } else {
    it->second += bytes;
  }
  held_total_ += bytes;
  return true;
}

void CBodyMemoryBudget::Give(uint32_t address, size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Stops at 0, because an unsigned difference below it would wrap to a huge total.
  held_total_ -= bytes < held_total_ ? bytes : held_total_;
  auto it = held_by_.find(address);
  if (it == held_by_.end()) return;
  // Erasing a spent entry keeps the map to addresses that hold something now.
  if (it->second <= bytes) {
    held_by_.erase(it);
  } else {
    it->second -= bytes;
  }
}

size_t CBodyMemoryBudget::held_by(uint32_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_by_.find(address);
  return it == held_by_.end() ? 0 : it->second;
}

size_t CBodyMemoryBudget::held_total() {
  std::lock_guard<std::mutex> lock(mu_);
  return held_total_;
}

}  // namespace vorn
