// The postings entries as the index file holds them (index_file.h has the
// file, tm_search_index_file.cc the postings' sections): packed, and
// unpacked into the 32-bit entries of tm_search_index_postings.h when the
// file is read, so that the file costs about a third of the entries' bytes
// while a search walks them as the build left them.
//
// A word's entries ascend (class by class, positions ascending within a
// class), so from its first entry (4 bytes) on they step by the gaps
// between the records holding the word, which take a few bits for the
// common words whose entries are most of them. The steps go in blocks of
// kFileBlockSteps: a byte for their width in bits, a byte for the count of
// exceptions (steps the width does not hold: a change of class, a rare long
// gap), the steps bit-packed (an exception's bits zero), then each
// exception's index in the block (a byte) and after those its step (4
// bytes), so that one of them does not widen the whole block. A word of no
// entries takes no bytes.
//
// The words follow one another in groups of kFileGroupWords, and the file
// says where each group's bytes begin, so that the unpacking runs in parts
// at once; kFilePackedSlack zero bytes end the words, so that steps are
// read 8 bytes at a time wherever they end.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_POSTINGS_FILE_PACKING_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_POSTINGS_FILE_PACKING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn {
namespace search_index {

constexpr uint32_t kFileBlockSteps = 128;
constexpr uint32_t kFileGroupWords = 256;
constexpr size_t kFilePackedSlack = 64;

// Appends the packing of the `n` ascending `entries` of one word to `out`.
void PackWordEntries(const uint32_t* entries, uint32_t n, std::vector<uint8_t>* out);

// Unpacks `n` entries from the bytes at `at` to out[0 .. n). The bytes past
// the word's (where the next word begins), nullptr when the bytes do not
// hold n entries before `end` (a width beyond 32 bits, an exception outside
// its block). Steps are added up modulo 2^32: whether the entries ascend is
// for the caller to check.
// REQUIRES: kFilePackedSlack readable bytes from `end` on.
const uint8_t* UnpackWordEntries(const uint8_t* at, const uint8_t* end, uint32_t n, uint32_t* out);

// Where each group of kFileGroupWords words of the postings begins in
// their packing, and where the last ends: (words + kFileGroupWords - 1) /
// kFileGroupWords + 1 values. `offsets`: per word where its entries begin
// in `entries`, words + 1 of them.
std::vector<uint64_t> PackedGroupStarts(const std::vector<uint32_t>& offsets,
                                        const std::vector<uint32_t>& entries);

// Appends the packing of group `group`'s words to `out`.
void PackGroup(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& entries,
               size_t group, std::vector<uint8_t>* out);

// Unpacks the words' entries from `packed` (the groups from `starts` on,
// then kFilePackedSlack bytes) into `entries`, in parts at once (at most
// `most_threads` of them; one when requests are answered meanwhile). False
// when the packing does not hold exactly offsets.back() entries as
// `offsets` place them, or when an entry's position (EntryLayout of
// `count` records) is not below `count` or a word's entries do not ascend.
// REQUIRES: offsets from 0, ascending, one more than the words.
bool UnpackEntries(std::string_view packed, const std::vector<uint64_t>& starts,
                   const std::vector<uint32_t>& offsets, uint32_t count,
                   std::vector<uint32_t>* entries, size_t most_threads);

}  // namespace search_index
}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_POSTINGS_FILE_PACKING_H_
