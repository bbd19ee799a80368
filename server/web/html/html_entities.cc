/*
 * Converts text to and from markup, with one entity table behind both directions. The table is
 * turned once into lookup maps that every later call shares and only reads. Escaping walks UTF-8
 * bytes and looks up names by code, while decoding walks bytes or UTF-16 units through one
 * template and looks up codes by name. A reference that can't be read stays in the text as it was
 * written. The XML escape stands apart and doesn't use the table.
 */
#include "server/web/html/html_entities.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/utf.h"

namespace vorn {
namespace {

struct EntityRow {
  const char* name;
  uint16_t code;
};

// The named character entities of HTML 4.01, in the order of its lists.
// clang-format off
constexpr EntityRow kEntityTable[] = {
    // Markup-significant characters.
    {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62},
    // Latin-1.
    {"nbsp", 160}, {"iexcl", 161}, {"cent", 162}, {"pound", 163},
    {"curren", 164}, {"yen", 165}, {"brvbar", 166}, {"sect", 167},
    {"uml", 168}, {"copy", 169}, {"ordf", 170}, {"laquo", 171},
    {"not", 172}, {"shy", 173}, {"reg", 174}, {"macr", 175},
    {"deg", 176}, {"plusmn", 177}, {"sup2", 178}, {"sup3", 179},
    {"acute", 180}, {"micro", 181}, {"para", 182}, {"middot", 183},
    {"cedil", 184}, {"sup1", 185}, {"ordm", 186}, {"raquo", 187},
    {"frac14", 188}, {"frac12", 189}, {"frac34", 190}, {"iquest", 191},
    {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194}, {"Atilde", 195},
    {"Auml", 196}, {"Aring", 197}, {"AElig", 198}, {"Ccedil", 199},
    {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203},
    {"Igrave", 204}, {"Iacute", 205}, {"Icirc", 206}, {"Iuml", 207},
    {"ETH", 208}, {"Ntilde", 209}, {"Ograve", 210}, {"Oacute", 211},
    {"Ocirc", 212}, {"Otilde", 213}, {"Ouml", 214}, {"times", 215},
    {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219},
    {"Uuml", 220}, {"Yacute", 221}, {"THORN", 222}, {"szlig", 223},
    {"agrave", 224}, {"aacute", 225}, {"acirc", 226}, {"atilde", 227},
    {"auml", 228}, {"aring", 229}, {"aelig", 230}, {"ccedil", 231},
    {"egrave", 232}, {"eacute", 233}, {"ecirc", 234}, {"euml", 235},
    {"igrave", 236}, {"iacute", 237}, {"icirc", 238}, {"iuml", 239},
    {"eth", 240}, {"ntilde", 241}, {"ograve", 242}, {"oacute", 243},
    {"ocirc", 244}, {"otilde", 245}, {"ouml", 246}, {"divide", 247},
    {"oslash", 248}, {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251},
    {"uuml", 252}, {"yacute", 253}, {"thorn", 254}, {"yuml", 255},
    // Symbols and Greek letters.
    {"fnof", 402},
    {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916},
    {"Epsilon", 917}, {"Zeta", 918}, {"Eta", 919}, {"Theta", 920},
    {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924},
    {"Nu", 925}, {"Xi", 926}, {"Omicron", 927}, {"Pi", 928},
    {"Rho", 929}, {"Sigma", 931}, {"Tau", 932}, {"Upsilon", 933},
    {"Phi", 934}, {"Chi", 935}, {"Psi", 936}, {"Omega", 937},
    {"alpha", 945}, {"beta", 946}, {"gamma", 947}, {"delta", 948},
    {"epsilon", 949}, {"zeta", 950}, {"eta", 951}, {"theta", 952},
    {"iota", 953}, {"kappa", 954}, {"lambda", 955}, {"mu", 956},
    {"nu", 957}, {"xi", 958}, {"omicron", 959}, {"pi", 960},
    {"rho", 961}, {"sigmaf", 962}, {"sigma", 963}, {"tau", 964},
    {"upsilon", 965}, {"phi", 966}, {"chi", 967}, {"psi", 968},
    {"omega", 969}, {"thetasym", 977}, {"upsih", 978}, {"piv", 982},
    {"bull", 8226}, {"hellip", 8230}, {"prime", 8242}, {"Prime", 8243},
    {"oline", 8254}, {"frasl", 8260},
    {"weierp", 8472}, {"image", 8465}, {"real", 8476}, {"trade", 8482},
    {"alefsym", 8501},
    {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595},
    {"harr", 8596}, {"crarr", 8629}, {"lArr", 8656}, {"uArr", 8657},
    {"rArr", 8658}, {"dArr", 8659}, {"hArr", 8660},
    {"forall", 8704}, {"part", 8706}, {"exist", 8707}, {"empty", 8709},
    {"nabla", 8711}, {"isin", 8712}, {"notin", 8713}, {"ni", 8715},
    {"prod", 8719}, {"sum", 8721}, {"minus", 8722}, {"lowast", 8727},
    {"radic", 8730}, {"prop", 8733}, {"infin", 8734}, {"ang", 8736},
    {"and", 8743}, {"or", 8744}, {"cap", 8745}, {"cup", 8746},
    {"int", 8747}, {"there4", 8756}, {"sim", 8764}, {"cong", 8773},
    {"asymp", 8776}, {"ne", 8800}, {"equiv", 8801}, {"le", 8804},
    {"ge", 8805}, {"sub", 8834}, {"sup", 8835}, {"nsub", 8836},
    {"sube", 8838}, {"supe", 8839}, {"oplus", 8853}, {"otimes", 8855},
    {"perp", 8869}, {"sdot", 8901},
    {"lceil", 8968}, {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971},
    {"lang", 9001}, {"rang", 9002}, {"loz", 9674},
    {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829}, {"diams", 9830},
    // Special characters.
    {"OElig", 338}, {"oelig", 339}, {"Scaron", 352}, {"scaron", 353},
    {"Yuml", 376}, {"circ", 710}, {"tilde", 732},
    {"ensp", 8194}, {"emsp", 8195}, {"thinsp", 8201}, {"zwnj", 8204},
    {"zwj", 8205}, {"lrm", 8206}, {"rlm", 8207}, {"ndash", 8211},
    {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217}, {"sbquo", 8218},
    {"ldquo", 8220}, {"rdquo", 8221}, {"bdquo", 8222}, {"dagger", 8224},
    {"Dagger", 8225}, {"permil", 8240}, {"lsaquo", 8249}, {"rsaquo", 8250},
    {"euro", 8364},
};
// clang-format on

static_assert(sizeof(kEntityTable) / sizeof(kEntityTable[0]) == 252);

// Both directions of the table. The pointers in ascii_names point into the nodes of names, which
// stay put as a std::map grows; a copy of this struct would still point into the original's map.
struct EntityMaps {
  std::map<std::string, uint16_t, std::less<>> codes;
  std::map<uint16_t, std::string> names;
  // The names of the ASCII code points, looked up once per escaped byte.
  const std::string* ascii_names[128] = {};
  // The length of the longest name, in characters: a scan for the ';'
  // that ends a name stops after it.
  size_t longest_name = 0;

