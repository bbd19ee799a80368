/*
 * Sends and posts messages to small windows and dialogs and checks both the answers and what the
 * handlers wrote down along the way. Each window class routes its messages through a static map in
 * ProcessWindowMessage; a handler either answers with its return value or clears the handled flag,
 * which lets the message travel on to later entries and then to the default procedure. The modal
 * tests install a driver callback that acts from inside the running dialog. It has to be set
 * before DoModal, because that call does not return until the dialog has ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/atl_dialog.h"
#include "platform/ui/atl_window.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/ui_test_support.h"

namespace vorn {
namespace {

using namespace vorn::win;

// A base map that a derived window chains to, like a panel container.
class CBaseView : public ATL::CWindowImpl<CBaseView> {
 public:
  // The map holds member pointers and no object state, so one static table serves all instances;
  // the object itself is supplied by passing this to RunMessageMap.
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    static constexpr ATL::MessageMapEntry<CBaseView> kMap[] = {
        ATL::OnMessage(WM_USER + 2, &CBaseView::OnBase),
    };
    return ATL::RunMessageMap(this, kMap, h, m, w, l, r, id);
  }

  // Answers 22 where CView's handler for the same message returns 99, so the result alone tells
  // which of the two had the last word.
  LRESULT OnBase(UINT, WPARAM, LPARAM) {
    log.push_back("base");
    return 22;
  }

  // CView logs into this same vector, which puts the entries of base and derived handlers in one
  // sequence that a test can compare.
  std::vector<std::string> log;
};

class CView : public CBaseView {
 public:
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    // Entries are tried in order. WM_USER + 2 meets OnPassOn first, which declines it, and then
    // the chained base map. WM_CLOSE stands after the chain and the base map has no entry for it,
    // so once OnPassOn declines it only the default procedure is left.
    static constexpr ATL::MessageMapEntry<CView> kMap[] = {
        ATL::OnMessage(WM_CREATE, &CView::OnCreate),
        ATL::OnMessage(WM_USER, &CView::OnOuter),
        ATL::OnMessage(WM_USER + 1, &CView::OnInner),
        ATL::OnMessage(WM_USER + 2, &CView::OnPassOn),
        ATL::ChainMap<CView, CBaseView>(),
        ATL::OnMessage(WM_CLOSE, &CView::OnPassOn),
    };
    return ATL::RunMessageMap(this, kMap, h, m, w, l, r, id);
  }

  LRESULT OnCreate(UINT, WPARAM, LPARAM) {
    log.push_back("create");
    return 0;
  }
  // Clears its flag, sends a message whose handler keeps its own flag set,
  // and checks that its own flag is still clear afterwards.
  LRESULT OnOuter(UINT, WPARAM wp, LPARAM) {
    // wp picks the case: with 0 the flag is cleared and the 11 returned below is dropped in favour
    // of the default answer; with another value the 11 reaches the sender.
    SetMsgHandled(wp == 0 ? FALSE_ : TRUE_);
    // This is a complete dispatch on the same object, in the middle of the outer one. The outer
    // flag must be saved around it, or OnInner being handled would turn a cleared flag back on.
    const LRESULT inner = SendMessage(WM_USER + 1);
    log.push_back("inner answered " + std::to_string(inner));
    log.push_back(std::string("outer flag ") + (IsMsgHandled() ? "set" : "clear"));
    return 11;
  }
  LRESULT OnInner(UINT, WPARAM, LPARAM) { return 5; }
  LRESULT OnPassOn(UINT, WPARAM, LPARAM) {
    log.push_back("pass on");
    // Clearing the flag after logging leaves a trace of the visit while the 99 is thrown away.
    SetMsgHandled(FALSE_);
    return 99;
  }
  // Only sets a flag, because the views in these tests live on the stack and must not delete
  // themselves as CSelfDeleting does.
  void OnFinalMessage(HWND) override { final_called = true; }

  static constexpr BOOL FALSE_ = 0;
  static constexpr BOOL TRUE_ = 1;
  bool final_called = false;
};

class FrameworkTest : public ::testing::Test {
 protected:
  // The fixture outlives the locals of a test body, so views and dialogs declared there are
  // destroyed while the window system still exists.
  CScopedWindowSystem system_;
};

TEST_F(FrameworkTest, HandledFlagSurvivesANestedSend) {
  CView view;
  ASSERT_TRUE(view.Create(nullptr, RECT{0, 0, 100, 100}, u"view", WS_POPUP));
  // WM_CREATE arrives during Create, so the log already has an entry before the first send and is
  // cleared before the next comparison.
  EXPECT_EQ(view.log, (std::vector<std::string>{"create"}));
  view.log.clear();

  // Flag cleared before the nested send: still clear afterwards, so the
  // message goes on to the default procedure (which answers 0).
  EXPECT_EQ(view.SendMessage(WM_USER, 0, 0), 0);
  EXPECT_EQ(view.log, (std::vector<std::string>{"inner answered 5", "outer flag clear"}));
  view.log.clear();
  EXPECT_EQ(view.SendMessage(WM_USER, 1, 0), 11);
  EXPECT_EQ(view.log, (std::vector<std::string>{"inner answered 5", "outer flag set"}));
  // Outside any message the flag is back to its resting value.
  EXPECT_TRUE(view.IsMsgHandled());
}

TEST_F(FrameworkTest, UnhandledMessagesChainAndFallToTheDefault) {
  CView view;
  view.Create(nullptr, RECT{0, 0, 100, 100}, u"view", WS_POPUP);
  view.log.clear();
  // Passed on by the derived map, answered by the chained base map.
  EXPECT_EQ(view.SendMessage(WM_USER + 2), 22);
  EXPECT_EQ(view.log, (std::vector<std::string>{"pass on", "base"}));
  view.log.clear();
  // Passed on and nobody else: the default procedure closes the window.
  const HWND hwnd = view.m_hWnd;
  // The handle was copied beforehand because closing empties view.m_hWnd, and IsWindow needs the
  // old value to show that the window itself is gone.
  view.SendMessage(WM_CLOSE);
  EXPECT_EQ(view.log, (std::vector<std::string>{"pass on"}));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(view.final_called);
  EXPECT_FALSE(view.m_hWnd);
}

TEST_F(FrameworkTest, AnObjectGoneBeforeItsWindowLeavesTheDefaults) {
  HWND hwnd;
  {
    CView view;
    hwnd = view.Create(nullptr, RECT{0, 0, 10, 10}, u"gone", WS_POPUP);
  }
  // The inner scope has destroyed the view but not its window. Messages must now get default
  // handling without touching the dead object: the text can still be set, and WM_USER + 2, which a
  // live view answers with 22, gives 0.
  ASSERT_TRUE(IsWindow(hwnd));
  SetWindowText(hwnd, u"still works");
  EXPECT_EQ(GetWindowTextString(hwnd), u"still works");
  EXPECT_EQ(SendMessage(hwnd, WM_USER + 2, 0, 0), 0);
}

// Heap-owned: destroys its window from a handler and deletes itself when
// the window is gone, so the frames of the procedure still running must not
// touch it any more.
class CSelfDeleting : public ATL::CWindowImpl<CSelfDeleting> {
 public:
  // The counter lives outside the object, since a member could not be read once the object has
  // deleted itself.
  explicit CSelfDeleting(int* finals) : finals_(finals) {}
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    static constexpr ATL::MessageMapEntry<CSelfDeleting> kMap[] = {
        ATL::OnMessage(WM_USER, &CSelfDeleting::OnQuitNow),
    };
    return ATL::RunMessageMap(this, kMap, h, m, w, l, r, id);
  }
  LRESULT OnQuitNow(UINT, WPARAM, LPARAM) {
    // The object may already be freed when this call returns, so nothing after it may use a
    // member; the constant 3 needs none.
    DestroyWindow();
    return 3;
  }
  void OnFinalMessage(HWND) override {
    // Counts before the delete, because finals_ is a member too.
    ++*finals_;
    delete this;
  }

 private:
  int* finals_;
};

TEST_F(FrameworkTest, AWindowMayDeleteItsObjectWhileItsProcedureRuns) {
  int finals = 0;
  // Must come from new, as OnFinalMessage calls delete on it. The test does not delete it and must
  // not use w after the send below.
  auto* w = new CSelfDeleting(&finals);
  const HWND hwnd = w->Create(nullptr, RECT{0, 0, 10, 10}, u"self", WS_POPUP);
  ASSERT_TRUE(hwnd);
  // The 3 has to travel back through a procedure whose object is gone, and a count of exactly 1
  // shows that the final call did not repeat.
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 3);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(finals, 1);
}

// One object plays both roles, but the loop registers the filter and the idle handler separately,
// so each has to be removed with its own call.
class CCountingFilter : public WTL::CMessageFilter, public WTL::CIdleHandler {
 public:
  BOOL PreTranslateMessage(MSG* msg) override {
    seen.push_back(msg->message);
    // A nonzero answer stops the message before it is dispatched. It was recorded first, so an
    // eaten message appears in seen but not in the view's log.
    return msg->message == WM_USER + 5;  // eaten
  }
  BOOL OnIdle() override {
    ++idle;
    return 0;
  }
  std::vector<UINT> seen;
  int idle = 0;
};

TEST_F(FrameworkTest, MessageLoopRunsFiltersAndIdleHandlers) {
  CView view;
  view.Create(nullptr, RECT{0, 0, 10, 10}, u"view", WS_POPUP);
  WTL::CMessageLoop loop;
  CCountingFilter filter;
  loop.AddMessageFilter(&filter);
  loop.AddIdleHandler(&filter);
  // A second registration is refused; if it were taken, one idle round would count 2 instead of
  // the 1 expected below.
  EXPECT_FALSE(loop.AddIdleHandler(&filter));
  view.log.clear();
  view.PostMessage(WM_USER + 5);  // eaten by the filter
  view.PostMessage(WM_USER + 2);
  // The quit waits behind the two posted messages, so both are processed before Run returns its
  // code, 4.
  PostQuitMessage(4);
  EXPECT_EQ(loop.Run(), 4);
  // WM_QUIT ends the loop without being shown to the filter.
  EXPECT_EQ(filter.seen, (std::vector<UINT>{WM_USER + 5, WM_USER + 2}));
  EXPECT_EQ(view.log, (std::vector<std::string>{"pass on", "base"}));
  EXPECT_EQ(filter.idle, 0);  // the queue never ran empty
  view.PostMessage(WM_USER + 2);
  // Returns when the queue is drained, after one idle round, instead of waiting for more messages
  // as Run would.
  EXPECT_TRUE(loop.RunUntilIdle());
  EXPECT_EQ(filter.idle, 1);
  // Removed handlers and filters are not called any more.
  loop.RemoveIdleHandler(&filter);
  loop.RemoveMessageFilter(&filter);
  view.PostMessage(WM_USER + 5);
  EXPECT_TRUE(loop.RunUntilIdle());
  EXPECT_EQ(filter.idle, 1);
  // Two messages from Run and one from the first RunUntilIdle make 3; the message posted after the
  // removal adds nothing.
  EXPECT_EQ(filter.seen.size(), 3u);
}

// A dialog that ends itself with the command's id, like an about box.
class CAboutBox : public ATL::CDialogImpl<CAboutBox> {
 public:
  enum { IDD = 100 };
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    static constexpr ATL::MessageMapEntry<CAboutBox> kMap[] = {
        ATL::OnMessage(WM_INITDIALOG, &CAboutBox::OnInitDialog),
        ATL::OnCommand(IDOK, &CAboutBox::OnCloseCmd),
        ATL::OnCommand(IDCANCEL, &CAboutBox::OnCloseCmd),
    };
    return ATL::RunMessageMap(this, kMap, h, m, w, l, r, id);
  }
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM) {
    // Centring at this point means the driver already finds the dialog in its final place.
    CenterWindow(GetParent());
    return 1;
  }
  LRESULT OnCloseCmd(UINT, WPARAM wp, LPARAM) {
    // The low word of wp is the command id. The high word can carry a notification code, so the
    // whole value would not do as a result.
    EndDialog(LOWORD(wp));
    return 0;
  }
};

TEST_F(FrameworkTest, ModalDialogIsDrivenOrCancelled) {
  ATL::DIALOG_TEMPLATE tmpl;
  tmpl.caption = u"About";
  tmpl.cx = 233;
  tmpl.cy = 108;
  ATL::RegisterDialogTemplate(CAboutBox::IDD, tmpl);
  CView owner;
  owner.Create(nullptr, RECT{0, 0, 800, 600}, u"owner", WS_POPUP | WS_VISIBLE);

  // expected is what DoModal returns. The last two cases show that a dialog nobody ends is
  // cancelled with IDCANCEL, so a test with a passive or absent driver finishes instead of
  // hanging.
  struct Case {
    const char* name;
    std::function<void(CModalLoop&)> driver;
    int expected;
  } cases[] = {
      {"OK pressed",
       [](CModalLoop& loop) {
         // Goes through the dialog's key handling: Enter becomes the IDOK command, and OnCloseCmd
         // ends the dialog with that id.
         PressKey(VK_RETURN);
         (void)loop;
       },
       IDOK},
      {"closed", [](CModalLoop& loop) { PostMessage(loop.Window(), WM_CLOSE, 0, 0); }, IDCANCEL},
      {"driver does nothing", [](CModalLoop&) {}, IDCANCEL},
      {"no driver", nullptr, IDCANCEL},
  };
  std::vector<std::string> log;
  // The sink refers to the local log, so it is taken out again at the end, before log goes out of
  // scope.
  SetUiLogSink([&log](const std::string& line) { log.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // A driver can be called several times for one dialog. This keeps the state checks to the
    // first call, before the case's own action has changed anything.
    bool checked = false;
    if (c.driver) {
      // The lambda refers to this round's c and checked, so the next round has to replace it
      // before another dialog runs.
      SetModalDriver([&](CModalLoop& loop) {
        if (!checked) {
          checked = true;
          // What the test sees while the dialog runs.
          EXPECT_EQ(loop.Kind(), ModalKind::kDialog);
          EXPECT_EQ(GetWindowTextString(loop.Window()), u"About");
          EXPECT_FALSE(IsWindowEnabled(owner));
          EXPECT_EQ(GetActiveWindow(), loop.Window());
          RECT r;
          GetWindowRect(loop.Window(), &r);
          // The owner spans 0 to 800 with its centre at 400, so left + right is 2 * 400 and the
          // test need not know the dialog's width in pixels.
          EXPECT_EQ(r.left + r.right, 800);  // centred on the owner
        }
        c.driver(loop);
      });
    } else {
      SetModalDriver(nullptr);
    }
    CAboutBox box;
    EXPECT_EQ(box.DoModal(owner), c.expected);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner.m_hWnd);
    EXPECT_EQ(GetChildWindows(nullptr).size(), 1u);  // the dialog is gone
    if (!c.driver) {
      // Running without a driver must leave one line in the log, which makes a forgotten driver
      // easy to spot.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find("no driver"), std::string::npos);
    }
  }
  SetUiLogSink(nullptr);
}

// A control that answers WM_GETDLGCODE with a given code and counts the
// Enter keys it gets.
class CKeyControl : public ATL::CWindowImpl<CKeyControl> {
 public:
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    static constexpr ATL::MessageMapEntry<CKeyControl> kMap[] = {
        ATL::OnMessage(WM_GETDLGCODE, &CKeyControl::OnGetDlgCode),
        ATL::OnMessage(WM_KEYDOWN, &CKeyControl::OnKeyDown),
    };
    return ATL::RunMessageMap(this, kMap, h, m, w, l, r, id);
  }
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM) { return code; }
  LRESULT OnKeyDown(UINT, WPARAM wp, LPARAM) {
    if (wp == VK_RETURN) ++enters;
    return 0;
  }
  LRESULT code = 0;
  int enters = 0;
};

class CKeyDialog : public ATL::CDialogImpl<CKeyDialog> {
 public:
  enum { IDD = 101 };
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    static constexpr ATL::MessageMapEntry<CKeyDialog> kMap[] = {
        ATL::OnMessage(WM_INITDIALOG, &CKeyDialog::OnInitDialog),
        ATL::OnCommand(IDOK, &CKeyDialog::OnCloseCmd),
        ATL::OnCommand(IDCANCEL, &CKeyDialog::OnCloseCmd),
    };
    return ATL::RunMessageMap(this, kMap, h, m, w, l, r, id);
  }
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM) {
    control.Create(m_hWnd, RECT{0, 0, 50, 20}, nullptr, WS_CHILD | WS_VISIBLE);
    // A nonzero answer to WM_INITDIALOG would let the dialog choose the focus itself, and the
    // Enter key must go to this control.
    control.SetFocus();
    return 0;  // the focus is set already
  }
  LRESULT OnCloseCmd(UINT, WPARAM wp, LPARAM) {
    EndDialog(LOWORD(wp));
    return 0;
  }
  CKeyControl control;
};

TEST_F(FrameworkTest, DialogKeysGoToAControlThatWantsThem) {
  // DLGC_WANTARROWS does not claim Enter, so the dialog turns the key into IDOK and the control
  // counts 0. DLGC_WANTALLKEYS claims it, so the control counts 1 and the dialog stays open.
  struct Case {
    LRESULT code;
    int expected_result;
    int expected_enters;
  } cases[] = {{DLGC_WANTARROWS, IDOK, 0}, {DLGC_WANTALLKEYS, IDCANCEL, 1}};
  for (const Case& c : cases) {
    int presses = 0;
    CKeyDialog dialog;
    // Set before DoModal: the control object exists already, while its window is created only in
    // OnInitDialog.
    dialog.control.code = c.code;
    SetModalDriver([&](CModalLoop& loop) {
      // A second call comes only if Enter did not end the dialog, and it then ends the loop with
      // IDCANCEL.
      if (presses++ == 0) {
        EXPECT_EQ(GetFocus(), dialog.control.m_hWnd);
        PressKey(VK_RETURN);
      } else {
        loop.End(IDCANCEL);
      }
    });
    EXPECT_EQ(dialog.DoModal(nullptr), c.expected_result);
    EXPECT_EQ(dialog.control.enters, c.expected_enters);
  }
}

TEST_F(FrameworkTest, MessageBoxAsksTheDriverAndNestsInADialog) {
  std::vector<std::u16string> boxes;
  // One driver serves both loops. Called for the dialog while boxes is empty, it opens a message
  // box, whose loop calls this lambda again before MessageBox returns. That inner call stores the
  // text and answers IDYES; the next call for the dialog finds boxes filled and ends it with IDOK.
  SetModalDriver([&](CModalLoop& loop) {
    if (loop.Kind() == ModalKind::kMessageBox) {
      boxes.push_back(loop.text);
      loop.End(IDYES);
    } else if (boxes.empty()) {
      EXPECT_EQ(MessageBox(loop.Window(), u"删除术语出错。", u"vorn", MB_YESNO), IDYES);
    } else {
      EndDialog(loop.Window(), IDOK);
    }
  });
  CAboutBox box;
  EXPECT_EQ(box.DoModal(nullptr), IDOK);
  EXPECT_EQ(boxes, (std::vector<std::u16string>{u"删除术语出错。"}));
  // Both nested loops have unwound, so none remains registered.
  EXPECT_EQ(CModalLoop::Innermost(), nullptr);
}

TEST_F(FrameworkTest, QuitInsideAModalLoopReachesTheOuterLoop) {
  SetModalDriver([](CModalLoop&) { PostQuitMessage(9); });
  CAboutBox box;
  // The quit cancels the dialog but must not be swallowed by it: the peek below still finds
  // WM_QUIT with its code, 9, for an outer loop to act on.
  EXPECT_EQ(box.DoModal(nullptr), IDCANCEL);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
}

}  // namespace
}  // namespace vorn
