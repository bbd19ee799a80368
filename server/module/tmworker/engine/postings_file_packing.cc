#include "server/module/tmworker/engine/postings_file_packing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/guarded_mapping.h"
#include "platform/process.h"
#include "server/module/tmworker/engine/give_way.h"
#include "server/module/tmworker/engine/parallel_ranges.h"
#include "server/module/tmworker/engine/tm_search_index_postings.h"

namespace vorn {
namespace search_index {
namespace {

// Below this many entries a part unpacks quicker than a thread starts.
constexpr uint64_t kMinPartEntries = 1 << 18;
// The most parts: the unpacking is bound by the memory's bandwidth, and
// the other parts of the file are read at the same time.
constexpr size_t kMostParts = 4;

uint32_t LoadU32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

uint64_t LoadU64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void AppendU32(uint32_t value, std::vector<uint8_t>* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes the `count` steps of kWidth bits at `bits` to steps[0 ..), 8 at a
// time (up to 7 past count, and reading up to 36 bytes past the bits):
// with the width fixed each is a load and shifts by constants.
template <uint32_t kWidth>
void UnpackSteps(const uint8_t* bits, uint32_t count, uint32_t* steps) {
  constexpr uint64_t kMask = (uint64_t{1} << kWidth) - 1;
  for (uint32_t group = 0; group * 8 < count; ++group) {
    const uint8_t* at = bits + size_t{group} * kWidth;
    uint32_t* out = steps + size_t{group} * 8;
    [&]<uint32_t... kR>(std::integer_sequence<uint32_t, kR...>) {
      ((out[kR] =
            static_cast<uint32_t>(LoadU64(at + kR * kWidth / 8) >> (kR * kWidth % 8) & kMask)),
       ...);
    }
    (std::make_integer_sequence<uint32_t, 8>());
  }
}

void UnpackSteps(uint32_t width, const uint8_t* bits, uint32_t count, uint32_t* steps) {
  using Unpack = void (*)(const uint8_t*, uint32_t, uint32_t*);
  static constexpr auto kUnpack = []<uint32_t... kW>(std::integer_sequence<uint32_t, kW...>) {
    return std::array<Unpack, sizeof...(kW)>{&UnpackSteps<kW>...};
  }
  (std::make_integer_sequence<uint32_t, 33>());
  kUnpack[width](bits, count, steps);
}

// Packs the `n` steps of one block.
void PackBlock(const uint32_t* steps, uint32_t n, std::vector<uint8_t>* out) {
  // The width that takes the fewest bytes, the steps wider than it apart.
  uint32_t wider[34] = {};  // wider[w]: steps of more than w bits
  for (uint32_t j = 0; j < n; ++j) ++wider[std::bit_width(steps[j])];
  for (int w = 31; w >= 0; --w) wider[w] += wider[w + 1];
  uint32_t width = 32;
  size_t best = (size_t{n} * 32 + 7) / 8;
  for (uint32_t w = 0; w < 32; ++w) {
    const uint32_t exceptions = wider[w + 1];
    const size_t bytes = (size_t{n} * w + 7) / 8 + size_t{exceptions} * 5;
    if (bytes < best) {
      best = bytes;
      width = w;
    }
  }
  const uint32_t exceptions = width == 32 ? 0 : wider[width + 1];
  out->push_back(static_cast<uint8_t>(width));
  out->push_back(static_cast<uint8_t>(exceptions));
  const size_t bits_at = out->size();
  out->resize(bits_at + (size_t{n} * width + 7) / 8, 0);
  std::vector<uint32_t> apart;
  for (uint32_t j = 0; j < n; ++j) {
    if (std::bit_width(steps[j]) > width) {
      apart.push_back(j);
      continue;
    }
    for (uint64_t bit = uint64_t{j} * width, value = steps[j]; value != 0; ++bit, value >>= 1) {
      if ((value & 1) != 0) (*out)[bits_at + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  for (uint32_t j : apart) out->push_back(static_cast<uint8_t>(j));
  for (uint32_t j : apart) AppendU32(steps[j], out);
}

// Unpacks group `group`'s words to their places in `entries`, checking
// them; false when they are not what the bytes must hold.
bool UnpackGroup(std::string_view packed, const std::vector<uint64_t>& starts,
                 const std::vector<uint32_t>& offsets, const EntryLayout& layout, uint32_t count,
                 size_t group, uint32_t* entries) {
  const auto* base = reinterpret_cast<const uint8_t*>(packed.data());
  const uint8_t* at = base + starts[group];
  const uint8_t* end = base + starts[group + 1];
  const size_t words = offsets.size() - 1;
  const size_t last = std::min(words, (group + 1) * size_t{kFileGroupWords});
  for (size_t w = group * size_t{kFileGroupWords}; w < last; ++w) {
    const uint32_t n = offsets[w + 1] - offsets[w];
    if (n == 0) continue;
    uint32_t* out = entries + offsets[w];
    at = UnpackWordEntries(at, end, n, out);
    if (at == nullptr) return false;
    if (layout.Position(out[0]) >= count) return false;
    for (uint32_t k = 1; k < n; ++k) {
      if (out[k] < out[k - 1] || layout.Position(out[k]) >= count) return false;
    }
  }
  return at == end;
}

}  // namespace

void PackWordEntries(const uint32_t* entries, uint32_t n, std::vector<uint8_t>* out) {
  if (n == 0) return;
  AppendU32(entries[0], out);
  uint32_t steps[kFileBlockSteps];
  for (uint32_t from = 1; from < n; from += kFileBlockSteps) {
    const uint32_t block = std::min(kFileBlockSteps, n - from);
    for (uint32_t j = 0; j < block; ++j) steps[j] = entries[from + j] - entries[from + j - 1];
    PackBlock(steps, block, out);
  }
}

const uint8_t* UnpackWordEntries(const uint8_t* at, const uint8_t* end, uint32_t n, uint32_t* out) {
  if (n == 0) return at;
  if (end - at < 4) return nullptr;
  uint32_t value = LoadU32(at);
  at += 4;
  out[0] = value;
  uint32_t steps[kFileBlockSteps + 8];
  for (uint32_t from = 1; from < n; from += kFileBlockSteps) {
    const uint32_t block = std::min(kFileBlockSteps, n - from);
    if (end - at < 2) return nullptr;
    const uint32_t width = at[0];
    const uint32_t exceptions = at[1];
    at += 2;
    if (width > 32 || exceptions > block) return nullptr;
    const size_t bits = (size_t{block} * width + 7) / 8;
    if (static_cast<size_t>(end - at) < bits + size_t{exceptions} * 5) return nullptr;
    UnpackSteps(width, at, block, steps);
    at += bits;
    for (uint32_t e = 0; e < exceptions; ++e) {
      const uint32_t j = at[e];
      if (j >= block) return nullptr;
      steps[j] = LoadU32(at + exceptions + 4 * e);
    }
    at += size_t{exceptions} * 5;
    uint32_t* to = out + from;
    for (uint32_t j = 0; j < block; ++j) {
      value += steps[j];
      to[j] = value;
    }
  }
  return at;
}

std::vector<uint64_t> PackedGroupStarts(const std::vector<uint32_t>& offsets,
                                        const std::vector<uint32_t>& entries) {
  const size_t words = offsets.size() - 1;
  const size_t groups = (words + kFileGroupWords - 1) / kFileGroupWords;
  std::vector<uint64_t> starts(groups + 1, 0);
  std::vector<uint8_t> scratch;
  for (size_t group = 0; group < groups; ++group) {
    scratch.clear();
    PackGroup(offsets, entries, group, &scratch);
    starts[group + 1] = starts[group] + scratch.size();
  }
  return starts;
}

void PackGroup(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& entries,
               size_t group, std::vector<uint8_t>* out) {
  const size_t words = offsets.size() - 1;
  const size_t last = std::min(words, (group + 1) * size_t{kFileGroupWords});
  for (size_t w = group * size_t{kFileGroupWords}; w < last; ++w) {
    PackWordEntries(entries.data() + offsets[w], offsets[w + 1] - offsets[w], out);
  }
}

bool UnpackEntries(std::string_view packed, const std::vector<uint64_t>& starts,
                   const std::vector<uint32_t>& offsets, uint32_t count,
                   std::vector<uint32_t>* entries, size_t most_threads) {
  const size_t words = offsets.size() - 1;
  const size_t groups = (words + kFileGroupWords - 1) / kFileGroupWords;
  if (starts.size() != groups + 1 || starts.front() != 0 ||
      !std::is_sorted(starts.begin(), starts.end()) || packed.size() < kFilePackedSlack ||
      starts.back() != packed.size() - kFilePackedSlack) {
    return false;
  }
  // A block of kFileBlockSteps steps takes at least 2 bytes: more entries
  // than that is a forged count, refused before it is allocated.
  const uint64_t total = offsets.back();
  if (total > uint64_t{kFileBlockSteps / 2} * packed.size()) return false;
  entries->resize(total);
  // Parts of about as many entries each, cut where a group begins.
  const size_t cores = static_cast<size_t>(UsableCpuCount());
  const size_t parts = std::max<size_t>(
      1, std::min<uint64_t>({kMostParts, most_threads, cores, total / kMinPartEntries, groups}));
  std::vector<size_t> cuts(parts + 1, groups);
  cuts[0] = 0;
  for (size_t part = 1; part < parts; ++part) {
    size_t group = cuts[part - 1];
    const uint64_t target = total * part / parts;
    while (group < groups && offsets[group * size_t{kFileGroupWords}] < target) ++group;
    cuts[part] = group;
  }
  const EntryLayout layout(count);
  std::vector<char> done(parts, 0);
  ForRanges(parts, parts, [&](size_t part, size_t, size_t) {
    bool good = true;
    // The packed bytes unpacked are given back a few MiB at a time when
    // they are a mapped file's: they are read once.
    uint64_t passed = starts[cuts[part]];
    for (size_t group = cuts[part]; good && group < cuts[part + 1]; ++group) {
      GiveWay();
      good = UnpackGroup(packed, starts, offsets, layout, count, group, entries->data());
      if (starts[group + 1] - passed >= kGiveBackStepBytes || group + 1 == cuts[part + 1]) {
        CGuardedMapping::GiveBack(packed.data() + passed, packed.data() + starts[group + 1]);
        passed = starts[group + 1];
      }
    }
    done[part] = good;
  });
  return std::find(done.begin(), done.end(), 0) == done.end();
}

}  // namespace search_index
}  // namespace vorn
