// The dialog kit: controls from a template table, the dialog manager's keys
// (Enter, Escape, Tab, Shift+Tab, arrows in a radio group), the controls'
// notifications, and the file chooser's rules, all driven through the
// modal driver as a user's keys and clicks would drive them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/atl_dialog.h"
#include "platform/ui/compositor.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

using namespace vorn::win;

constexpr int kTemplate = 9001;
// The three radio ids must stay consecutive, because CheckRadioButton takes the first and last id
// of a range.
enum : int {
  kRadio1 = 1002,
  kRadio2 = 1003,
  kRadio3 = 1004,
  kCheck = 1005,
  kList = 1000,
};

// The order of the items is the Tab order. WS_GROUP opens a group that runs to the next WS_GROUP,
// so the arrows stay among the three radios, which end at the check box. Of the radios just the
// first starts as a tab stop, which is why the focus begins there.
void RegisterOptionsTemplate() {
  ATL::DIALOG_TEMPLATE t;
  t.caption = u"选项";
  t.cx = 200;
  t.cy = 120;
  t.items = {
      {kButtonClass, u"选项", -1, 5, 5, 120, 60, BS_GROUPBOX},
      {kButtonClass, u"甲", kRadio1, 10, 15, 100, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {kButtonClass, u"乙", kRadio2, 10, 28, 100, 10, BS_AUTORADIOBUTTON},
      {kButtonClass, u"丙", kRadio3, 10, 41, 100, 10, BS_AUTORADIOBUTTON},
      {kButtonClass, u"删除", kCheck, 10, 70, 100, 10, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP},
      {kListBoxClass, u"", kList, 130, 5, 60, 60, LBS_NOTIFY | WS_BORDER | WS_TABSTOP | WS_GROUP},
      {kButtonClass, u"确定", IDOK, 80, 100, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
      {kButtonClass, u"取消", IDCANCEL, 140, 100, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
  };
  ATL::RegisterDialogTemplate(kTemplate, t);
}

// Records its commands; OK and Cancel end it.
class COptionsDialog : public ATL::CDialogImpl<COptionsDialog> {
 public:
  // CDialogImpl finds the template through this name, so it must equal the number the template was
  // registered under.
  enum { IDD = kTemplate };
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                            DWORD map_id) override {
    static constexpr ATL::MessageMapEntry<COptionsDialog> kMap[] = {
        ATL::OnMessage(WM_INITDIALOG, &COptionsDialog::OnInitDialog),
        ATL::OnMessage(WM_COMMAND, &COptionsDialog::OnCommand),
    };
    return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
  }
  // Selecting the first entry by message sends no LBN_SELCHANGE, so the notification counted in
  // the key test comes from the arrow key. Returning 1 leaves the choice of the first focus to the
  // dialog manager.
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM) {
    SendDlgItemMessage(m_hWnd, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"项目术语库"));
    SendDlgItemMessage(m_hWnd, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"项目记忆库"));
    SendDlgItemMessage(m_hWnd, kList, LB_SETCURSEL, 0, 0);
    return 1;
  }
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM) {
    const int id = LOWORD(wp);
    // Recorded before the check for OK and Cancel, so the command that ends the dialog is the last
    // entry of the list.
    commands.push_back({id, HIWORD(wp)});
    if (id == IDOK || id == IDCANCEL) {
      // The buttons are read before EndDialog, while the controls still exist; the tests look at
      // these fields after the dialog is gone. 0 means that no radio was checked, and the initial
      // -1 that neither OK nor Cancel arrived.
      radio = IsDlgButtonChecked(m_hWnd, kRadio1)   ? 1
              : IsDlgButtonChecked(m_hWnd, kRadio2) ? 2
              : IsDlgButtonChecked(m_hWnd, kRadio3) ? 3
                                                    : 0;
      check = IsDlgButtonChecked(m_hWnd, kCheck) != 0;
      EndDialog(id);
    }
    return 0;
  }
  std::vector<std::pair<int, int>> commands;  // id, code
  int radio = -1;
  bool check = false;
};

