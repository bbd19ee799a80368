// A deterministic generator of bilingual memories for the search
// benchmarks: fixed seeds, nothing downloaded.
//
// English-like side: a Zipf-distributed vocabulary of 50,000 made-up words
// (exponent 1), sentences of 8 to 22 tokens (about 15), with numbers,
// punctuation, some URLs and e-mail addresses. Chinese-like side: one token
// per character, characters Zipf-distributed over 3,000 ideographs.
//
// Planted near-duplicates: every query seed is stored with one to three
// variants that differ in one word, so every query has matches at or above
// 5000.

#ifndef VORN_BENCH_SEARCH_CORPUS_H_
#define VORN_BENCH_SEARCH_CORPUS_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "shared/read_write_lock.h"

namespace vorn::bench {

constexpr size_t kVocabularySize = 50000;
constexpr size_t kIdeographCount = 3000;
// 1 January 2020, 12:00:00 as a packed time: the stamp of every record.
constexpr uint32_t kCorpusStamp = (10u << 26) | (1u << 22) | (1u << 17) | (12u << 12);

class CZipf {
 public:
  explicit CZipf(size_t count, double exponent = 1.0) : cdf_(count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
      sum += 1.0 / std::pow(static_cast<double>(i + 1), exponent);
      cdf_[i] = sum;
    }
    for (double& value : cdf_) value /= sum;
  }
  size_t operator()(std::mt19937_64& random) const {
    double u = std::uniform_real_distribution<double>(0, 1)(random);
    return static_cast<size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

class CCorpus {
 public:
  // `exponent` shapes the word frequencies: 1 gives the top word about 9%
  // of all words, 1.1 about 14% (the top five about 30%), closer to real
  // prose.
  explicit CCorpus(double exponent = 1.0)
      : words_zipf_(kVocabularySize, exponent), chars_zipf_(kIdeographCount) {
    static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                       "pe", "da", "fu", "ga", "ho", "ji", "ke", "la",
                                       "mo", "ni", "po", "qu", "re", "si", "to", "ul",
                                       "va", "we", "xi", "yo", "za", "en", "ar", "is"};
    constexpr size_t kCount = sizeof(kSyllables) / sizeof(kSyllables[0]);
    for (size_t i = 0; i < kVocabularySize; ++i) {
      std::u16string word;
      size_t value = i;
      do {
        const char* syllable = kSyllables[value % kCount];
        word.push_back(static_cast<char16_t>(syllable[0]));
        word.push_back(static_cast<char16_t>(syllable[1]));
        value /= kCount;
      } while (value != 0);
      if (i % 7 == 0) word.push_back(u'n');  // a few odd endings
      words_.push_back(word);
    }
  }

  const std::u16string& Word(std::mt19937_64& random) const { return words_[words_zipf_(random)]; }
  const std::u16string& RareWord(std::mt19937_64& random) const {
    return words_[kVocabularySize / 2 + random() % (kVocabularySize / 2)];
  }

  std::u16string English(std::mt19937_64& random) const {
    static const char16_t* kPunct[] = {u",", u".", u";", u":", u"(", u")", u"!", u"?"};
    size_t length = 8 + random() % 15;
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
      if (i > 0) text += u' ';
      unsigned roll = random() % 100;
      if (roll < 7) {
        text += Digits(random);
      } else if (roll < 15) {
        text += kPunct[random() % 8];
      } else if (roll < 17) {
        text += u"http://www." + Word(random) + u".com/" + Word(random);
      } else if (roll < 18) {
        text += Word(random) + u"@" + Word(random) + u".org";
      } else {
        text += Word(random);
      }
    }
    return text;
  }

  std::u16string Chinese(std::mt19937_64& random) const {
    size_t length = 10 + random() % 20;
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char16_t>(0x4E00 + chars_zipf_(random)));
      if (random() % 12 == 0) text.push_back(u'，');
    }
    return text;
  }

  // `text` with one word replaced.
  std::u16string Variant(const std::u16string& text, std::mt19937_64& random) const {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      size_t space = text.find(u' ', start);
      if (space == std::u16string::npos) space = text.size();
      parts.push_back(text.substr(start, space - start));
      start = space + 1;
    }
    parts[random() % parts.size()] = Word(random);
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += u' ';
      out += parts[i];
    }
    return out;
  }

 private:
  static std::u16string Digits(std::mt19937_64& random) {
    std::string digits = std::to_string(random() % 10000);
    return std::u16string(digits.begin(), digits.end());
  }

  std::vector<std::u16string> words_;
  CZipf words_zipf_;
  CZipf chars_zipf_;
};

