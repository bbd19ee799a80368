// A window table for drawing tests: just enough of a window manager for the
// drawing side (frames, z-order, scroll bars), installed as the window host
// for the life of the object.

#ifndef VORN_TESTS_PLATFORM_UI_FAKE_WINDOW_HOST_H_
#define VORN_TESTS_PLATFORM_UI_FAKE_WINDOW_HOST_H_

#include <algorithm>
#include <map>
#include <vector>

#include "platform/ui/window_surface.h"

namespace vorn::win::test {

class CFakeWindowHost : public CWindowHost {
 public:
  CFakeWindowHost() { SetWindowHost(this); }
  ~CFakeWindowHost() override {
    for (auto& [id, w] : windows_) DropRetainedSurface(HWND(id));
    SetWindowHost(nullptr);
  }

  // A window at `screen` (window rectangle) whose client area is `client`
  // in window coordinates; new windows go on top of their siblings.
  HWND Add(HWND parent, RECT screen, RECT client, DWORD style, DWORD ex_style = 0) {
    const HWND h(next_++);
    Entry& e = windows_[h.value];
    e.parent = parent;
    e.frame.window = screen;
    e.frame.client = client;
    e.frame.style = style;
    e.frame.ex_style = ex_style;
    order_.insert(order_.begin(), h);
    return h;
  }
  void Remove(HWND h) {
    DropRetainedSurface(h);
    windows_.erase(h.value);
    order_.erase(std::remove(order_.begin(), order_.end(), h), order_.end());
  }
  WindowFrame& Frame(HWND h) { return windows_.at(h.value).frame; }
  void SetVisible(HWND h, bool visible) {
    DWORD& s = Frame(h).style;
    s = visible ? (s | WS_VISIBLE) : (s & ~WS_VISIBLE);
  }
  void SetScrollBar(HWND h, int bar, ScrollBarState state) {
    (bar == SB_VERT ? windows_.at(h.value).vert : windows_.at(h.value).horz) = state;
  }
  void SetColor(int index, COLORREF c) { colors_[index] = c; }

  bool GetWindowFrame(HWND hwnd, WindowFrame* frame) const override {
    auto it = windows_.find(hwnd.value);
    if (it == windows_.end()) return false;
    *frame = it->second.frame;
    return true;
  }
  std::vector<HWND> ChildrenTopFirst(HWND parent) const override {
    std::vector<HWND> out;
    for (HWND h : order_) {
      if (windows_.at(h.value).parent == parent) out.push_back(h);
    }
    return out;
  }
  ScrollBarState GetScrollBar(HWND hwnd, int bar) const override {
    auto it = windows_.find(hwnd.value);
    if (it == windows_.end()) return {};
    return bar == SB_VERT ? it->second.vert : it->second.horz;
  }
  COLORREF SysColor(int index) const override {
    auto it = colors_.find(index);
    return it != colors_.end() ? it->second : DefaultSysColor(index);
  }

 private:
  struct Entry {
    HWND parent;
    WindowFrame frame;
    ScrollBarState vert, horz;
  };
  uintptr_t next_ = 0x5000;
  std::map<uintptr_t, Entry> windows_;
  std::vector<HWND> order_;  // topmost first
  std::map<int, COLORREF> colors_;
};

}  // namespace vorn::win::test

#endif  // VORN_TESTS_PLATFORM_UI_FAKE_WINDOW_HOST_H_