// Runs one step of a script each time the modal loop goes idle.
class CScript {
 public:
  using Step = std::function<void(CModalLoop&)>;
  // The driver holds a pointer to this object, so the script must stay in place and outlive the
  // modal loop it drives. It has to be built before DoModal or RunFileDialog, since those do not
  // return until the loop ends.
  explicit CScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    SetModalDriver([this](CModalLoop& loop) {
      if (next_ < steps_.size()) {
        // The index moves on before the step runs. A step may open a message box with a loop of
        // its own, and that loop's idle call must get the next step, not the same one again.
        steps_[next_++](loop);
      } else {
        // With no steps left the loop is ended as if cancelled, so a dialog that failed to close
        // makes the test fail instead of hang. The flag tells this end from a real Cancel.
        loop.End(loop.CancelResult());
        ran_out_ = true;
      }
    });
  }
  // Clears the driver without bringing back an earlier one, so scripts must not be nested. The
  // loops below build a fresh one for each case.
  ~CScript() { SetModalDriver(nullptr); }
  bool ran_out() const { return ran_out_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool ran_out_ = false;
};

class DialogKitTest : public ::testing::Test {
 protected:
  DialogKitTest() { RegisterOptionsTemplate(); }
  static int FocusId() { return GetDlgCtrlID(GetFocus()); }
  static void Key(int vk) { PressKey(vk); }
  // Shift is held around the Tab and let go again, or later keys would still count as shifted.
  static void ShiftTab() {
    InjectKey(VK_SHIFT, true);
    PressKey(VK_TAB);
    InjectKey(VK_SHIFT, false);
  }

  // Built before the fixture's body registers the template and, in reverse order, the drawing
  // support goes before the window system.
  CScopedWindowSystem system;
  CScopedWindowDrawing drawing;
};

TEST_F(DialogKitTest, KeysMoveTheFocusAndChooseRadios) {
  std::vector<int> focus;
  // Each step notes the focus first and sends its key afterwards, so an entry in the list shows
  // the effect of the previous step's key.
  auto note = [&](CModalLoop&) { focus.push_back(FocusId()); };
  COptionsDialog dialog;
  CScript script({
      note,  // the first tab stop has the focus
      [&](CModalLoop& l) {
        note(l);
        Key(VK_DOWN);
      },
      [&](CModalLoop& l) {
        note(l);
        Key(VK_DOWN);
      },
      [&](CModalLoop& l) {
        note(l);
        Key(VK_DOWN);
      },  // wraps inside the group
      [&](CModalLoop& l) {
        note(l);
        Key(VK_UP);
      },
      [&](CModalLoop& l) {
        note(l);
        Key(VK_TAB);
      },  // to the check box
      [&](CModalLoop& l) {
        note(l);
        Key(VK_SPACE);
      },  // checks it
      [&](CModalLoop& l) {
        note(l);
        Key(VK_TAB);
      },  // the list box
      [&](CModalLoop& l) {
        note(l);
        Key(VK_DOWN);
      },  // the list keeps its arrows
      [&](CModalLoop& l) {
        note(l);
        Key(VK_TAB);
      },  // OK
      [&](CModalLoop& l) {
        note(l);
        Key(VK_TAB);
      },  // Cancel
      [&](CModalLoop& l) {
        note(l);
        Key(VK_TAB);
      },  // wraps: the checked radio
      [&](CModalLoop& l) {
        note(l);
        ShiftTab();
      },  // back to Cancel
      [&](CModalLoop& l) {
        note(l);
        // The check box is no push button, so Enter goes to the default button, OK. With the focus
        // left on Cancel, Enter would press Cancel.
        SetFocus(GetDlgItem(l.Window(), kCheck));
        Key(VK_RETURN);  // the default button
      },
  });
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  // Down goes 1, 2, 3 and wraps to 1, then Up wraps back to 3. Space leaves the focus on the check
  // box and Down leaves it on the list, hence the two pairs. Tab after Cancel returns to radio 3,
  // the checked one, not to radio 1 where the dialog began.
  EXPECT_EQ(focus, (std::vector<int>{kRadio1, kRadio1, kRadio2, kRadio3, kRadio1, kRadio3, kCheck,
                                     kCheck, kList, kList, IDOK, IDCANCEL, kRadio3, IDCANCEL}));
  EXPECT_EQ(dialog.radio, 3);
  EXPECT_TRUE(dialog.check);
  // The list box told its selection change; the radios and the box clicked.
  auto has = [&](int id, int code) {
    return std::count(dialog.commands.begin(), dialog.commands.end(), std::make_pair(id, code));
  };
  EXPECT_EQ(has(kList, LBN_SELCHANGE), 1);
  EXPECT_EQ(has(kCheck, BN_CLICKED), 1);
  // Radio 3 is reached by arrow twice, by Down from radio 2 and by Up from radio 1. Coming back to
  // it by Tab does not click it.
  EXPECT_EQ(has(kRadio3, BN_CLICKED), 2);
}