// A memory English -> Chinese of `count` records, and the query seeds
// planted in it.
struct GeneratedMemory {
  CTMDatabase memory;
  std::vector<std::u16string> queries;         // each has planted matches
  std::vector<std::u16string> rare_phrases;    // two rare words in a row
  std::vector<std::u16string> common_phrases;  // two frequent words
};

inline void FillMemory(const CCorpus& corpus, size_t count, size_t seeds, GeneratedMemory* out) {
  std::mt19937_64 random(20240601 + count);
  CTMDatabase& memory = out->memory;
  memory.SetLanguages(0, 1);
  CExclusiveLockGuard guard(memory.lock());
  guard.Lock(kStoreLockTimeoutMs);
  // Positions of the planted records, spread over the whole memory.
  std::vector<std::u16string> seed_texts;
  for (size_t i = 0; i < seeds; ++i) seed_texts.push_back(corpus.English(random));
  std::vector<std::pair<size_t, std::u16string>> planted;
  for (const std::u16string& seed : seed_texts) {
    size_t variants = 1 + random() % 3;
    for (size_t v = 0; v < variants; ++v) {
      planted.emplace_back(random() % count, v == 0 ? seed : corpus.Variant(seed, random));
    }
  }
  std::sort(planted.begin(), planted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t next_planted = 0;
  // An old stamp: answers made now are newer than every record.
  const uint32_t stamp = kCorpusStamp;
  std::vector<uint32_t> source_ids;
  std::vector<uint32_t> target_ids;
  for (size_t i = 0; i < count; ++i) {
    std::u16string source;
    if (next_planted < planted.size() && planted[next_planted].first <= i) {
      source = planted[next_planted++].second;
    } else {
      source = corpus.English(random);
    }
    std::u16string target = corpus.Chinese(random);
    memory.EncodeSentencePair(&source, &target, &source_ids, &target_ids);
    memory.AddRecord(stamp, 1 + static_cast<uint32_t>(random() % 20), random() % 3 == 0, source_ids,
                     target_ids, nullptr);
    if (i % 5000 == 0 && out->rare_phrases.size() < 1000) {
      // Two neighbouring words of this record: a phrase that occurs rarely.
      std::u16string text = source;
      size_t space = text.find(u' ');
      size_t next = space == std::u16string::npos ? space : text.find(u' ', space + 1);
      if (next != std::u16string::npos) out->rare_phrases.push_back(text.substr(0, next));
    }
  }
  memory.SetLastChangeStamp(stamp);
  for (const std::u16string& seed : seed_texts) {
    out->queries.push_back(random() % 2 == 0 ? seed : corpus.Variant(seed, random));
  }
  std::mt19937_64 phrase_random(99);
  for (int i = 0; i < 100; ++i) {
    out->common_phrases.push_back(corpus.Word(phrase_random) + u" " + corpus.Word(phrase_random));
  }
}

// The heavy-head generator: words drawn with exponent 1.1 (the top word
// about 14% of all words, the top five about 30%), sentences of 8 to 22
// tokens with fewer classed tokens, and queries made from a stored
// sentence by 1 to words/6 edits (a word replaced, inserted or dropped).
// Each query seed is stored with 4 to 10 such variants, so a query has
// several matches at or above 5000, most of them far from perfect.
class CHeavyCorpus {
 public:
  CHeavyCorpus() : corpus_(1.1) {}

  const CCorpus& corpus() const { return corpus_; }

  std::u16string English(std::mt19937_64& random) const {
    size_t length = 8 + random() % 15;
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
      if (i > 0) text += u' ';
      unsigned roll = random() % 100;
      if (roll < 3) {
        text += std::u16string(1, static_cast<char16_t>(u'0' + random() % 10));
      } else if (roll < 8) {
        text += (random() % 2 == 0) ? u"," : u".";
      } else {
        text += corpus_.Word(random);
      }
    }
    return text;
  }

  // `text` with 1 to words/6 edits.
  std::u16string Edited(const std::u16string& text, std::mt19937_64& random) const {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      size_t space = text.find(u' ', start);
      if (space == std::u16string::npos) space = text.size();
      parts.push_back(text.substr(start, space - start));
      start = space + 1;
    }
    const size_t edits = 1 + random() % std::max<size_t>(1, parts.size() / 6);
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = random() % parts.size();
      switch (random() % 3) {
        case 0:
          parts[at] = corpus_.Word(random);
          break;
        case 1:
          parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), corpus_.Word(random));
          break;
        default:
          if (parts.size() > 2) {
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
      }
    }
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += u' ';
      out += parts[i];
    }
    return out;
  }

 private:
  CCorpus corpus_;
};