  EntityMaps() {
    for (const EntityRow& row : kEntityTable) {
      codes.emplace(row.name, row.code);
      names.emplace(row.code, row.name);
      longest_name = std::max(longest_name, std::string_view(row.name).size());
    }
    for (const auto& [code, name] : names) {
      // Only quot, amp, lt and gt have codes below 128, so the other slots stay null and
      // HtmlEscape treats those bytes by value.
      if (code < 128) ascii_names[code] = &name;
    }
  }
};

// Built on first use (thread-safe), so an escape can never run against
// empty maps and let markup through.
const EntityMaps& Maps() {
  static const EntityMaps maps;
  return maps;
}

bool IsDecimalDigit(char16_t c) { return c >= '0' && c <= '9'; }

// The -1 for anything that is no hex digit is what ends the digit loop in ReadReference.
int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Codes above 0xFFFF become a surrogate pair. For 99999 (0x1869F) the remainder is 0x869F, whose
// upper bits 0x21 give D821 and whose low ten bits 0x29F give DE9F.
void AppendCodePoint(uint32_t code, std::u16string* out) {
  if (code <= 0xFFFF) {
    out->push_back(static_cast<char16_t>(code));
  } else if (code <= 0x10FFFF) {
    code -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out->push_back(u'\uFFFD');
  }
}

// Reads the reference that starts with the '&' at text[at]. On success
// appends its character and returns the position behind the ';'; otherwise
// returns at (nothing appended). `wide_names` ends a name at the first unit
// of 256 or more.
template <typename CharT>
size_t ReadReference(std::basic_string_view<CharT> text, size_t at, bool wide_names,
                     std::u16string* out) {
  // Goes through the unsigned type because char may be signed: byte E9 must read as 00E9, not
  // FFE9.
  auto unit = [&](size_t i) -> char16_t {
    return static_cast<char16_t>(static_cast<std::make_unsigned_t<CharT>>(text[i]));
  };
  size_t i = at + 1;
  if (i < text.size() && unit(i) == '#') {
    ++i;
    uint32_t value = 0;
    // Only a small x marks hex. "&#X41;" takes the decimal branch, finds no digit and no ';' at
    // the X, and stays as text.
    if (i < text.size() && unit(i) == 'x') {
      ++i;
      const size_t first = i;
      // At most four hex digits are read, which also keeps value from overflowing. In "&#x1F600;"
      // the loop stops before the last 0, the ';' test fails there, and the whole reference stays
      // as text.
      while (i < text.size() && i - first < 4 && HexValue(unit(i)) >= 0) {
        value = value * 16 + static_cast<uint32_t>(HexValue(unit(i)));
        ++i;
      }
    } else {
      const size_t first = i;
      // Leading zeros count towards the five digits: "&#00065;" is read as A, but "&#000065;" is
      // left alone.
      while (i < text.size() && i - first < 5 && IsDecimalDigit(unit(i))) {
        value = value * 10 + (unit(i) - '0');
        ++i;
      }
    }
    // Tested before anything is appended, since the caller copies the '&' itself when the position
    // comes back unchanged.
    if (i >= text.size() || unit(i) != ';') return at;
    AppendCodePoint(value, out);
    return i + 1;
  }
  std::string name;
  const size_t longest = Maps().longest_name;
  for (; i < text.size() && unit(i) != ';'; ++i) {
    // No name is longer: without this stop, a text of many '&' and no ';'
    // would be scanned to its end from every '&'.
    if (name.size() == longest) return at;
    // The cast to char below keeps only the low byte, so U+0161 would turn into 'a' and a name
    // such as "amp" could match by accident.
    if (wide_names && unit(i) >= 256) return at;
    name.push_back(static_cast<char>(unit(i)));
  }
  if (i >= text.size()) return at;
  const auto& codes = Maps().codes;
  // Names match by exact case: "&Alpha;" gives 913 and "&alpha;" gives 945, while "&AMP;" is not
  // found.
  const auto found = codes.find(name);
  if (found == codes.end()) return at;
  // One unit is enough, as the table's codes are 16 bits wide and none is a surrogate.
  out->push_back(static_cast<char16_t>(found->second));
  return i + 1;
}

// One pass from left to right; what a reference yields is never read again, so "&amp;lt;" gives
// "&lt;" and not "<".
template <typename CharT>
std::u16string Decode(std::basic_string_view<CharT> text, bool wide_names) {
  std::u16string out;
  // Enough for the whole result, because a reference is always longer than the one or two units it
  // yields.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      const size_t next = ReadReference(text, i, wide_names, &out);
      // An unchanged position means no reference was read; the '&' is then copied like any other
      // character.
      if (next != i) {
        i = next;
        continue;
      }
    }
    out.push_back(static_cast<char16_t>(static_cast<std::make_unsigned_t<CharT>>(text[i])));
    ++i;
  }
  return out;
}

}  // namespace