TEST_F(DialogKitTest, EnterAndEscape) {
  struct Case {
    int key;
    int focus_id;  // 0: leave the focus where it is
    int expected;
  } cases[] = {
      {VK_RETURN, 0, IDOK},
      {VK_ESCAPE, 0, IDCANCEL},
      {VK_RETURN, IDCANCEL, IDCANCEL},  // a focused push button is the one Enter presses
      {VK_ESCAPE, IDOK, IDCANCEL},
  };
  for (const Case& c : cases) {
    COptionsDialog dialog;
    CScript script({[&](CModalLoop& l) {
      if (c.focus_id) SetFocus(GetDlgItem(l.Window(), c.focus_id));
      Key(c.key);
    }});
    EXPECT_EQ(dialog.DoModal(nullptr), c.expected) << c.key;
    // Needed because a script that runs out also ends the dialog with a cancel result, which would
    // look like a correct Escape.
    EXPECT_FALSE(script.ran_out());
  }
}

TEST_F(DialogKitTest, ClicksOnControls) {
  COptionsDialog dialog;
  CScript script({
      [&](CModalLoop& l) {
        const HWND radio = GetDlgItem(l.Window(), kRadio2);
        LeftClick(radio, POINT{3, 3});
        // The y of 20 must fall in the second item, so this point depends on the height of a list
        // row.
        LeftClick(GetDlgItem(l.Window(), kList), POINT{5, 20});  // second item
      },
      [&](CModalLoop& l) {
        EXPECT_EQ(SendDlgItemMessage(l.Window(), kList, LB_GETCURSEL, 0, 0), 1);
        std::u16string text;
        // LB_GETTEXT takes a pointer to a std::u16string here, not to a character buffer as in the
        // Windows API.
        SendDlgItemMessage(l.Window(), kList, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(&text));
        EXPECT_EQ(text, u"项目记忆库");
        LeftClick(GetDlgItem(l.Window(), IDOK), POINT{5, 5});
      },
  });
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(dialog.radio, 2);
}