inline void FillHeavyMemory(const CHeavyCorpus& heavy, size_t count, size_t seeds,
                            GeneratedMemory* out) {
  std::mt19937_64 random(20261214 + count);
  CTMDatabase& memory = out->memory;
  memory.SetLanguages(0, 1);
  CExclusiveLockGuard guard(memory.lock());
  guard.Lock(kStoreLockTimeoutMs);
  std::vector<std::u16string> seed_texts;
  for (size_t i = 0; i < seeds; ++i) seed_texts.push_back(heavy.English(random));
  std::vector<std::pair<size_t, std::u16string>> planted;
  for (const std::u16string& seed : seed_texts) {
    size_t variants = 4 + random() % 7;
    for (size_t v = 0; v < variants; ++v) {
      planted.emplace_back(random() % count, v == 0 ? seed : heavy.Edited(seed, random));
    }
  }
  std::sort(planted.begin(), planted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t next_planted = 0;
  const uint32_t stamp = kCorpusStamp;
  std::vector<uint32_t> source_ids;
  std::vector<uint32_t> target_ids;
  for (size_t i = 0; i < count; ++i) {
    std::u16string source;
    if (next_planted < planted.size() && planted[next_planted].first <= i) {
      source = planted[next_planted++].second;
    } else {
      source = heavy.English(random);
    }
    std::u16string target = heavy.corpus().Chinese(random);
    memory.EncodeSentencePair(&source, &target, &source_ids, &target_ids);
    memory.AddRecord(stamp, 1 + static_cast<uint32_t>(random() % 20), random() % 3 == 0, source_ids,
                     target_ids, nullptr);
    if (i % 5000 == 0 && out->rare_phrases.size() < 1000) {
      std::u16string text = source;
      size_t space = text.find(u' ');
      size_t next = space == std::u16string::npos ? space : text.find(u' ', space + 1);
      if (next != std::u16string::npos) out->rare_phrases.push_back(text.substr(0, next));
    }
  }
  memory.SetLastChangeStamp(stamp);
  for (const std::u16string& seed : seed_texts) {
    out->queries.push_back(heavy.Edited(seed, random));
  }
  std::mt19937_64 phrase_random(99);
  for (int i = 0; i < 100; ++i) {
    out->common_phrases.push_back(heavy.corpus().Word(phrase_random) + u" " +
                                  heavy.corpus().Word(phrase_random));
  }
}

// A term base English -> Chinese of `count` terms of one to three words.
inline void FillTermBase(const CCorpus& corpus, size_t count, CTermDatabase* terms) {
  std::mt19937_64 random(777);
  terms->SetLanguages(0, 1);
  CExclusiveLockGuard guard(terms->lock());
  guard.Lock(kStoreLockTimeoutMs);
  std::vector<uint32_t> key;
  for (size_t i = 0; i < count; ++i) {
    std::u16string term = corpus.Word(random);
    size_t words = random() % 3;
    for (size_t w = 0; w < words; ++w) term += u" " + corpus.Word(random);
    terms->EncodeTerm(term, &key);
    terms->AppendRecordUnsorted(true, corpus.Chinese(random), key, 1, 1, nullptr);
  }
  terms->SortRecords();
}

}  // namespace vorn::bench

#endif  // VORN_BENCH_SEARCH_CORPUS_H_
