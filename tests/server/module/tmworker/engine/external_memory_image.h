// Builds the bytes of a mounted memory file ("*.vtm") from sentence pairs,
// for tests and benchmarks: the pairs are encoded by a real memory, and its
// dictionaries are written as sorted word lists with the ids mapped to
// them.

#ifndef VORN_TESTS_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_IMAGE_H_
#define VORN_TESTS_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_IMAGE_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/store_body_format.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "shared/binary_io.h"

namespace vorn::test {

struct ExternalPair {
  std::u16string source;
  std::u16string target;
  std::u16string note;
};

// `header_key` is written as it is (0 reads as English to Chinese); the
// texts are encoded as a memory of `source` -> `target` encodes them.
inline std::string BuildExternalMemoryImage(const std::vector<ExternalPair>& pairs, uint16_t source,
                                            uint16_t target, uint32_t header_key) {
  CTMDatabase memory;
  memory.SetLanguages(source, target);
  std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> encoded;
  for (const ExternalPair& pair : pairs) {
    std::vector<uint32_t> s;
    std::vector<uint32_t> t;
    memory.EncodeSentencePair(&pair.source, &pair.target, &s, &t);
    encoded.emplace_back(std::move(s), std::move(t));
  }
  std::string image;
  BinaryWriter out(&image);
  out.WriteInt32(kTagVttm);
  out.WriteInt32(kStoreBodyVersion);
  out.WriteInt32(0);
  out.WriteInt32(header_key);
  std::vector<uint32_t> maps[2];
  const CWordDictionary* dictionaries[2] = {&memory.source_dictionary(),
                                            &memory.target_dictionary()};
  for (int side = 0; side < 2; ++side) {
    const CWordDictionary& dictionary = *dictionaries[side];
    std::vector<std::pair<std::u16string, uint32_t>> words;
    for (uint32_t id = 1; id < dictionary.Size(); ++id) {
      words.emplace_back(*dictionary.Word(id), id);
    }
    std::sort(words.begin(), words.end());
    maps[side].assign(dictionary.Size(), 0);
    out.WriteInt32(static_cast<uint32_t>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) {
      maps[side][words[i].second] = static_cast<uint32_t>(i + 1);
      WriteTerminatedText(out, words[i].first);
    }
  }
  out.WriteInt32(static_cast<uint32_t>(pairs.size()));
  for (size_t i = 0; i < pairs.size(); ++i) {
    out.WriteInt32(0);
    out.WriteInt32(0);
    for (int side = 0; side < 2; ++side) {
      const std::vector<uint32_t>& ids = side == 0 ? encoded[i].first : encoded[i].second;
      out.WriteInt16(static_cast<uint16_t>(ids.size()));
      for (uint32_t id : ids) {
        out.WriteInt32((id & ~kWordIdIndexMask) | maps[side][id & kWordIdIndexMask]);
      }
    }
    WriteTerminatedText(out, pairs[i].note);
  }
  return image;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_IMAGE_H_
