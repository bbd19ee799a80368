// DES block cipher (FIPS 46) in electronic-codebook form.
//
// Offered by the web layer for compatibility; nothing in the server calls it.
// DES has a 56-bit key and ECB leaks equal blocks: never use this for new
// security purposes.
//
// Keys are 8 bytes (the parity bit of each byte is ignored); blocks are 8
// bytes, the first byte holding the most significant bits of the 64-bit
// block. Every operation works in place.
//
// Thread-safety: the tables live in thread-local storage, built and freed
// within one operation, so threads never share state. The low-level
// DesInit / DesSetKey / DesEncipher / DesDecipher / DesDone sequence must run
// on one thread.

#ifndef VORN_SERVER_WEB_UTIL_BLOCK_CIPHER_H_
#define VORN_SERVER_WEB_UTIL_BLOCK_CIPHER_H_

#include <cstddef>
#include <cstdint>

namespace vorn {

constexpr size_t kDesBlockSize = 8;  // bytes
constexpr size_t kDesKeySize = 8;    // bytes

// One block. Result 1 on success, 0 when the tables cannot be allocated
// (the block is unchanged then).
int DesEncryptBlock(uint8_t block[kDesBlockSize], const uint8_t key[kDesKeySize]);
int DesDecryptBlock(uint8_t block[kDesBlockSize], const uint8_t key[kDesKeySize]);

// The first length / 8 whole blocks, each on its own; the last length % 8
// bytes stay as they are. Result as for the block forms.
int DesEncryptBuffer(uint8_t* buffer, size_t length, const uint8_t key[kDesKeySize]);
int DesDecryptBuffer(uint8_t* buffer, size_t length, const uint8_t key[kDesKeySize]);

// Low level. Mode 0 is standard DES; mode 1 leaves out the initial and final
// permutations; mode 2 leaves them out too and takes the key schedule
// directly as 128 bytes (16 subkeys of 8 bytes, 6 bits each) in DesSetKey.
// Returns 0 when this thread's tables exist in that mode or were built
// (tables of another mode are rebuilt), -1 when an allocation failed
// (nothing stays allocated then).
int DesInit(int mode);
// REQUIRES: DesInit succeeded on this thread. `key` holds 8 bytes, or 128 in
// mode 2.
void DesSetKey(const uint8_t* key);
void DesEncipher(uint8_t block[kDesBlockSize]);
void DesDecipher(uint8_t block[kDesBlockSize]);
// Frees this thread's tables.
void DesDone();

}  // namespace vorn

#endif  // VORN_SERVER_WEB_UTIL_BLOCK_CIPHER_H_