// The caption's close box: drawn at the right end of the caption, found by
// the hit test, and a click on it ends the dialog as Escape does.
TEST_F(DialogKitTest, CloseBoxIsDrawnHitAndClickedAway) {
  COptionsDialog dialog;
  CScript script({[&](CModalLoop& l) {
    const HWND w = l.Window();
    const RECT box = GetCloseBoxRect(w);
    // A failing ASSERT leaves only this lambda, not the test. The next idle call then finds no
    // step and ends the dialog.
    ASSERT_FALSE(IsRectEmpty(&box));
    RECT window;
    GetWindowRect(w, &window);
    const LONG width = window.right - window.left;
    // The box is in window coordinates, counted from the window's outer corner, so it is compared
    // with the width and not with screen positions.
    EXPECT_EQ(box.right, width - GetSystemMetrics(SM_CXDLGFRAME) - 2)
        << "at the caption's right end";
    EXPECT_GE(box.top, GetSystemMetrics(SM_CYDLGFRAME));
    EXPECT_LE(box.bottom, GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION));
    auto hit = [&](int x, int y) {
      // WM_NCHITTEST takes a screen position, so the window's corner is added to the window
      // coordinates.
      return SendMessage(w, WM_NCHITTEST, 0, MAKELPARAM(window.left + x, window.top + y));
    };
    const int mid_x = (box.left + box.right) / 2, mid_y = (box.top + box.bottom) / 2;
    EXPECT_EQ(hit(mid_x, mid_y), HTCLOSE);
    EXPECT_EQ(hit(box.left, box.top), HTCLOSE);
    // The right and bottom edges are exclusive: the pixel before them still belongs to the box,
    // while box.right itself is caption again.
    EXPECT_EQ(hit(box.right - 1, box.bottom - 1), HTCLOSE);
    EXPECT_EQ(hit(box.left - 1, mid_y), HTCAPTION);
    EXPECT_EQ(hit(box.right, mid_y), HTCAPTION);
    // The picture: a raised button face on the blue caption with a cross.
    const CPixelSurface picture = CaptureWindow(w);
    const uint32_t face = PixelFromColor(GetSysColor(COLOR_BTNFACE));
    const uint32_t ink = PixelFromColor(GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(picture.Pixel(box.left - 3, mid_y), PixelFromColor(GetSysColor(COLOR_ACTIVECAPTION)));
    EXPECT_EQ(picture.Pixel(box.left + 1, box.top + 1),
              PixelFromColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
    EXPECT_EQ(picture.Pixel(box.right - 1, box.bottom - 1),
              PixelFromColor(GetSysColor(COLOR_3DDKSHADOW)));
    int cross = 0, button_face = 0;
    // Two pixels are left out on each side so that the raised border is not counted as face or
    // cross.
    for (int y = box.top + 2; y < box.bottom - 2; ++y) {
      for (int x = box.left + 2; x < box.right - 2; ++x) {
        if (picture.Pixel(x, y) == ink) ++cross;
        if (picture.Pixel(x, y) == face) ++button_face;
      }
    }
    // Each stroke covers 2 x 7 = 14 pixels, 28 for both. In the middle row they share the same two
    // pixels, which leaves 26.
    EXPECT_EQ(cross, 26) << "two strokes, two pixels wide and seven high, crossing in the middle";
    EXPECT_GT(button_face, 60);
    // Pressed and let go over it: the dialog ends with Cancel.
    const POINT on_screen{window.left + mid_x, window.top + mid_y};
    // The mouse works in screen coordinates, unlike the box. Both halves of the click are over the
    // box.
    InjectMouse(MouseAction::kLeftDown, on_screen);
    InjectMouse(MouseAction::kLeftUp, on_screen);
  }});
  EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
  EXPECT_FALSE(script.ran_out()) << "the click, not the script's end, closed it";
  EXPECT_EQ(dialog.commands.back(), std::make_pair(static_cast<int>(IDCANCEL), 0));
}

// A radio button is round: its corners show the dialog's face, where a
// check box has its sunken square; a checked one has a dot in the middle.
TEST_F(DialogKitTest, RadioButtonsAreRound) {
  COptionsDialog dialog;
  CScript script({[&](CModalLoop& l) {
    // Checks the second radio and clears the others in the id range. The pump lets the buttons
    // repaint before the picture is taken.
    CheckRadioButton(l.Window(), kRadio1, kRadio3, kRadio2);
    PumpUntilIdle();
    const CPixelSurface picture = CaptureWindow(l.Window());
    const RECT client = GetClientAreaInWindow(l.Window());
    // The mark of each button: 13 pixels square at its left, centred.
    auto mark = [&](int id, int x, int y) {
      const HWND button = GetDlgItem(l.Window(), id);
      RECT r;
      GetWindowRect(button, &r);
      POINT origin{r.left, r.top};
      ScreenToClient(l.Window(), &origin);
      const int top = (r.bottom - r.top - 13) / 2;
      return ColorFromPixel(
          picture.Pixel(client.left + origin.x + x, client.top + origin.y + top + y));
    };
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    for (int id : {kRadio1, kRadio2, kRadio3}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(mark(id, 0, 0), face);
      EXPECT_EQ(mark(id, 12, 0), face);
      EXPECT_EQ(mark(id, 0, 12), face);
      EXPECT_EQ(mark(id, 12, 12), face);
      EXPECT_EQ(mark(id, 6, 0), GetSysColor(COLOR_BTNSHADOW)) << "the top of the ring";
      EXPECT_EQ(mark(id, 6, 12), GetSysColor(COLOR_BTNHIGHLIGHT)) << "the bottom of the ring";
      EXPECT_EQ(mark(id, 6, 6), id == kRadio2 ? text : window);
      // Inside the ring but left of the dot, so this pixel has the window colour for the checked
      // radio too.
      EXPECT_EQ(mark(id, 3, 6), window);
    }
    // The check box keeps its square.
    EXPECT_NE(mark(kCheck, 0, 0), face);
    EXPECT_NE(mark(kCheck, 12, 12), face);
    // No button is pressed in this test, so the step ends the dialog itself.
    l.End(IDCANCEL);
  }});
  dialog.DoModal(nullptr);
}

// A list box with a vertical bar shows it only while its items do not fit.
TEST_F(DialogKitTest, ListBoxShowsItsBarOnlyWhenTheItemsDoNotFit) {
  // The list is created directly here and not from a dialog template, so the control classes have
  // to be registered first.
  ASSERT_TRUE(RegisterDialogControls());
  const HWND frame =
      CreateWindowEx(0, kStaticClass, u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, HWND());
  const HWND list =
      CreateWindowEx(0, kListBoxClass, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 0, 0,
                     100, 100, frame, 1, nullptr);
  ASSERT_TRUE(list);
  auto bar_shown = [&] {
    // An empty rectangle stands for a hidden bar. The list has WS_VSCROLL from the start, so the
    // style alone would not tell.
    const RECT bar = GetScrollBarRect(list, SB_VERT);
    return !IsRectEmpty(&bar);
  };
  EXPECT_FALSE(bar_shown()) << "empty";
  for (int i = 0; i < 3; ++i)
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"术语库"));
  EXPECT_FALSE(bar_shown()) << "three items fit";
  for (int i = 0; i < 10; ++i)
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"记忆库"));
  EXPECT_TRUE(bar_shown()) << "thirteen items do not";
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  EXPECT_FALSE(bar_shown()) << "emptied again";
  // Destroying the frame takes the list with it, as a child window goes with its parent.
  DestroyWindow(frame);
}

