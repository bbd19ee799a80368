// A window class for layer tests that writes every message it gets into a
// trace ("name:WM_SIZE"), named by the window text given at creation, and
// lets a test answer single messages of single windows.

#ifndef VORN_TESTS_PLATFORM_UI_TRACE_WINDOW_H_
#define VORN_TESTS_PLATFORM_UI_TRACE_WINDOW_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/message_queue.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_manager.h"

namespace vorn::win::testing {

using Answer = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

struct TraceState {
  std::vector<std::string> trace;
  std::map<uintptr_t, std::string> names;
  std::map<std::string, Answer> answers;  // by window name
  std::set<UINT> quiet;                   // messages left out of the trace
};

inline TraceState& Trace() {
  static TraceState state;
  return state;
}

inline std::string NameOf(HWND hwnd) {
  auto it = Trace().names.find(hwnd.value);
  return it == Trace().names.end() ? std::string("?") : it->second;
}

inline std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

inline LRESULT TraceProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TraceState& t = Trace();
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lp);
    t.names[hwnd.value] = Narrow(cs->lpszName);
  }
  const std::string name = NameOf(hwnd);
  if (!t.quiet.count(msg)) t.trace.push_back(name + ":" + MessageName(msg));
  auto answer = t.answers.find(name);
  if (answer != t.answers.end()) {
    if (std::optional<LRESULT> r = answer->second(hwnd, msg, wp, lp)) return *r;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

inline constexpr char16_t kTraceClass[] = u"TraceWindow";
inline constexpr char16_t kTraceDblClass[] = u"TraceWindowDbl";

// Registers both trace classes (with and without CS_DBLCLKS) and clears the
// trace. The noisy messages of hit testing and cursor requests stay out of
// the trace unless a test takes them out of `quiet`.
inline void SetUpTraceClasses() {
  Trace() = TraceState();
  Trace().quiet = {WM_NCHITTEST,     WM_SETCURSOR, WM_GETTEXT,
                   WM_GETTEXTLENGTH, WM_NCPAINT,   WM_MOUSEACTIVATE};
  WNDCLASSEX wc;
  wc.lpfnWndProc = TraceProc;
  wc.hbrBackground = ColorIndexBrush(COLOR_WINDOW);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kTraceClass;
  RegisterClassEx(wc);
  wc.style = CS_DBLCLKS;
  wc.lpszClassName = kTraceDblClass;
  RegisterClassEx(wc);
}

inline HWND MakeTraceWindow(const char16_t* name, DWORD style, RECT r, HWND parent = nullptr,
                            DWORD ex_style = 0, const char16_t* cls = kTraceClass) {
  return CreateWindowEx(ex_style, cls, name, style, r.left, r.top, r.Width(), r.Height(), parent);
}

inline std::vector<std::string> TakeTrace() {
  std::vector<std::string> out;
  out.swap(Trace().trace);
  return out;
}

}  // namespace vorn::win::testing

#endif  // VORN_TESTS_PLATFORM_UI_TRACE_WINDOW_H_
