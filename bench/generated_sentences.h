// The made-up sentences the memory-edit and warm-start benchmarks fill
// their memories with: 50,000 words of the form "w" plus base-26 letters,
// twelve to a sentence, the same n always giving the same sentence.

#ifndef VORN_BENCH_GENERATED_SENTENCES_H_
#define VORN_BENCH_GENERATED_SENTENCES_H_

#include <cstdint>
#include <random>
#include <string>

namespace vorn::bench {

constexpr int kVocabulary = 50000;
constexpr int kWordsPerSentence = 12;

inline std::string Word(uint32_t n) {
  std::string word = "w";
  for (; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
  return word;
}

inline std::string Sentence(uint64_t n) {
  std::mt19937 random(static_cast<uint32_t>(n * 2654435761u));
  std::uniform_int_distribution<uint32_t> pick(1, kVocabulary);
  std::string text;
  for (int i = 0; i < kWordsPerSentence; ++i) {
    if (i > 0) text += ' ';
    text += Word(pick(random));
  }
  return text;
}

// The generated texts are ASCII, so each byte is one code unit.
inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace vorn::bench

#endif  // VORN_BENCH_GENERATED_SENTENCES_H_
