#include "server/store/password_hash.h"

#include <sodium.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace vorn {
namespace {

// ---- MD5 (RFC 1321), only for checking legacy digests. -------------------

struct Md5State {
  uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
};

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Md5Block(Md5State* s, const uint8_t block[64]) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
      0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
      0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
      0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
      0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
      0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
      0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
      0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int r[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,
                            12, 17, 22, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16,
                            23, 4,  11, 16, 23, 4,  11, 16, 23, 6,  10, 15, 21,
                            6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
  uint32_t w[16];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 |
           uint32_t{block[4 * i + 2]} << 16 | uint32_t{block[4 * i + 3]} << 24;
  uint32_t a = s->a, b = s->b, c = s->c, d = s->d;
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + k[i] + w[g], r[i]);
    a = next;
  }
  s->a += a;
  s->b += b;
  s->c += c;
  s->d += d;
}

PasswordDigest Md5(std::string_view data) {
  Md5State state;
  size_t full = data.size() / 64 * 64;
  for (size_t i = 0; i < full; i += 64)
    Md5Block(&state, reinterpret_cast<const uint8_t*>(data.data()) + i);
  uint8_t tail[128] = {};
  size_t rest = data.size() - full;
  std::memcpy(tail, data.data() + full, rest);
  tail[rest] = 0x80;
  size_t tail_size = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i)
    tail[tail_size - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tail_size; i += 64) Md5Block(&state, tail + i);
  PasswordDigest digest;
  const uint32_t words[4] = {state.a, state.b, state.c, state.d};
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return digest;
}

// ---- Argon2id through libsodium. ------------------------------------------

std::once_flag g_sodium_once;
bool g_sodium_ready = false;

bool SodiumReady() {
  std::call_once(g_sodium_once, [] { g_sodium_ready = sodium_init() >= 0; });
  return g_sodium_ready;
}

std::atomic<uint64_t> g_passes{kDefaultPasswordHashCost.passes};
std::atomic<size_t> g_memory{kDefaultPasswordHashCost.memory_bytes};

bool IsZeroDigest(std::string_view field) {
  if (field.size() != kPasswordDigestSize) return false;
  unsigned char any = 0;
  for (char c : field) any |= static_cast<unsigned char>(c);
  return any == 0;
}

}  // namespace

PasswordHashCost MinimumPasswordHashCost() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

void SetPasswordHashCost(PasswordHashCost cost) {
  g_passes.store(cost.passes);
  g_memory.store(cost.memory_bytes);
}

PasswordHashCost GetPasswordHashCost() {
  return {g_passes.load(), g_memory.load()};
}

std::string MakePasswordField(std::string_view password) {
  if (password.empty()) return std::string(kPasswordDigestSize, '\0');
  if (!SodiumReady()) return std::string();
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(text, password.data(), password.size(),
                            g_passes.load(), g_memory.load(),
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::string();
  return std::string(text);
}

bool CheckPasswordField(std::string_view field, std::string_view password) {
  if (IsZeroDigest(field)) return password.empty();
  if (password.empty()) return false;
  if (field.size() == kPasswordDigestSize) {
    PasswordDigest digest = Md5(password);
    return sodium_memcmp(digest.data(), field.data(), kPasswordDigestSize) == 0;
  }
  if (!SodiumReady() || field.size() >= crypto_pwhash_STRBYTES) return false;
  char text[crypto_pwhash_STRBYTES] = {};
  std::memcpy(text, field.data(), field.size());
  return crypto_pwhash_str_verify(text, password.data(), password.size()) == 0;
}

bool IsLegacyPasswordDigest(std::string_view field) {
  return field.size() == kPasswordDigestSize && !IsZeroDigest(field);
}

std::string DigestField(const PasswordDigest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()),
                     digest.size());
}

PasswordDigest LegacyPasswordDigest(std::string_view password) {
  return Md5(password);
}

bool ParseDigestHex(std::string_view hex, PasswordDigest* digest) {
  if (hex.size() != 2 * kPasswordDigestSize) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  PasswordDigest out;
  for (size_t i = 0; i < out.size(); ++i) {
    int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  *digest = out;
  return true;
}

}  // namespace vorn