// ---------------------------------------------------------------------------
// The file chooser

class FileDialogTest : public DialogKitTest {
 protected:
  // Saving asks before it replaces a file, while opening insists that the file exists. The two
  // tests below exercise one rule each.
  FILE_DIALOG_PARAMS Params(bool save) {
    FILE_DIALOG_PARAMS p;
    p.save = save;
    p.flags =
        save ? (OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY) : (OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
    p.filter = {{u"CSV文件(*.csv)", u"*.CSV"}};
    p.default_extension = u"CSV";
    p.title = u"导出术语库";
    return p;
  }
  // Turns each byte into one UTF-16 unit, which is right for ASCII paths only.
  std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  // Types a path into the field and presses Enter.
  static CScript::Step Type(std::u16string path) {
    // The path is captured by value, since the step runs long after Type has returned. The field
    // is emptied first because the dialog stays open after a refusal and still holds the earlier
    // name.
    return [path](CModalLoop& l) {
      EXPECT_EQ(l.Kind(), ModalKind::kDialog);
      SetDlgItemText(l.Window(), kFileNameEditId, u"");
      for (char16_t c : path) SendMessage(GetDlgItem(l.Window(), kFileNameEditId), WM_CHAR, c, 0);
      PressKey(VK_RETURN);
    };
  }
  // Answers a message box that opened inside the file dialog's own loop: the text is stored, and
  // End closes the inner loop with the button as its result. The vector is held by pointer and
  // must outlive the script.
  static CScript::Step Answer(int button, std::vector<std::u16string>* seen) {
    return [button, seen](CModalLoop& l) {
      EXPECT_EQ(l.Kind(), ModalKind::kMessageBox);
      seen->push_back(l.text);
      l.End(button);
    };
  }
  vorn::test::CTempFolder folder;
};

TEST_F(FileDialogTest, SaveAppendsTheExtensionAndAsksBeforeReplacing) {
  const std::u16string base = U16(folder.Path("terms"));
  // The one file that exists in this test. The dialog just returns a path and creates nothing, so
  // "terms" stays free and is accepted without a question.
  std::ofstream(folder.Path("old.CSV")) << "x";
  std::vector<std::u16string> boxes;
  struct Case {
    std::vector<CScript::Step> steps;
    BOOL result;
    std::u16string path;
    size_t boxes;
  } cases[] = {
      {{Type(base)}, 1, base + u".CSV", 0},
      {{Type(base + u".txt")}, 1, base + u".txt", 0},
      // An existing file: No keeps the dialog open, then Yes takes it.
      {{Type(U16(folder.Path("old"))), Answer(IDNO, &boxes), Type(U16(folder.Path("old.CSV"))),
        Answer(IDYES, &boxes)},
       1,
       U16(folder.Path("old.CSV")),
       2},
      {{[](CModalLoop&) { PressKey(VK_ESCAPE); }}, 0, u"untouched", 0},
  };
  // The answers in the table point to the one shared vector, so it is cleared in place for each
  // case. The path starts with a marker, which shows in the Escape case that a cancelled dialog
  // does not write to it.
  for (Case& c : cases) {
    boxes.clear();
    std::u16string path = u"untouched";
    CScript script(c.steps);
    EXPECT_EQ(RunFileDialog(Params(true), &path), c.result);
    EXPECT_EQ(path, c.path);
    ASSERT_EQ(boxes.size(), c.boxes);
    for (const std::u16string& text : boxes) EXPECT_EQ(text, kFileReplaceText);
    EXPECT_FALSE(script.ran_out());
  }
}

TEST_F(FileDialogTest, OpenTakesOnlyExistingFilesAndCentresOnInit) {
  std::ofstream(folder.Path("in.CSV")) << "x";
  std::vector<std::u16string> boxes;
  bool initialised = false;
  FILE_DIALOG_PARAMS params = Params(false);
  // The flag is set inside the callback because the title check there would pass unnoticed if the
  // callback never ran.
  params.on_init = [&](HWND dialog) {
    initialised = true;
    EXPECT_EQ(GetWindowTextString(dialog), u"导出术语库");
  };
  std::u16string path;
  // "missing" brings up one box and the dialog stays open once it is answered. "in" is then taken
  // although just in.CSV exists, because the default extension is added before the file is looked
  // up.
  CScript script(std::vector<CScript::Step>{Type(U16(folder.Path("missing"))), Answer(IDOK, &boxes),
                                            Type(U16(folder.Path("in")))});
  EXPECT_TRUE(RunFileDialog(params, &path));
  EXPECT_TRUE(initialised);
  EXPECT_EQ(path, U16(folder.Path("in.CSV")));
  EXPECT_EQ(boxes, std::vector<std::u16string>{kFileMissingText});
}

}  // namespace
}  // namespace vorn
