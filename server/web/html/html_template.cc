/*
 * Fills page markers in two phases: registration searches the text for each marker and stores byte
 * ranges, then rendering walks those ranges in order without searching again. The ranges index the
 * current text, so replacing it drops them and registration must follow.
 */
#include "server/web/html/html_template.h"

#include "platform/files.h"

namespace vorn {

bool ReadTemplateFile(const std::string& path, std::string* text) {
  std::string contents;
  if (!ReadFileToString(path, &contents) || contents.empty()) return false;
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // substr clamps to the length, so a file shorter than three bytes just compares unequal.
  if (std::string_view(contents).substr(0, 3) == kByteOrderMark) {
    contents.erase(0, kByteOrderMark.size());
  }
  *text = std::move(contents);
  return true;
}

bool CHtmlTemplate::Load(const std::string& path) {
  std::string contents;
  if (!ReadTemplateFile(path, &contents)) return false;
  SetText(std::move(contents));
  return true;
}

void CHtmlTemplate::SetText(std::string text) {
  text_ = std::move(text);
  occurrences_.clear();
  markers_present_.clear();
}

void CHtmlTemplate::RegisterPlaceholders(std::initializer_list<std::string_view> markers) {
  for (std::string_view marker : markers) Register(marker);
}

void CHtmlTemplate::RegisterPlaceholders(const std::vector<std::string>& markers) {
  for (const std::string& marker : markers) Register(marker);
}

void CHtmlTemplate::Register(std::string_view marker) {
  // The search advances by the marker's size, so an empty marker would match at one offset
  // forever.
  if (marker.empty()) return;
  size_t at = text_.find(marker);
  while (at != std::string::npos) {
    const auto begin = static_cast<int32_t>(at);
    const auto end = static_cast<int32_t>(at + marker.size());
    occurrences_.emplace(std::make_pair(begin, end), std::string(marker));
    markers_present_.emplace(marker);
    at = text_.find(marker, at + marker.size());
  }
}

// `out` must not be a string inside `values`: it is emptied before they are read.
const std::string& CHtmlTemplate::Render(std::string* out, const TemplateValues& values) const {
  out->clear();
  size_t copied = 0;  // everything before this offset is written
  for (const auto& [range, marker] : occurrences_) {
    const auto begin = static_cast<size_t>(range.first);
    // Equal begins sort by end, so the shorter marker wins: with "ab" and "abc" at 4, (4,6) is
    // replaced, (4,7) is skipped since 4 < 6, and "c" stays.
    if (begin < copied) continue;  // inside an occurrence already replaced
    out->append(text_, copied, begin - copied);
    copied = static_cast<size_t>(range.second);
    if (const auto value = values.find(marker); value != values.end()) {
      out->append(value->second);
    }
  }
  out->append(text_, copied, std::string::npos);
  return *out;
}

bool CHtmlTemplate::HasMarker(std::string_view marker) const {
  return markers_present_.find(marker) != markers_present_.end();
}

}  // namespace vorn
