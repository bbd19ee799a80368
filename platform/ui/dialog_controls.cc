/*
 * Implements the button, static, list box and edit classes of dialogs, with one window procedure
 * for each that paints the control from its state. Check marks live in the window's user data,
 * captions and edited text in the window text, and list items in a shared table that has an entry
 * from WM_NCCREATE to WM_NCDESTROY. Clicks, the space key and BM_CLICK meet in ClickButton, so
 * they change state and tell the parent alike. RegisterDialogControls has to succeed before
 * dialogs create these windows.
 */
#include "platform/ui/dialog_controls.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"

namespace vorn::win {
namespace {

constexpr int kCheckBoxSize = 13;    // pixels of the check box and radio mark
constexpr int kListItemHeight = 16;  // the font's line

DWORD ButtonType(HWND hwnd) { return StyleOf(hwnd) & BS_TYPEMASK; }

// The parent handles the message before this returns and may change or even destroy the control,
// so callers send it as their last step. A control without a parent stays silent.
void Notify(HWND control, UINT code) {
  const HWND parent = GetParent(control);
  if (!parent) return;
  SendMessage(parent, WM_COMMAND,
              MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), static_cast<WORD>(code)),
              static_cast<LPARAM>(control.value));
}

// Per-control state lives in a property of the window (GWLP_USERDATA) only
// for the check state; list boxes keep their items in a side table.
struct ListBoxState {
  std::vector<std::u16string> items;
  // Index into items, or -1 when nothing is selected.
  int selection = -1;
  // Created with WS_VSCROLL: the bar comes and goes with the items, and the
  // style bit alone no longer tells whether it may.
  bool vertical_bar = false;
};

std::vector<std::pair<HWND, ListBoxState>>& ListBoxes() {
  static std::vector<std::pair<HWND, ListBoxState>> table;
  return table;
}

// The pointer leads into the table's vector. Creating or destroying another list box can move the
// entries, so it must not be used after a call that runs other windows' code, such as Notify.
ListBoxState* FindListBox(HWND hwnd) {
  for (auto& entry : ListBoxes()) {
    if (entry.first == hwnd) return &entry.second;
  }
  return nullptr;
}

// Transparent mode lets the fill that was painted first, such as a highlight, show behind the
// letters.
void SelectFont(HDC dc) {
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
}

// The radio buttons of `hwnd`'s group, in creation order.
std::vector<HWND> RadioGroup(HWND hwnd) {
  const std::vector<HWND> siblings = ControlsInCreationOrder(GetParent(hwnd));
  std::vector<HWND> group;
  bool in = false;
  for (HWND h : siblings) {
    // WS_GROUP marks the first control of a group. Until hwnd has been met, each mark drops what
    // was collected; after it, the next mark ends the search. With buttons 1 to 5 and marks on 1
    // and 4, asking for 5 collects 1 to 3, drops them at 4 and answers 4 and 5.
    if (StyleOf(h) & WS_GROUP) {
      if (in) break;
      group.clear();
    }
    if (h == hwnd) in = true;
    if (IsRadioButton(h)) group.push_back(h);
  }
  return group;
}