const std::map<std::string, uint16_t, std::less<>>& HtmlEntityCodes() { return Maps().codes; }

const std::map<uint16_t, std::string>& HtmlEntityNames() { return Maps().names; }

// Builds the maps ahead of the first conversion. Leaving it out only moves that work to the first
// use.
void InitHtmlEntities() { Maps(); }

// Maps each byte by the first rule that fits: "a<b" and a line feed give "a&lt;b<br/>", and a tab
// gives "&#x9;". The apostrophe has no row in the table and passes unchanged.
std::string HtmlEscape(std::string_view text) {
  const auto& names = Maps().ascii_names;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // Bytes of multi-byte UTF-8 characters pass through untouched, which keeps the characters
    // whole; this test also keeps the index into the 128 names in range.
    if (byte >= 128) {
      out.push_back(c);
    } else if (byte == '\n') {
      out += "<br/>";
    } else if (const std::string* name = names[byte]; name != nullptr) {
      out += '&';
      out += *name;
      out += ';';
    } else if (byte >= 32) {
      out.push_back(c);
    } else {
      // The longest result, "&#x1f;", takes six characters and the closing zero, so eight bytes
      // suffice.
      char reference[8];
      std::snprintf(reference, sizeof(reference), "&#x%x;", byte);
      out += reference;
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// Converts first because HtmlEscape works on bytes; the result is UTF-8, not wide text.
std::string HtmlEscapeWide(std::u16string_view text) { return HtmlEscape(WideToUtf8(text)); }

// Each byte becomes one unit, with no UTF-8 decoding: the bytes C3 A9 come out as 00C3 00A9. It
// doesn't fully reverse HtmlEscape either, as "<br/>" stays a tag.
std::u16string HtmlDecode(std::string_view text) { return Decode(text, false); }

// Units of 256 or more are kept as they are; they only rule out a name they stand in.
std::u16string HtmlDecodeWide(std::u16string_view text) { return Decode(text, true); }

// Uses just the five names XML itself defines, since a name such as nbsp needs a declaration
// there. Unlike HtmlEscape it writes a line feed as "&#xa;" and escapes the apostrophe.
std::u16string XmlEscapeWide(std::u16string_view text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case '"':
        out += u"&quot;";
        break;
      case '&':
        out += u"&amp;";
        break;
      case '\'':
        out += u"&apos;";
        break;
      case '<':
        out += u"&lt;";
        break;
      case '>':
        out += u"&gt;";
        break;
      default:
        if (c < 32) {
          out += u"&#x";
          // Drops a leading zero: 10 gives "&#xa;" and 27 gives "&#x1b;".
          if (c >= 16) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out.push_back(u';');
        } else {
          // Surrogates pass unit by unit, so a pair stays together.
          out.push_back(c);
        }
    }
  }
  return out;
}

}  // namespace vorn
