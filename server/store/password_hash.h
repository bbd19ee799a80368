// The stored form of account passwords and its check.
//
// The password field of an account holds one of three forms:
//   16 zero bytes        no password: an account created without one, or
//                        one whose empty password an older version kept;
//                        nothing matches it, so the account cannot be
//                        entered until an administrator sets a password
//   16 other bytes       the unsalted MD5 digest of the UTF-8 password, as an
//                        administrator's initial-digest setting gives it; it
//                        matches once and is replaced by the salted form at
//                        that login (CUserStore::CheckUserPassword)
//   "$argon2id$v=19$..." libsodium's crypto_pwhash_str text: salted and slow
//                        on purpose, so a stolen system.dbf does not give the
//                        passwords away cheaply
//
// Comparisons of digests run in constant time. Hashing and checking the
// salted form cost about kPasswordHashTarget on the server machine (see
// bench/NOTEBOOK.md for the measured table); never call them while holding a
// store lock.
//
// Thread-safe.

#ifndef VORN_SERVER_STORE_PASSWORD_HASH_H_
#define VORN_SERVER_STORE_PASSWORD_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

constexpr size_t kPasswordDigestSize = 16;  // bytes of the legacy digest
using PasswordDigest = std::array<uint8_t, kPasswordDigestSize>;

// The work of one Argon2id hash: passes over memory and memory in bytes.
struct PasswordHashCost {
  uint64_t passes;
  size_t memory_bytes;
};

// 3 passes over 32 MiB: about 30 ms per check on the build machine
// (bench/password_hash_bench), inside the 20-50 ms aimed at: slow enough to
// make guessing costly, fast enough for a login.
constexpr PasswordHashCost kDefaultPasswordHashCost = {3, 32u << 20};
// The smallest cost libsodium accepts; for tests that hash many passwords.
PasswordHashCost MinimumPasswordHashCost();

// Sets the cost of new hashes (existing ones keep theirs: the cost is in the
// stored text). Tests and the benchmark use it.
void SetPasswordHashCost(PasswordHashCost cost);
PasswordHashCost GetPasswordHashCost();

// The field for `password`: 16 zero bytes (no password) for an empty one,
// else a new salted hash. Empty result when hashing fails (out of memory).
std::string MakePasswordField(std::string_view password);

// True when `password` matches `field` in one of the two hashed forms;
// never for the field of no password.
bool CheckPasswordField(std::string_view field, std::string_view password);

// True for the field of an account without a password.
bool IsNoPasswordField(std::string_view field);

// True for a 16-byte digest that is not the empty password.
bool IsLegacyPasswordDigest(std::string_view field);

// The field of a legacy digest, and the MD5 digest of a text (used only to
// check legacy digests).
std::string DigestField(const PasswordDigest& digest);
PasswordDigest LegacyPasswordDigest(std::string_view password);

// 32 hexadecimal digits (either case) into a digest; false for anything
// else.
bool ParseDigestHex(std::string_view hex, PasswordDigest* digest);

// The built-in administrator's initial digest when no setting names one.
constexpr const char kDefaultInitialAdminDigestHex[] = "5e0a9c71d24b8f36a1c07e92b4d5f318";

}  // namespace vorn

#endif  // VORN_SERVER_STORE_PASSWORD_HASH_H_
