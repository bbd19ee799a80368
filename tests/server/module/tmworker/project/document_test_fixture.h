// A small language for writing project documents in tests.
//
//   document := unit (' ' unit)*
//   unit     := segment ('+' segment)*
//   segment  := source ['=' target] mark*
//   mark     := '!' translated (0x400) | '#' reviewed (0x800)
//             | '*' changed by the client (bit 0) | '@' digits (EditorId)
//
// Texts are ASCII letters and digits; '~' stands for an empty source. So
// "ab=AB! cd+ef=EF!# gh" is three units: "ab" translated as "AB", a unit of
// the two segments "cd" and "ef" (reviewed, decided by its first segment,
// which here has neither mark), and the untranslated "gh".
//
// DocText writes a document back in the same language (with '@' marks when
// asked), so tests compare documents as short strings.

#ifndef VORN_TESTS_SERVER_MODULE_TMWORKER_PROJECT_DOCUMENT_TEST_FIXTURE_H_
#define VORN_TESTS_SERVER_MODULE_TMWORKER_PROJECT_DOCUMENT_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "server/module/tmworker/project/project_document.h"
#include "shared/binary_io.h"

namespace vorn {
namespace testing_docs {

inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

inline ProjectDocument Doc(const std::string& spec, uint32_t owner = 0, uint32_t sync_time = 0) {
  ProjectDocument doc;
  doc.OwnerId = owner;
  doc.SyncTime = sync_time;
  size_t i = 0;
  auto word = [&]() {
    std::string text;
    while (i < spec.size() && std::isalnum(static_cast<unsigned char>(spec[i]))) {
      text += spec[i++];
    }
    if (text.empty() && i < spec.size() && spec[i] == '~') ++i;
    return text;
  };
  while (i < spec.size()) {
    DocUnit unit;
    for (;;) {
      DocSegment segment;
      segment.Source = Wide(word());
      if (i < spec.size() && spec[i] == '=') {
        ++i;
        segment.Target = Wide(word());
      }
      while (i < spec.size()) {
        if (spec[i] == '!') {
          segment.Flags |= kSegmentTranslated;
        } else if (spec[i] == '#') {
          segment.Flags |= kSegmentReviewed;
        } else if (spec[i] == '*') {
          segment.Flags |= kSegmentChanged;
        } else if (spec[i] == '@') {
          uint32_t editor = 0;
          while (i + 1 < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i + 1]))) {
            editor = editor * 10 + static_cast<uint32_t>(spec[++i] - '0');
          }
          segment.EditorId = editor;
        } else {
          break;
        }
        ++i;
      }
      segment.Number = ++doc.SegmentCounter;
      doc.Segments.push_back(segment);
      unit.Parts.push_back({0, static_cast<uint32_t>(doc.Segments.size() - 1)});
      if (i < spec.size() && spec[i] == '+') {
        ++i;
        continue;
      }
      break;
    }
    doc.Units.push_back(unit);
    while (i < spec.size() && spec[i] == ' ') ++i;
  }
  return doc;
}

inline std::string DocText(const ProjectDocument& doc, bool editors = false) {
  std::string out;
  for (const DocUnit& unit : doc.Units) {
    if (!out.empty()) out += ' ';
    for (size_t p = 0; p < unit.Parts.size(); ++p) {
      if (p > 0) out += '+';
      const DocSegment& s = doc.Segments[unit.Parts[p].Segment];
      out += s.Source.empty() ? std::string("~") : Narrow(s.Source);
      if (!s.Target.empty()) out += "=" + Narrow(s.Target);
      if (s.Flags & kSegmentTranslated) out += '!';
      if (s.Flags & kSegmentReviewed) out += '#';
      if (s.Flags & kSegmentChanged) out += '*';
      if (editors) out += "@" + std::to_string(s.EditorId);
    }
  }
  return out;
}

// A document's bytes as a data file holds them.
inline std::string DocumentBytes(const ProjectDocument& doc) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  EXPECT_TRUE(WriteDocument(doc, writer));
  return bytes;
}

// The file the server writes for an upload: its 16-byte head and one body.
inline std::string ServerDataFile(const ProjectDocument& doc) {
  return std::string(
             "DB\x00\x01\x01\x00\x00\x00"
             "FILE\x00\x00\x00\x00",
             16) +
         DocumentBytes(doc);
}

}  // namespace testing_docs
}  // namespace vorn

#endif  // VORN_TESTS_SERVER_MODULE_TMWORKER_PROJECT_DOCUMENT_TEST_FIXTURE_H_
