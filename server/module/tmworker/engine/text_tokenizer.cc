#include "server/module/tmworker/engine/text_tokenizer.h"

#include "server/module/tmworker/engine/word_dictionary.h"
#include "shared/char_tables.h"

namespace vorn {

namespace {

constexpr char16_t kLineFeed = u'\n';
constexpr char16_t kCarriageReturn = u'\r';
constexpr char16_t kSpace = u' ';
constexpr char16_t kRightDoubleQuote = 0x201D;
constexpr char16_t kIdeographicFullStop = 0x3002;

// The input ends at its first NUL unit.
std::u16string_view UpToNul(std::u16string_view text) {
  const size_t nul = text.find(u'\0');
  return nul == std::u16string_view::npos ? text : text.substr(0, nul);
}

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The state both normalisers share: what the output ended with last.
enum class NormState {
  kPlain,
  kAfterSpace,
  kAfterMark,
  kAfterDigitComma,
  kAfterQuote,
};

// The common ending: one trailing and then one leading space go.
bool TrimEnds(std::u16string* out, bool changed) {
  if (!out->empty() && out->back() == kSpace) {
    out->pop_back();
    changed = true;
  }
  if (!out->empty() && out->front() == kSpace) {
    out->erase(0, 1);
    return true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Tokenising.
//
// Every token is a contiguous stretch of the input (joining only ever merges
// neighbours), so the passes work on spans and copy text only at the end.
// Each pass that joins tokens compacts the list in place: the tokens before
// the write index are the finished part of the new list, the ones from the
// read index on are still the old list. Every pass is therefore linear, also
// for hostile texts made of thousands of candidate numbers or addresses.

struct Span {
  uint16_t Type;
  uint32_t Begin;    // first unit of Text
  uint32_t End;      // past the last unit of Text
  uint32_t FoldEnd;  // past the last unit of the first part (Folded)
};

uint16_t UnitType(char16_t u) {
  const uint32_t flags = CharClassTable[u];
  if (flags & CHAR_SPACE) {
    const char16_t folded = FoldTable[u];
    return (folded == kLineFeed || folded == kCarriageReturn) ? TOKEN_NEWLINE : TOKEN_SPACE;
  }
  if (flags & CHAR_DIGIT) return TOKEN_NUMBER;
  if (flags & CHAR_LATIN) return TOKEN_LATIN;
  if (flags & CHAR_PUNCT) return TOKEN_PUNCT;
  if (flags & CHAR_ENCLOSED_NUMBER) return TOKEN_ENCLOSED_NUMBER;
  if (flags & (CHAR_CJK_RADICAL | CHAR_KANA | CHAR_CJK)) return TOKEN_CJK;
  if (flags & CHAR_HANGUL) return TOKEN_HANGUL;
  if (flags & CHAR_LATIN_EXT) return TOKEN_LATIN_EXT;
  if (flags & CHAR_CURRENCY) return TOKEN_CURRENCY;
  if (flags & CHAR_SURROGATE) return TOKEN_CJK;
  if ((flags & CHAR_OTHER_SCRIPT) && (ScriptTable[u] & SCRIPT_CYRILLIC)) {
    return TOKEN_CYRILLIC;
  }
  return TOKEN_OTHER;
}

class SpanList {
 public:
  explicit SpanList(std::u16string_view text) : text_(text) {}

  void Build() {
    Split();
    DropTrailingSpaces();
    JoinNumbers();
    JoinRuns(TOKEN_LATIN, TOKEN_NUMBER, TOKEN_ALNUM);
    JoinAddresses();
    JoinRuns(TOKEN_LATIN, TOKEN_LATIN_EXT, TOKEN_WORD);
  }

  const std::vector<Span>& spans() const { return spans_; }

 private:
  uint32_t FoldedLength(const Span& s) const { return s.FoldEnd - s.Begin; }

  // Folded equals the one-unit literal `c`.
  bool FoldedIs(const Span& s, char16_t c) const {
    return FoldedLength(s) == 1 && FoldTable[text_[s.Begin]] == c;
  }
  bool IsExponentMark(const Span& s) const { return FoldedIs(s, u'E') || FoldedIs(s, u'e'); }
  bool IsSign(const Span& s) const { return FoldedIs(s, u'+') || FoldedIs(s, u'-'); }
  bool IsThreeDigitNumber(const Span& s) const {
    if (FoldedLength(s) != 3) return false;
    for (uint32_t k = s.Begin; k < s.FoldEnd; ++k) {
      if (!(CharClassTable[FoldTable[text_[k]]] & CHAR_DIGIT)) return false;
    }
    return true;
  }
  // Folded begins with `prefix` (ASCII lower case), letter case ignored.
  bool FoldedStartsWith(const Span& s, std::u16string_view prefix) const {
    if (FoldedLength(s) < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
      char16_t c = FoldTable[text_[s.Begin + k]];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != prefix[k]) return false;
    }
    return true;
  }
  static bool IsAddressPart(const Span& s) {
    return s.Type == TOKEN_LATIN || s.Type == TOKEN_NUMBER || s.Type == TOKEN_ALNUM;
  }
  bool IsPathSeparator(const Span& s) const {
    if (FoldedLength(s) != 1) return false;
    const char16_t c = FoldTable[text_[s.Begin]];
    return c == u'+' || c == u'-' || c == u'%' || c == u'?' || c == u'=' || c == u'.';
  }

  // Pass 1: runs of one unit type; spaces, currency signs and punctuation
  // marks are tokens of one unit each.
  void Split() {
    spans_.clear();
    uint16_t current = TOKEN_OTHER;
    uint32_t start = 0;
    const uint32_t n = static_cast<uint32_t>(text_.size());
    for (uint32_t k = 0; k < n; ++k) {
      const uint16_t type = UnitType(text_[k]);
      if (type != current) {
        if (k > start) spans_.push_back({current, start, k, k});
        current = type;
        start = k;
      }
      if (type == TOKEN_SPACE || type == TOKEN_CURRENCY || type == TOKEN_PUNCT) {
        spans_.push_back({type, start, k + 1, k + 1});
        start = k + 1;
        current = TOKEN_OTHER;
      }
    }
    if (n > start) spans_.push_back({current, start, n, n});
  }

  // Pass 2.
  void DropTrailingSpaces() {
    while (!spans_.empty() &&
           (spans_.back().Type == TOKEN_SPACE || spans_.back().Type == TOKEN_NEWLINE)) {
      spans_.pop_back();
    }
  }

  // Pass 3: decimals ("3.14", "2.5E-3"), exponents ("1e5") and grouped
  // thousands ("1,000,000"). A number after "." or before a second "." is a
  // version or list number ("1.2.3") and stays split; "12,34" too.
  void JoinNumbers() {
    std::vector<Span>& t = spans_;
    const size_t n = t.size();
    size_t w = 0;
    for (size_t i = 0; i < n;) {
      size_t next = i + 1;
      uint16_t type = t[i].Type;
      if (t[i].Type == TOKEN_NUMBER && i + 2 < n) {
        if (t[i + 2].Type == TOKEN_NUMBER && FoldedIs(t[i + 1], u'.') &&
            (i + 3 >= n || !FoldedIs(t[i + 3], u'.') || i + 3 == n - 1) &&
            (w == 0 || !FoldedIs(t[w - 1], u'.'))) {
          type = TOKEN_DECIMAL;
          next = i + 3;
          if (i + 4 < n && IsExponentMark(t[i + 3])) {
            if (t[i + 4].Type == TOKEN_NUMBER) {
              next = i + 5;
            } else if (i + 5 < n && t[i + 5].Type == TOKEN_NUMBER && IsSign(t[i + 4])) {
              next = i + 6;
            }
          }
        } else if (IsExponentMark(t[i + 1])) {
          if (t[i + 2].Type == TOKEN_NUMBER) {
            type = TOKEN_DECIMAL;
            next = i + 3;
          } else if (i + 3 < n && t[i + 3].Type == TOKEN_NUMBER && IsSign(t[i + 2])) {
            type = TOKEN_DECIMAL;
            next = i + 4;
          }
        } else if (t[i + 2].Type == TOKEN_NUMBER && FoldedIs(t[i + 1], u',') &&
                   IsThreeDigitNumber(t[i + 2])) {
          size_t end = i + 3;
          while (end + 1 < n && FoldedIs(t[end], u',') && t[end + 1].Type == TOKEN_NUMBER &&
                 IsThreeDigitNumber(t[end + 1])) {
            end += 2;
          }
          type = TOKEN_GROUPED_NUMBER;
          next = end;
        }
      }
      Span joined = t[i];
      joined.Type = type;
      joined.End = t[next - 1].End;
      t[w++] = joined;
      i = next;
    }
    t.resize(w);
  }

  // Passes 4 and 6: every run of two or more neighbours each of type `a` or
  // `b` becomes one token of type `joined_type`.
  void JoinRuns(uint16_t a, uint16_t b, uint16_t joined_type) {
    std::vector<Span>& t = spans_;
    const size_t n = t.size();
    size_t w = 0;
    for (size_t i = 0; i < n;) {
      size_t next = i + 1;
      Span joined = t[i];
      if (joined.Type == a || joined.Type == b) {
        while (next < n && (t[next].Type == a || t[next].Type == b)) ++next;
        if (next - i >= 2) {
          joined.Type = joined_type;
          joined.End = t[next - 1].End;
        }
      }
      t[w++] = joined;
      i = next;
    }
    t.resize(w);
  }

  // Pass 5: "http://host.tld[:port][/part.ext...]" and "name@host.tld".
  // An address ends with a top-level part of at most four units.
  void JoinAddresses() {
    std::vector<Span>& t = spans_;
    const size_t n = t.size();
    size_t w = 0;
    for (size_t i = 0; i < n;) {
      if (t[i].Type == TOKEN_LATIN) {
        const size_t end = UrlEnd(i);
        if (end != 0) {
          Span joined = t[i];
          joined.Type = TOKEN_URL;
          joined.End = t[end - 1].End;
          t[w++] = joined;
          i = end;
          continue;
        }
      } else if (w > 0 && FoldedIs(t[i], u'@') && i + 1 < n && IsAddressPart(t[i + 1])) {
        size_t end = i + 2;
        while (end + 1 < n && FoldedIs(t[end], u'.') && IsAddressPart(t[end + 1])) {
          end += 2;
        }
        if (end > i + 2 && FoldedLength(t[end - 1]) <= 4) {
          // The token before "@", whatever it is (a space too), becomes the
          // address.
          t[w - 1].Type = TOKEN_EMAIL;
          t[w - 1].End = t[end - 1].End;
          i = end;
          continue;
        }
      }
      t[w++] = t[i];
      ++i;
    }
    t.resize(w);
  }

  // The end (past the last token) of the URL that starts at token i, or 0
  // when none starts there.
  size_t UrlEnd(size_t i) const {
    const std::vector<Span>& t = spans_;
    const size_t n = t.size();
    if (!(i + 4 < n) || !(FoldedStartsWith(t[i], u"http") || FoldedStartsWith(t[i], u"ftp")) ||
        !FoldedIs(t[i + 1], u':') || !FoldedIs(t[i + 2], u'/') || !FoldedIs(t[i + 3], u'/') ||
        !IsAddressPart(t[i + 4])) {
      return 0;
    }
    size_t end = i + 5;
    while (end + 1 < n && FoldedIs(t[end], u'.') && IsAddressPart(t[end + 1])) {
      end += 2;
    }
    if (t[end - 1].Type != TOKEN_LATIN || FoldedLength(t[end - 1]) > 4) {
      return 0;
    }
    if (end + 1 < n && FoldedIs(t[end], u':') && t[end + 1].Type == TOKEN_NUMBER) {
      end += 2;
    }
    // A path is taken in only as far as it has a part after a separator
    // ("/index.html", "/a?b=c"): a bare "/name" or a second "/" ends the
    // address before the "/".
    if (end + 1 < n && FoldedIs(t[end], u'/') && IsAddressPart(t[end + 1])) {
      for (size_t sep = end + 2;
           sep + 1 < n && IsPathSeparator(t[sep]) && IsAddressPart(t[sep + 1]); sep += 2) {
        end = sep + 2;
      }
    }
    return end;
  }

  std::u16string_view text_;
  std::vector<Span> spans_;
};

uint32_t KindOfType(uint16_t type) {
  switch (type) {
    case TOKEN_SPACE:
    case TOKEN_NEWLINE:
      return KIND_SPACE;
    case TOKEN_LATIN:
    case TOKEN_LATIN_EXT:
    case TOKEN_CYRILLIC:
    case TOKEN_HANGUL:
    case TOKEN_WORD:
      return KIND_WORD;
    case TOKEN_NUMBER:
    case TOKEN_GROUPED_NUMBER:
    case TOKEN_DECIMAL:
      return KIND_NUMBER;
    case TOKEN_EMAIL:
      return KIND_EMAIL;
    case TOKEN_URL:
      return KIND_URL;
    case TOKEN_CJK:
      return KIND_CJK;
    case TOKEN_ENCLOSED_NUMBER:
      return KIND_ENCLOSED;
    case TOKEN_CURRENCY:
    case TOKEN_PUNCT:
      return KIND_PUNCT;
    case TOKEN_ALNUM:
      return KIND_ALNUM;
    default:
      return KIND_CHAR;
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

bool NormalizeText(std::u16string_view input, std::u16string* out) {
  const std::u16string_view text = UpToNul(input);
  out->clear();
  out->reserve(text.size() + text.size() / 8);
  bool changed = false;
  NormState state = NormState::kPlain;
  // Drops the space that ends the output, when the state says there is one.
  auto drop_space_before_mark = [&] {
    if (state == NormState::kAfterSpace) {
      out->pop_back();
      changed = true;
    }
  };
  for (size_t k = 0; k < text.size(); ++k) {
    const char16_t u = text[k];
    const char16_t c = FoldTable[u];
    if (c != u) changed = true;
    switch (c) {
      case kCarriageReturn:
        changed = true;
        // A dropped CR leaves the state alone, so CR LF after a mark behaves
        // exactly like a bare LF there.
        if ((k + 1 < text.size() && text[k + 1] == kLineFeed) ||
            (!out->empty() && out->back() == kLineFeed)) {
          continue;
        }
        out->push_back(kLineFeed);
        state = NormState::kPlain;
        continue;
      case kSpace:
        if (state == NormState::kAfterSpace) {
          changed = true;
          continue;
        }
        out->push_back(kSpace);
        state = NormState::kAfterSpace;
        continue;
      case u'!':
      case u')':
      case u';':
      case u'?':
        drop_space_before_mark();
        out->push_back(c);
        state = NormState::kAfterMark;
        continue;
      case u',':
        if (state != NormState::kPlain) {
          drop_space_before_mark();
          out->push_back(c);
          state = NormState::kAfterMark;
          continue;
        }
        // "1,000" keeps its comma tight; "a,b" gets a space after it.
        state = (!out->empty() && IsAsciiDigit(out->back())) ? NormState::kAfterDigitComma
                                                             : NormState::kAfterMark;
        out->push_back(c);
        continue;
      case u'"':
      case u':':
        out->push_back(c);
        state = NormState::kPlain;
        continue;
      case kRightDoubleQuote:
        drop_space_before_mark();
        out->push_back(c);
        state = NormState::kAfterQuote;
        continue;
      default:
        break;
    }
    if (state == NormState::kAfterMark && !(CharClassTable[u] & CHAR_PUNCT)) {
      out->push_back(kSpace);
      changed = true;
    } else if (state == NormState::kAfterDigitComma && !IsAsciiDigit(c)) {
      out->push_back(kSpace);
      changed = true;
    }
    out->push_back(c);
    state = NormState::kPlain;
  }
  return TrimEnds(out, changed);
}

bool NormalizeTextLight(std::u16string_view input, std::u16string* out) {
  const std::u16string_view text = UpToNul(input);
  out->clear();
  out->reserve(text.size());
  bool changed = false;
  NormState state = NormState::kPlain;
  auto drop_space_before_mark = [&] {
    if (state == NormState::kAfterSpace) {
      out->pop_back();
      changed = true;
    }
  };
  for (size_t k = 0; k < text.size(); ++k) {
    const char16_t u = text[k];
    char16_t c = FoldTable[u];
    switch (c) {
      case kCarriageReturn:
        changed = true;
        if ((k + 1 < text.size() && text[k + 1] == kLineFeed) ||
            (!out->empty() && out->back() == kLineFeed)) {
          continue;
        }
        c = kLineFeed;
        state = NormState::kPlain;
        break;
      case kSpace:
        if (state == NormState::kAfterSpace) {
          changed = true;
          continue;
        }
        state = NormState::kAfterSpace;
        break;
      case u'!':
      case u')':
      case u',':
      case u';':
      case u'?':
        drop_space_before_mark();
        state = NormState::kAfterMark;
        break;
      case kRightDoubleQuote:
      case kIdeographicFullStop:
        drop_space_before_mark();
        state = NormState::kAfterQuote;
        break;
      default:
        state = NormState::kPlain;
        break;
    }
    // Full-width letters, digits and spaces fold; punctuation stays as typed.
    if (c != u && !(CharClassTable[u] & CHAR_PUNCT)) {
      out->push_back(c);
      changed = true;
    } else {
      out->push_back(u);
    }
  }
  return TrimEnds(out, changed);
}

size_t TokenizeText(std::u16string_view input, std::vector<TextToken>* tokens) {
  const std::u16string_view text = UpToNul(input);
  tokens->clear();
  SpanList list(text);
  list.Build();
  tokens->reserve(list.spans().size());
  for (const Span& span : list.spans()) {
    TextToken& token = tokens->emplace_back();
    token.Type = span.Type;
    token.Text.assign(text.substr(span.Begin, span.End - span.Begin));
    token.Folded.resize(span.FoldEnd - span.Begin);
    for (uint32_t k = span.Begin; k < span.FoldEnd; ++k) {
      token.Folded[k - span.Begin] = FoldTable[text[k]];
    }
  }
  return tokens->size();
}

bool IsThreeDigits(std::u16string_view s) {
  return s.size() == 3 && (CharClassTable[s[0]] & CHAR_DIGIT) &&
         (CharClassTable[s[1]] & CHAR_DIGIT) && (CharClassTable[s[2]] & CHAR_DIGIT);
}

int TextToWordIds(std::u16string_view input, CWordDictionary* dict, std::vector<TokenId>* out) {
  const std::u16string_view text = UpToNul(input);
  out->clear();
  const uint32_t starting_size = dict->Size();
  SpanList list(text);
  list.Build();
  out->reserve(list.spans().size());
  auto fail = [&] {
    out->clear();
    return -1;
  };
  for (const Span& span : list.spans()) {
    const uint32_t kind = KindOfType(span.Type);
    switch (span.Type) {
      case TOKEN_SPACE:
      case TOKEN_NEWLINE:
        out->push_back({0, KIND_SPACE});
        break;
      case TOKEN_ENCLOSED_NUMBER:
      case TOKEN_CJK:
        // One word per character; a surrogate pair is one character.
        for (uint32_t k = span.Begin; k < span.End;) {
          uint32_t length = 1;
          if (IsHighSurrogate(text[k]) && k + 1 < span.End && IsLowSurrogate(text[k + 1])) {
            length = 2;
          }
          const uint32_t id = dict->Lookup(text.substr(k, length), true);
          if (id == kDictionaryFull) return fail();
          out->push_back({id, kind});
          k += length;
        }
        break;
      default:
        if (kind == KIND_CHAR) {
          for (uint32_t k = span.Begin; k < span.End; ++k) {
            const uint32_t id = dict->Lookup(text.substr(k, 1), true);
            if (id == kDictionaryFull) return fail();
            out->push_back({id, id >= starting_size ? (kind | KIND_NEW) : kind});
          }
        } else {
          const uint32_t id = dict->Lookup(text.substr(span.Begin, span.End - span.Begin), true);
          if (id == kDictionaryFull) return fail();
          out->push_back({id, id >= starting_size ? (kind | KIND_NEW) : kind});
        }
        break;
    }
  }
  return static_cast<int>(out->size());
}

uint32_t TokenClassOfKind(uint32_t kind) {
  switch (kind & KIND_MASK) {
    case KIND_NUMBER:
      return kTokenClassNumber;
    case KIND_EMAIL:
    case KIND_URL:
      return kTokenClassLink;
    case KIND_ENCLOSED:
      return kTokenClassEnclosed;
    case KIND_PUNCT:
      return kTokenClassPunct;
    case 9:
      return kTokenClassOther;
    default:
      return 0;
  }
}

}  // namespace vorn
