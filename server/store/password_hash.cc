/*
 * Builds and checks account password fields, telling the forms apart by length and content:
 * sixteen zero bytes, another sixteen-byte digest, or Argon2id text. MakePasswordField produces
 * the first or the last form, while CheckPasswordField can match the last two. Both initialize
 * libsodium through SodiumReady before Argon2id work, and new hashes take their cost from two
 * process-wide atomics.
 */
#include "server/store/password_hash.h"

#include <sodium.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "shared/md5.h"

namespace vorn {
namespace {

// Legacy digests are the unsalted MD5 of the UTF-8 password.
PasswordDigest Md5(std::string_view data) {
  // Md5Digest gets no output length, so unequal sizes have to stop the build instead of
  // overrunning `digest`.
  static_assert(kPasswordDigestSize == kMd5DigestSize);
  PasswordDigest digest;
  Md5Digest(data.data(), data.size(), digest.data());
  return digest;
}

// ---- Argon2id through libsodium. ------------------------------------------

std::once_flag g_sodium_once;
bool g_sodium_ready = false;

bool SodiumReady() {
  // sodium_init returns 1 when the library is already initialized, hence >= 0. A failure is
  // remembered and not retried.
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

PasswordHashCost GetPasswordHashCost() { return {g_passes.load(), g_memory.load()}; }

// The salt is random, so two fields for the same password differ; compare through
// CheckPasswordField, not by equality.
std::string MakePasswordField(std::string_view password) {
  if (password.empty()) return std::string(kPasswordDigestSize, '\0');
  if (!SodiumReady()) return std::string();
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(text, password.data(), password.size(), g_passes.load(),
                            g_memory.load(), crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::string();
  return std::string(text);
}

bool CheckPasswordField(std::string_view field, std::string_view password) {
  // The zero field is also sixteen bytes long, so it must be turned away before the digest branch.
  if (IsZeroDigest(field) || password.empty()) return false;
  if (field.size() == kPasswordDigestSize) {
    PasswordDigest digest = Md5(password);
    return sodium_memcmp(digest.data(), field.data(), kPasswordDigestSize) == 0;
  }
  // The bound leaves room for the terminating zero that crypto_pwhash_str_verify needs and a
  // string_view may lack.
  if (!SodiumReady() || field.size() >= crypto_pwhash_STRBYTES) return false;
  char text[crypto_pwhash_STRBYTES] = {};
  std::memcpy(text, field.data(), field.size());
  return crypto_pwhash_str_verify(text, password.data(), password.size()) == 0;
}

bool IsNoPasswordField(std::string_view field) { return IsZeroDigest(field); }

bool IsLegacyPasswordDigest(std::string_view field) {
  return field.size() == kPasswordDigestSize && !IsZeroDigest(field);
}

std::string DigestField(const PasswordDigest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

PasswordDigest LegacyPasswordDigest(std::string_view password) { return Md5(password); }

bool ParseDigestHex(std::string_view hex, PasswordDigest* digest) {
  if (hex.size() != 2 * kPasswordDigestSize) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Filled apart from `*digest`, which stays untouched when a later digit is bad.
  PasswordDigest out;
  for (size_t i = 0; i < out.size(); ++i) {
    int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "5e" gives 5 and 14, and 5 << 4 | 14 is 94, or 0x5e.
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  *digest = out;
  return true;
}

}  // namespace vorn
