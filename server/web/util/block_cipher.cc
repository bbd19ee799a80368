/*
 * Encrypts and decrypts 8-byte DES blocks in place with tables held per thread. DesInit builds the
 * permutation and S-box tables, DesSetKey fills the 16 round keys, and Cipher then runs the
 * rounds, taking the keys backwards to decrypt. These calls must come in that order on the same
 * thread, and DesDone frees the set. The block and buffer functions run the whole sequence
 * themselves through RunBuffer.
 */
#include "server/web/util/block_cipher.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "server/web/util/big_endian.h"

namespace vorn {
namespace {

// FIPS 46 tables, bit numbers counted from 1 at the most significant bit.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of kIp: kIp moves bit 58 to place 1, and entry 58 here is 1, which moves it back.
constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Bits 8, 16 and so on up to 64, the lowest of each key byte, do not occur, so they have no effect
// on the result. The first 28 entries form one key half and the last 28 the other.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Left shifts of the two key halves before each round, cumulated.
constexpr uint8_t kTotalRotation[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// The first 24 entries are at most 28 and the rest are above it, so S-boxes 0 to 3 draw on the
// first key half and 4 to 7 on the second.
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Each box is four rows of 16 laid end to end, indexed as row * 16 + column.
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr int kRounds = 16;
constexpr int kSubkeySize = 8;  // bytes, 6 key bits in each

// The working set of one thread. The two permutation tables stay null unless the mode is 0.
struct DesTables {
  // 0 applies the initial and final permutations, other values skip them, and 2 also makes
  // DesSetKey take a finished schedule.
  int mode = 0;
  // S-box j merged with P: the permuted 32-bit output for each 6-bit input.
  uint32_t sp[8][64];
  // In encryption order. The content is indeterminate after DesInit until DesSetKey fills it.
  uint8_t schedule[kRounds][kSubkeySize];
  // Mode 0 only: for each of the 16 nibbles of a block and each nibble
  // value, the permuted block that nibble alone produces.
  std::unique_ptr<uint8_t[][16][8]> initial_perm;
  std::unique_ptr<uint8_t[][16][8]> final_perm;
};

// Owned per thread, so a thread that ends without DesDone frees its set.
thread_local std::unique_ptr<DesTables> tls_tables;

// Spreads a bit permutation over nibble lookups. For kIp[0] = 58, `in` is 57: nibble 14, mask 4.
// So every value with that bit set gets 0x80 in output byte 0.
void BuildPermutation(const uint8_t table[64], uint8_t perm[16][16][8]) {
  // The size is written out because the array parameter is really a pointer, and its sizeof would
  // be that of a pointer.
  std::memset(perm, 0, 16 * 16 * 8);
  for (int position = 0; position < 16; ++position) {
    for (int value = 0; value < 16; ++value) {
      for (int out = 0; out < 64; ++out) {
        const int in = table[out] - 1;  // source bit, 0 = most significant
        if (in / 4 != position) continue;
        // Bit in/4 nibble, counted from the nibble's most significant bit.
        const int mask = 8 >> (in % 4);
        if (value & mask) perm[position][value][out / 8] |= 0x80 >> (out % 8);
      }
    }
  }
}

// ORs 16 lookups, which works because no two input nibbles set the same output bit. `out` is
// cleared before `in` is read, so the two must not overlap.
void Permute(const uint8_t perm[16][16][8], const uint8_t in[8], uint8_t out[8]) {
  std::memset(out, 0, 8);
  for (int i = 0; i < 8; ++i) {
    const uint8_t* high = perm[2 * i][in[i] >> 4];
    const uint8_t* low = perm[2 * i + 1][in[i] & 0x0f];
    for (int j = 0; j < 8; ++j) out[j] |= high[j] | low[j];
  }
}

void BuildSpTable(uint32_t sp[8][64]) {
  // Where each S-box output bit ends up after P: output bit k (1-based from
  // the most significant) comes from P-input bit kP[k-1].
  int destination[32];
  // Inverts kP: kP[0] is 16, so destination[15] is 0, and the last output bit of box 3 goes to the
  // top of the word.
  for (int k = 0; k < 32; ++k) destination[kP[k] - 1] = k;
  for (int box = 0; box < 8; ++box) {
    for (int v = 0; v < 64; ++v) {
      // The outer two bits choose the row, the inner four the column. For box 0 and v = 37 these
      // are row 3 and column 2, so s is 8; its single bit goes to destination[0] = 8 and the word
      // is 0x00800000.
      const int row = ((v >> 4) & 2) | (v & 1);
      const int column = (v >> 1) & 0x0f;
      const int s = kSbox[box][row * 16 + column];
      uint32_t word = 0;
      for (int bit = 0; bit < 4; ++bit) {
        if (s & (8 >> bit)) {
          word |= 0x80000000u >> destination[4 * box + bit];
        }
      }
      sp[box][v] = word;
    }
  }
}

uint32_t Rotr(uint32_t x, int n) {
  // Box 7 asks for 27 - 28 = -1, which the mask turns into 31, a left turn by one. Zero is handled
  // apart because shifting a 32-bit word by 32 is undefined.
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// The round function: expansion E, key mixing, S-boxes and P in one pass.
uint32_t RoundFunction(const DesTables& tables, uint32_t r, const uint8_t subkey[8]) {
  uint32_t out = 0;
  for (int box = 0; box < 8; ++box) {
    // E's group `box` is the 6 bits of r starting one bit before the box's
    // 4 bits, wrapping around the word.
    const uint32_t group = Rotr(r, 27 - 4 * box) & 0x3f;
    // After P the boxes occupy separate bits, so OR joins them. The outer mask keeps the index
    // below 64 even if a schedule supplied in mode 2 has high bits set.
    out |= tables.sp[box][(group ^ subkey[box]) & 0x3f];
  }
  return out;
}

// Needs tables and a schedule on this thread, since the pointer is used without a check. The
// separate work buffer keeps the input and output of Permute apart.
void Cipher(uint8_t block[8], bool decrypt) {
  DesTables& tables = *tls_tables;
  uint8_t work[8];
  if (tables.mode == 0) {
    Permute(tables.initial_perm.get(), block, work);
  } else {
    std::memcpy(work, block, 8);
  }
  uint32_t left = LoadBe32(work);
  uint32_t right = LoadBe32(work + 4);
  for (int round = 0; round < kRounds; ++round) {
    // Running the same rounds with the keys from 15 down to 0 undoes the encryption.
    const int k = decrypt ? kRounds - 1 - round : round;
    const uint32_t next = left ^ RoundFunction(tables, right, tables.schedule[k]);
    left = right;
    right = next;
  }
  // The halves leave the last round exchanged.
  StoreBe32(work, right);
  StoreBe32(work + 4, left);
  if (tables.mode == 0) {
    Permute(tables.final_perm.get(), work, block);
  } else {
    std::memcpy(block, work, 8);
  }
}

// Returns 1 on success and 0 on failure, the reverse of DesInit's convention. Blocks are processed
// independently, with no chaining.
template <bool kDecrypt>
int RunBuffer(uint8_t* buffer, size_t length, const uint8_t key[kDesKeySize]) {
  // Replaces a set the thread holds in another mode; a mode 0 set is reused, but its key is
  // overwritten.
  if (DesInit(0) != 0) return 0;
  DesSetKey(key);
  // Only whole blocks are changed: a length of 20 handles offsets 0 and 8 and leaves the last 4
  // bytes as they were.
  for (size_t offset = 0; offset + kDesBlockSize <= length; offset += kDesBlockSize) {
    Cipher(buffer + offset, kDecrypt);
  }
  // Also drops a set the caller had prepared on this thread, who must then call DesInit and
  // DesSetKey again.
  DesDone();
  return 1;
}

}  // namespace

int DesInit(int mode) {
  if (tls_tables != nullptr) {
    // The existing set is kept along with its key schedule.
    if (tls_tables->mode == mode) return 0;
    // Tables left in another mode would silently give non-standard output.
    DesDone();
  }
  // A local owner frees partial work on an early return; the thread's pointer is set only once all
  // tables are built.
  std::unique_ptr<DesTables> tables(new (std::nothrow) DesTables);
  if (!tables) return -1;
  tables->mode = mode;
  if (mode == 0) {
    tables->initial_perm.reset(new (std::nothrow) uint8_t[16][16][8]);
    tables->final_perm.reset(new (std::nothrow) uint8_t[16][16][8]);
    if (!tables->initial_perm || !tables->final_perm) return -1;
    BuildPermutation(kIp, tables->initial_perm.get());
    BuildPermutation(kFp, tables->final_perm.get());
  }
  BuildSpTable(tables->sp);
  tls_tables = std::move(tables);
  return 0;
}

// Reads 128 bytes in mode 2 and 8 bytes in other modes. DesInit must have succeeded on this
// thread.
void DesSetKey(const uint8_t* key) {
  DesTables& tables = *tls_tables;
  if (tables.mode == 2) {
    std::memcpy(tables.schedule, key, sizeof(tables.schedule));
    return;
  }
  uint8_t pc1[56];  // PC-1 output bits, one per byte
  for (int i = 0; i < 56; ++i) {
    const int bit = kPc1[i] - 1;
    // Bit 0 is the top bit of key[0]. For kPc1[0] = 57, `bit` is 56, which is the top bit of
    // key[7].
    pc1[i] = (key[bit / 8] >> (7 - bit % 8)) & 1;
  }
  for (int round = 0; round < kRounds; ++round) {
    uint8_t rotated[56];
    for (int i = 0; i < 56; ++i) {
      // Each 28-bit half rotates on its own.
      const int half = i < 28 ? 0 : 28;
      // Rotates left from the unrotated bits by the cumulated count: in round 0, place 0 takes bit
      // 1 and place 27 takes bit 0. The last total, 28, is a full turn.
      rotated[i] = pc1[half + (i - half + kTotalRotation[round]) % 28];
    }
    std::memset(tables.schedule[round], 0, kSubkeySize);
    for (int i = 0; i < 48; ++i) {
      if (rotated[kPc2[i] - 1]) {
        // Packs six bits per byte, right-aligned to match the groups in RoundFunction: i = 7 sets
        // 0x10 in byte 1.
        tables.schedule[round][i / 6] |= static_cast<uint8_t>(0x20 >> (i % 6));
      }
    }
  }
}

void DesEncipher(uint8_t block[kDesBlockSize]) { Cipher(block, false); }
void DesDecipher(uint8_t block[kDesBlockSize]) { Cipher(block, true); }

// Does nothing when the thread has no tables.
void DesDone() { tls_tables.reset(); }

// Builds and frees the tables on each call, so many blocks under one key cost less through the
// buffer form.
int DesEncryptBlock(uint8_t block[kDesBlockSize], const uint8_t key[kDesKeySize]) {
  return RunBuffer<false>(block, kDesBlockSize, key);
}

int DesDecryptBlock(uint8_t block[kDesBlockSize], const uint8_t key[kDesKeySize]) {
  return RunBuffer<true>(block, kDesBlockSize, key);
}

int DesEncryptBuffer(uint8_t* buffer, size_t length, const uint8_t key[kDesKeySize]) {
  return RunBuffer<false>(buffer, length, key);
}

// Undoes DesEncryptBuffer for the same key and length; a tail shorter than a block was not
// encrypted and is not touched here either.
int DesDecryptBuffer(uint8_t* buffer, size_t length, const uint8_t key[kDesKeySize]) {
  return RunBuffer<true>(buffer, length, key);
}

}  // namespace vorn
