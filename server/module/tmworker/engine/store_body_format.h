// The bytes of the group database file's two sections and of the store
// bodies inside them. All integers little-endian, strings UTF-16LE, nothing
// aligned or padded.
//
// Term section:
//   u32 pair key (source << 16 | target, languages 0-7; never 0)
//   "DICT" body                            ... repeated in ascending key order
//   u32 0                                  end mark
//   string list (length-prefixed encoding) trailing list, kept unchanged
//
// "DICT" body:
//   "DICT" u32 256  u32 flags  u32 header word
//   word list (u32 count, then count words each ending in a 0x0000 unit)
//   u32 n, then n records in key order:
//     u32 flags  u32 owner  u32 stamp  u16 k  k x u32 key ids (0 = space)
//     translation units + 0x0000  note units + 0x0000
//
// Translation-memory section:
//   u32 pair key, "VTTM" body               ... repeated in ascending key order
//   u32 0                                   end mark
//   string list                             paths of mounted memory files
//
// "VTTM" body:
//   "VTTM" u32 256  u32 flags  u32 header word
//   source word list, target word list
//   u32 n, then n records in id order:
//     u32 flags (bits 0-23 only)  u32 stamp  u32 owner
//     u16 n  n x u32 source ids  u16 m  m x u32 target ids
//     note units + 0x0000
//
// Record ids are not stored; reading numbers the records 1..n.
// Example: a group with no stores is "VPRJ" 00 01 00 00, then 00 00 00 00 00
// (term section: end mark, empty list), then the same five bytes again.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_BODY_FORMAT_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_BODY_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/binary_io.h"

namespace vorn {

// The four tag bytes read as a little-endian u32.
constexpr uint32_t kTagDict = 0x54434944;  // "DICT"
constexpr uint32_t kTagVttm = 0x4D545456;  // "VTTM"
constexpr uint32_t kStoreBodyVersion = 256;

// The head of a body: tag, version, flags, header word.
void WriteStoreBodyHeader(BinaryWriter& out, uint32_t tag, uint32_t flags, uint32_t header_word);
// False unless the head carries `tag` and kStoreBodyVersion.
bool ReadStoreBodyHeader(BinaryReader& in, uint32_t tag, uint32_t* flags, uint32_t* header_word);

// `text` up to its first 0x0000 unit: a stored text ends there, so that is
// all of it that a store keeps.
std::u16string CutAtNul(const std::u16string& text);

// The code units of `text` and one 0x0000 unit.
bool WriteTerminatedText(BinaryWriter& out, const std::u16string& text);

// Units up to the next 0x0000 unit, which is consumed. Fails (sticky) when
// the image ends first.
bool ReadTerminatedText(BinaryReader& in, std::u16string* text);

// `count` u32 values appended to `*values` (emptied first). Fails without
// allocating when 4 x count bytes are not left.
bool ReadU32Array(BinaryReader& in, size_t count, std::vector<uint32_t>* values);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_BODY_FORMAT_H_
