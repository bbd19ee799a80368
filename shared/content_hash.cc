#include "shared/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/guarded_mapping.h"

namespace vorn {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;

// Little-endian, whatever the host: the hash names bytes, not numbers. On a
// little-endian host one load (the byte loop compiled to eight, which made
// hashing a group file of a hundred MiB take a tenth of a second).
inline uint64_t Load64(const unsigned char* p) {
  uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, sizeof(value));
  } else {
    for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  }
  return value;
}

inline uint64_t Round(uint64_t lane, uint64_t word) {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

inline uint64_t Merge(uint64_t hash, uint64_t lane) {
  hash ^= Round(0, lane);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

CContentHash::CContentHash() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, pending_{} {}

void CContentHash::Block(const unsigned char* block) {
  for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Load64(block + 8 * i));
}

void CContentHash::Update(const void* data, size_t size) {
  if (size == 0) return;  // an empty array may have no storage at all
  const auto* bytes = static_cast<const unsigned char*>(data);
  total_ += size;
  if (pending_size_ > 0) {
    const size_t take = std::min(size, kBlockBytes - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes, take);
    pending_size_ += take;
    bytes += take;
    size -= take;
    if (pending_size_ < kBlockBytes) return;
    Block(pending_);
    pending_size_ = 0;
  }
  // The lanes stay in registers over the long run of whole blocks.
  uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
  for (; size >= kBlockBytes; bytes += kBlockBytes, size -= kBlockBytes) {
    for (int i = 0; i < 4; ++i) lanes[i] = Round(lanes[i], Load64(bytes + 8 * i));
  }
  for (int i = 0; i < 4; ++i) lanes_[i] = lanes[i];
  if (size > 0) {
    std::memcpy(pending_, bytes, size);
    pending_size_ = size;
  }
}

uint64_t CContentHash::Finish() const {
  uint64_t hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                  std::rotl(lanes_[3], 18);
  for (uint64_t lane : lanes_) hash = Merge(hash, lane);
  hash += total_;
  size_t at = 0;
  for (; at + 8 <= pending_size_; at += 8) {
    hash ^= Round(0, Load64(pending_ + at));
    hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
  }
  for (; at < pending_size_; ++at) {
    hash ^= pending_[at] * kPrime3;
    hash = std::rotl(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

uint64_t HashContent(std::string_view bytes) {
  CContentHash hash;
  hash.Update(bytes);
  return hash.Finish();
}

std::optional<uint64_t> HashContentOfMappedFile(const CGuardedMapping& file, size_t size,
                                                const std::function<void()>& between) {
  // A piece that stays in the core's own cache between the read that
  // fills it and the hash that passes it.
  constexpr size_t kPieceBytes = 256 * 1024;
  const auto piece = std::make_unique_for_overwrite<char[]>(kPieceBytes);
  CContentHash hash;
  for (size_t at = 0; at < size; at += kPieceBytes) {
    if (at > 0 && between) between();
    const size_t take = std::min(kPieceBytes, size - at);
    if (!file.ReadAt(at, piece.get(), take)) return std::nullopt;
    hash.Update(piece.get(), take);
  }
  return hash.Finish();
}

}  // namespace vorn
