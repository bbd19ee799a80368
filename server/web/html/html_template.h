// CHtmlTemplate: one HTML page template with markers that handlers replace
// by generated text.
//
// A marker is any non-empty string; by convention an HTML comment such as
// "<!--#include page_nav-->". The template records where each registered
// marker occurs and renders the page for a given set of marker values.
//
// Template files live in the "templates/" folder of the program folder and
// are read once, when the handler that owns them is set up (after the
// program folder is known, before the first request); later edits of a file
// take effect after a restart.
//
// Thread-safety: Load and RegisterPlaceholders run before the template is
// shared; after that Render is const and may run on many threads at once,
// each with its own output and values.

#ifndef VORN_SERVER_WEB_HTML_HTML_TEMPLATE_H_
#define VORN_SERVER_WEB_HTML_HTML_TEMPLATE_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// Marker text -> replacement text for one rendering.
using TemplateValues = std::map<std::string, std::string, std::less<>>;

// Reads a whole file in binary mode into `*text`, without a leading UTF-8
// byte-order mark (EF BB BF). False when the file cannot be opened, is empty
// or cannot be read completely; `*text` is then left as it was. A file of
// just the byte-order mark gives true and an empty text.
bool ReadTemplateFile(const std::string& path, std::string* text);

class CHtmlTemplate {
 public:
  CHtmlTemplate() = default;

  // Reads the file at `path` (UTF-8). On success forgets every registered
  // marker (register them again); on failure keeps the previous text and
  // markers.
  bool Load(const std::string& path);

  // Uses `text` as the template, as Load does with a file's contents.
  void SetText(std::string text);

  // Records every occurrence of every non-empty marker in the text. The
  // occurrences of one marker never overlap (the search goes on behind each
  // match); registering a marker twice changes nothing.
  void RegisterPlaceholders(std::initializer_list<std::string_view> markers);
  void RegisterPlaceholders(const std::vector<std::string>& markers);

  // Writes the page into `*out` (emptied first) and returns it: the text
  // with each recorded occurrence replaced by its marker's value, or by
  // nothing when `values` has none. Text around markers is copied byte for
  // byte. When occurrences of different markers overlap, the first in text
  // order wins and an occurrence that begins inside an earlier one is left
  // out, so no text is ever copied twice.
  const std::string& Render(std::string* out, const TemplateValues& values) const;

  const std::string& text() const { return text_; }
  // True when `marker` was registered and occurs in the text.
  bool HasMarker(std::string_view marker) const;

 private:
  void Register(std::string_view marker);

  // (begin, end) byte offsets, end exclusive -> marker; ordered by begin,
  // then end.
  std::map<std::pair<int32_t, int32_t>, std::string> occurrences_;
  std::set<std::string, std::less<>> markers_present_;
  std::string text_;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTML_HTML_TEMPLATE_H_
