// A real-text memory for the search benchmarks, made on the machine from
// the English/Chinese message catalogs that Debian packages install
// (/usr/share/locale/zh_CN/LC_MESSAGES/*.mo): nothing downloaded.
//
// Every catalog entry with both an original and a translation gives one
// pair (plural forms: the first of each). The distinct pairs are stored as
// they are; beyond them, further records splice two pairs: the first part
// of one English message with the last part of another, and likewise for
// their Chinese, so the vocabulary and its frequencies stay those of real
// program messages. Queries are stored messages of at least four words
// with 1 to words/6 edits (a word replaced, inserted or dropped, words
// drawn from the catalogs' own text).
//
// The corpus depends on the catalogs installed: the README's table names
// their number.

#ifndef VORN_BENCH_REAL_TEXT_CORPUS_H_
#define VORN_BENCH_REAL_TEXT_CORPUS_H_

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/search_corpus.h"
#include "platform/utf.h"

namespace vorn::bench {

struct MessagePair {
  std::u16string english;
  std::u16string chinese;
};

// The pairs of one .mo file; nothing when it is not a catalog.
inline void ReadMessageCatalog(const std::filesystem::path& path, std::vector<MessagePair>* pairs) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 20) return;
  auto word = [&](size_t at, bool big) -> uint32_t {
    if (at + 4 > bytes.size()) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t byte = static_cast<unsigned char>(bytes[at + (big ? i : 3 - i)]);
      value = value << 8 | byte;
    }
    return value;
  };
  bool big = false;
  if (word(0, false) != 0x950412DE) {
    if (word(0, true) != 0x950412DE) return;
    big = true;
  }
  const uint32_t count = word(8, big);
  const uint32_t originals = word(12, big);
  const uint32_t translations = word(16, big);
  auto text = [&](uint32_t table, uint32_t i) -> std::string {
    const size_t entry = static_cast<size_t>(table) + 8ull * i;
    const uint32_t length = word(entry, big);
    const uint32_t offset = word(entry + 4, big);
    if (static_cast<size_t>(offset) + length > bytes.size()) return {};
    std::string value = bytes.substr(offset, length);
    return value.substr(0, value.find('\0'));
  };
  for (uint32_t i = 0; i < count; ++i) {
    const std::string english = text(originals, i);
    const std::string chinese = text(translations, i);
    if (english.empty() || chinese.empty()) continue;
    pairs->push_back({Utf8ToUtf16(english), Utf8ToUtf16(chinese)});
  }
}

class CRealTextCorpus {
 public:
  CRealTextCorpus() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/locale/zh_CN/LC_MESSAGES", error)) {
      if (entry.path().extension() == ".mo") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    catalogs_ = files.size();
    std::vector<MessagePair> all;
    for (const auto& file : files) ReadMessageCatalog(file, &all);
    std::set<std::u16string> seen;
    for (MessagePair& pair : all) {
      if (!seen.insert(pair.english).second) continue;
      for (const std::u16string& part : Words(pair.english)) words_.push_back(part);
      pairs_.push_back(std::move(pair));
    }
  }

  size_t catalogs() const { return catalogs_; }
  size_t pairs() const { return pairs_.size(); }

  // The `i`-th record's pair: the catalogs' pairs first, then splices.
  MessagePair Pair(size_t i, std::mt19937_64& random) const {
    if (i < pairs_.size()) return pairs_[i];
    const MessagePair& a = pairs_[random() % pairs_.size()];
    const MessagePair& b = pairs_[random() % pairs_.size()];
    std::vector<std::u16string> first = Words(a.english);
    std::vector<std::u16string> last = Words(b.english);
    const size_t keep = (first.size() + 1) / 2;
    const size_t from = last.size() / 2;
    std::vector<std::u16string> joined(first.begin(),
                                       first.begin() + static_cast<std::ptrdiff_t>(keep));
    joined.insert(joined.end(), last.begin() + static_cast<std::ptrdiff_t>(from), last.end());
    return {Join(joined), a.chinese.substr(0, (a.chinese.size() + 1) / 2) +
                              b.chinese.substr(b.chinese.size() / 2)};
  }

  // A stored message of at least four words with 1 to words/6 edits.
  std::u16string Query(std::mt19937_64& random) const {
    std::vector<std::u16string> parts;
    do {
      parts = Words(pairs_[random() % pairs_.size()].english);
    } while (parts.size() < 4);
    const size_t edits = 1 + random() % std::max<size_t>(1, parts.size() / 6);
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = random() % parts.size();
      const std::u16string& word = words_[random() % words_.size()];
      switch (random() % 3) {
        case 0:
          parts[at] = word;
          break;
        case 1:
          parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), word);
          break;
        default:
          if (parts.size() > 2) {
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
      }
    }
    return Join(parts);
  }

  const std::u16string& Chinese(size_t i) const { return pairs_[i % pairs_.size()].chinese; }

 private:
  static std::vector<std::u16string> Words(const std::u16string& text) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of(u" \n\t", start);
      if (end == std::u16string::npos) end = text.size();
      if (end > start) parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  }
  static std::u16string Join(const std::vector<std::u16string>& parts) {
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += u' ';
      out += parts[i];
    }
    return out;
  }

  size_t catalogs_ = 0;
  std::vector<MessagePair> pairs_;
  std::vector<std::u16string> words_;  // every word occurrence
};

inline void FillRealTextMemory(const CRealTextCorpus& corpus, size_t count, size_t queries,
                               GeneratedMemory* out) {
  std::mt19937_64 random(4242 + count);
  CTMDatabase& memory = out->memory;
  memory.SetLanguages(0, 1);
  CExclusiveLockGuard guard(memory.lock());
  guard.Lock(kStoreLockTimeoutMs);
  std::vector<uint32_t> source_ids;
  std::vector<uint32_t> target_ids;
  for (size_t i = 0; i < count; ++i) {
    MessagePair pair = corpus.Pair(i, random);
    if (!memory.EncodeSentencePair(&pair.english, &pair.chinese, &source_ids, &target_ids)) {
      continue;
    }
    memory.AddRecord(kCorpusStamp, 1 + static_cast<uint32_t>(random() % 20), random() % 3 == 0,
                     source_ids, target_ids, nullptr);
  }
  memory.SetLastChangeStamp(kCorpusStamp);
  for (size_t q = 0; q < queries; ++q) out->queries.push_back(corpus.Query(random));
}

}  // namespace vorn::bench

#endif  // VORN_BENCH_REAL_TEXT_CORPUS_H_