void ClickButton(HWND hwnd) {
  // Only the automatic types change their own check; for the others the parent decides when it
  // gets BN_CLICKED. The change comes before the notification, so a parent that asks for the state
  // sees the new one.
  switch (ButtonType(hwnd)) {
    case BS_AUTOCHECKBOX:
      // Any nonzero state counts as set, so the next click clears it.
      SendMessage(hwnd, BM_SETCHECK,
                  SendMessage(hwnd, BM_GETCHECK, 0, 0) ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case BS_AUTORADIOBUTTON:
      for (HWND other : RadioGroup(hwnd)) {
        if (other != hwnd) SendMessage(other, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      SendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      break;
    default:
      break;
  }
  Notify(hwnd, BN_CLICKED);
}

// A radio button's mark: a round, sunken well (shadow on the upper left,
// light on the lower right, as the square check box's edge) with a dot in
// the middle when it is checked. Drawn pixel by pixel from the distance to
// the centre, so that it reads as a circle at this small size.
void DrawRadioMark(HDC dc, int left, int top, bool checked) {
  // For 13 pixels the centre is 6.0. In the middle row, pixel 0 is at distance 6 and belongs to
  // the outer ring, pixel 1 at distance 5 to the inner one; the corner pixel is about 8.5 away and
  // is skipped. The dot takes distances below 2, which is a square of 3 by 3 pixels.
  const double centre = (kCheckBoxSize - 1) / 2.0;
  for (int y = 0; y < kCheckBoxSize; ++y) {
    for (int x = 0; x < kCheckBoxSize; ++x) {
      const double dx = x - centre, dy = y - centre;
      const double d = std::sqrt(dx * dx + dy * dy);
      // Pixels exactly on the dividing diagonal count as lower right and get the light colours.
      const bool upper_left = dx + dy < 0;
      int colour = -1;
      if (d > centre + 0.5) {
        continue;  // outside the circle: the button's face stays
      } else if (d > centre - 0.5) {
        colour = upper_left ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT;
      } else if (d > centre - 1.5) {
        colour = upper_left ? COLOR_3DDKSHADOW : COLOR_3DLIGHT;
      } else if (checked && d < 2.0) {
        colour = COLOR_WINDOWTEXT;
      } else {
        colour = COLOR_WINDOW;
      }
      SetPixel(dc, left + x, top + y, GetSysColor(colour));
    }
  }
}

void PaintButton(HWND hwnd, HDC dc) {
  RECT r;
  GetClientRect(hwnd, &r);
  SelectFont(dc);
  SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  const std::u16string text = GetWindowTextString(hwnd);
  const DWORD type = ButtonType(hwnd);
  // Handled before the face is filled, because a group box must leave its interior undrawn for
  // what lies beneath to show.
  if (type == BS_GROUPBOX) {
    RECT frame = r;
    // Eight pixels down puts the top line through the middle of the 16-pixel caption strip.
    frame.top += 8;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    RECT caption{r.left + 8, r.top, r.right - 8, r.top + 16};
    // The first call only measures and shrinks the rectangle to the text, so the fill wipes out no
    // more of the frame than the caption covers.
    DrawTextW(dc, text.c_str(), -1, &caption, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    FillRect(dc, &caption, GetSysColorBrush(COLOR_BTNFACE));
    DrawTextW(dc, text.c_str(), -1, &caption, DT_SINGLELINE | DT_NOPREFIX);
    return;
  }
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
    RECT edge = r;
    // The default button has a one-pixel dark frame, and the raised edge moves in by that pixel so
    // as not to paint over it.
    if (type == BS_DEFPUSHBUTTON) {
      FrameRect(dc, &edge, GetSysColorBrush(COLOR_WINDOWTEXT));
      edge.left += 1;
      edge.top += 1;
      edge.right -= 1;
      edge.bottom -= 1;
    }
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    return;
  }
  // Check box or radio button: the box at the left, the text after it.
  const int top = r.top + (r.Height() - kCheckBoxSize) / 2;
  // The mark is centred in the control's height: 20 pixels leave 7 spare, so it starts 3 below the
  // top.
  RECT box{r.left, top, r.left + kCheckBoxSize, top + kCheckBoxSize};
  const bool checked = SendMessage(hwnd, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED);
  if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
    DrawRadioMark(dc, box.left, box.top, checked);
  } else {
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT);
    if (checked) {
      // Four pixels off each side of the 13 leave a 5 by 5 square, clear of the sunken edge.
      RECT mark{box.left + 4, box.top + 4, box.right - 4, box.bottom - 4};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
  RECT label{box.right + 4, r.top, r.right, r.bottom};
  DrawTextW(dc, text.c_str(), -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // The user data of a new window is zero, so a button starts out unchecked without any set-up.
    case BM_GETCHECK:
      return GetWindowLongPtr(hwnd, GWLP_USERDATA);
    case BM_SETCHECK:
      // Setting the same state again causes no repaint, which keeps the sweep over a radio group
      // in ClickButton cheap.
      if (GetWindowLongPtr(hwnd, GWLP_USERDATA) != static_cast<intptr_t>(wp)) {
        SetWindowLongPtr(hwnd, GWLP_USERDATA, static_cast<intptr_t>(wp));
        InvalidateRect(hwnd, nullptr, 1);
      }
      return 0;
    case BM_CLICK:
      ClickButton(hwnd);
      return 0;
    case WM_GETDLGCODE:
      return 0;
    case WM_LBUTTONDOWN:
      if (ButtonType(hwnd) != BS_GROUPBOX) SetFocus(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      if (ButtonType(hwnd) == BS_GROUPBOX) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // A release counts as a click only inside the client area; the right and bottom edges are
      // already outside.
      if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) ClickButton(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == static_cast<WPARAM>(VK_SPACE) && ButtonType(hwnd) != BS_GROUPBOX) ClickButton(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      if (dc) PaintButton(hwnd, dc);
      // Called even when no DC was given, so that each BeginPaint has its matching end.
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Reports the background as done: PaintButton fills what it needs, and erasing would cover the
    // inside of a group box.
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      // A group box lets clicks through to the controls it frames.
      if (ButtonType(hwnd) == BS_GROUPBOX) return HTTRANSPARENT;
      break;
    case WM_NCCREATE:
      // A group box draws only its frame and caption: whatever lies inside
      // it (the dialog's face, an icon) shows through, whichever sibling is
      // above.
      if (ButtonType(hwnd) == BS_GROUPBOX) {
        // Compose in the compositor looks at this bit and copies only the drawn pixels of such a
        // window. It is set during creation, before the first paint.
        SetWindowLong(hwnd, GWL_EXSTYLE, GetWindowLong(hwnd, GWL_EXSTYLE) | WS_EX_TRANSPARENT);
      }
      break;
    default:
      break;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        // The low five bits of the style hold the kind of static control; the higher ones are
        // flags and must be masked off before comparing.
        if ((StyleOf(hwnd) & 0x1F) == SS_ICON) {
          // The program icon: a framed square standing in for the picture.
          RECT icon{r.left, r.top, r.left + 32, r.top + 32};
          FillRect(dc, &icon, GetSysColorBrush(COLOR_HIGHLIGHT));
          DrawEdge(dc, &icon, EDGE_RAISED, BF_RECT);
        } else {
          SelectFont(dc);
          SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
          const std::u16string text = GetWindowTextString(hwnd);
          DrawTextW(dc, text.c_str(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    // A label never takes the mouse; the hit goes on to the window beneath it.
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

void SelectListItem(HWND hwnd, ListBoxState* state, int index, bool notify) {
  // Callers pass indexes unchecked: a click below the last item or the down key on the last one
  // ends here without effect. Choosing the current item again neither repaints nor notifies.
  if (index < 0 || index >= static_cast<int>(state->items.size())) return;
  if (state->selection == index) return;
  state->selection = index;
  InvalidateRect(hwnd, nullptr, 1);
  if (notify && (StyleOf(hwnd) & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
}

// A list box with a vertical bar shows it only while its items are taller
// than the box.
void UpdateListScrollBar(HWND hwnd, const ListBoxState& state) {
  if (!state.vertical_bar) return;
  RECT client;
  GetClientRect(hwnd, &client);
  const int count = static_cast<int>(state.items.size());
  // In a box 50 pixels high, three items take 48 and need no bar; a fourth makes 64, so the bar
  // appears with range 0 to 3 and a page of 3. The page is at least 1, even in a box lower than
  // one line.
  const bool needed = count * kListItemHeight > client.Height();
  if (needed) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE;
    si.nMin = 0;
    si.nMax = count - 1;
    si.nPage = static_cast<UINT>(std::max(client.Height() / kListItemHeight, 1));
    SetScrollInfo(hwnd, SB_VERT, &si, 1);
  }
  // A vertical bar changes the client's width but not its height, so a WM_SIZE caused by showing
  // it reaches the same answer.
  ShowScrollBar(hwnd, SB_VERT, needed ? 1 : 0);
}

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The entry is added before the lookup below, which then finds it and passes this message on to
  // the default handling.
  if (msg == WM_NCCREATE) {
    ListBoxState state;
    state.vertical_bar = (StyleOf(hwnd) & WS_VSCROLL) != 0;
    ListBoxes().push_back({hwnd, state});
  }
  // Drops the entry with the window's last message, so the table holds no destroyed windows. The
  // return is needed because there is no state left to work on.
  if (msg == WM_NCDESTROY) {
    auto& table = ListBoxes();
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i].first == hwnd) {
        table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    return DefWindowProc(hwnd, msg, wp, lp);
  }
  ListBoxState* state = FindListBox(hwnd);
  // Messages can arrive before WM_NCCREATE, when the window has no entry yet.
  if (!state) return DefWindowProc(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CREATE:
    case WM_SIZE:
      UpdateListScrollBar(hwnd, *state);
      return DefWindowProc(hwnd, msg, wp, lp);
    case LB_ADDSTRING:
      // lp must point to a null-terminated UTF-16 string, which is copied. Items stay in the order
      // of adding, so the answer is the index of the last one.
      state->items.emplace_back(reinterpret_cast<const char16_t*>(lp));
      UpdateListScrollBar(hwnd, *state);
      InvalidateRect(hwnd, nullptr, 1);
      return static_cast<LRESULT>(state->items.size()) - 1;
    case LB_RESETCONTENT:
      state->items.clear();
      state->selection = -1;
      UpdateListScrollBar(hwnd, *state);
      InvalidateRect(hwnd, nullptr, 1);
      return 0;
    case LB_GETCOUNT:
      return static_cast<LRESULT>(state->items.size());
    case LB_GETCURSEL:
      return state->selection;
    case LB_SETCURSEL: {
      const int index = static_cast<int>(wp);
      // An index out of range, -1 included, clears the selection. That is how a caller deselects,
      // although the answer is then LB_ERR.
      if (index < 0 || index >= static_cast<int>(state->items.size())) {
        state->selection = -1;
        InvalidateRect(hwnd, nullptr, 1);
        return LB_ERR;
      }
      // A selection made by message is not reported to the parent; only mouse and keyboard choices
      // are.
      SelectListItem(hwnd, state, index, false);
      return index;
    }
    case LB_GETTEXT: {
      // lp has to point to a std::u16string, which is assigned the item; it is not a character
      // buffer as in the Win32 message of that name.
      const int index = static_cast<int>(wp);
      if (index < 0 || index >= static_cast<int>(state->items.size())) return LB_ERR;
      *reinterpret_cast<std::u16string*>(lp) = state->items[static_cast<size_t>(index)];
      return static_cast<LRESULT>(state->items[static_cast<size_t>(index)].size());
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      // Rows start at the top of the client area, so y = 35 falls on item 2. WM_PAINT lays the
      // items out by the same rule, and the two have to change together.
      SelectListItem(hwnd, state, GET_Y_LPARAM(lp) / kListItemHeight, true);
      return 0;
    case WM_KEYDOWN:
      // With nothing selected the index is -1, so the first press of the down key selects item 0.
      if (wp == static_cast<WPARAM>(VK_DOWN))
        SelectListItem(hwnd, state, state->selection + 1, true);
      if (wp == static_cast<WPARAM>(VK_UP) && state->selection > 0) {
        SelectListItem(hwnd, state, state->selection - 1, true);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
        SelectFont(dc);
        for (size_t i = 0; i < state->items.size(); ++i) {
          RECT item{r.left, r.top + static_cast<LONG>(i) * kListItemHeight, r.right,
                    r.top + static_cast<LONG>(i + 1) * kListItemHeight};
          const bool selected = static_cast<int>(i) == state->selection;
          if (selected) FillRect(dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
          SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
          RECT text = item;
          text.left += 2;
          DrawTextW(dc, state->items[i].c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// The window text is the only state: typing appends to its end and backspace removes from there,
// so GetWindowTextString reads what the user entered at any time.
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETDLGCODE:
      // Asks the dialog to leave characters and arrow keys to this control instead of using them
      // for navigation.
      return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
    case WM_CHAR: {
      std::u16string text = GetWindowTextString(hwnd);
      // Backspace arrives as a character below 0x20, so it needs its own case; other control
      // characters, such as Enter and Tab, leave the text unchanged.
      if (wp == static_cast<WPARAM>(VK_BACK)) {
        if (!text.empty()) text.pop_back();
      } else if (wp >= 0x20) {
        text.push_back(static_cast<char16_t>(wp));
      } else {
        return 0;
      }
      SetWindowText(hwnd, text.c_str());
      InvalidateRect(hwnd, nullptr, 1);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
        SelectFont(dc);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        const std::u16string text = GetWindowTextString(hwnd);
        RECT t = r;
        t.left += 2;
        DrawTextW(dc, text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

bool RegisterOne(const char16_t* name, WNDPROC proc, UINT style) {
  // A class that is already registered counts as success, so registration can be repeated.
  if (GetClassInfoEx(name, nullptr)) return true;
  WNDCLASSEX wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = ColorIndexBrush(COLOR_BTNFACE);
  wc.lpszClassName = name;
  return RegisterClassEx(wc) != 0;
}

bool ClassIs(HWND hwnd, const char16_t* name) { return GetClassName(hwnd) == name; }

}  // namespace

std::vector<HWND> ControlsInCreationOrder(HWND parent) {
  std::vector<HWND> children = GetChildWindows(parent);
  // A new window goes to the top of its siblings, so the list is newest
  // first.
  return std::vector<HWND>(children.rbegin(), children.rend());
}

bool RegisterDialogControls() {
  // The chain stops at the first failure and leaves the earlier classes registered; a later call
  // passes over them and tries the rest.
  return RegisterOne(kButtonClass, ButtonProc, CS_DBLCLKS) &&
         RegisterOne(kStaticClass, StaticProc, 0) &&
         RegisterOne(kListBoxClass, ListBoxProc, CS_DBLCLKS) &&
         RegisterOne(kEditClass, EditProc, CS_DBLCLKS);
}

bool IsPushButton(HWND hwnd) {
  // The class is checked first because the same low style bits mean something else in a control
  // that is not a button.
  return ClassIs(hwnd, kButtonClass) &&
         (ButtonType(hwnd) == BS_PUSHBUTTON || ButtonType(hwnd) == BS_DEFPUSHBUTTON);
}
// RadioGroup relies on this to leave labels and other controls between the buttons out of a group.
bool IsRadioButton(HWND hwnd) {
  return ClassIs(hwnd, kButtonClass) &&
         (ButtonType(hwnd) == BS_RADIOBUTTON || ButtonType(hwnd) == BS_AUTORADIOBUTTON);
}
bool IsCheckBox(HWND hwnd) {
  return ClassIs(hwnd, kButtonClass) &&
         (ButtonType(hwnd) == BS_CHECKBOX || ButtonType(hwnd) == BS_AUTOCHECKBOX);
}
bool IsGroupBox(HWND hwnd) {
  return ClassIs(hwnd, kButtonClass) && ButtonType(hwnd) == BS_GROUPBOX;
}

}  // namespace vorn::win
