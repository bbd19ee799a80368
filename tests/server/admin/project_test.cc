// The project dialog and its commands through the modal driver, against a
// thin stand-in for the gateway: which command goes out with which word and
// wait, which result gives which message, what reloads, and the dialogs'
// own rules (the export dialog stays open after a cancelled file choice or
// a failure; a clear without a choice sends nothing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "platform/ui/compositor.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/picture_compare.h"
#include "platform/ui/png_file.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "server/admin/admin_resources.h"
#include "server/admin/project_dialogs.h"
#include "server/admin/project_info_view.h"
#include "tests/server/admin/fake_project_control.h"
#include "tests/server/admin/reference_picture.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {
namespace {

using win::CModalLoop;
using win::HWND;
using win::ModalKind;
using Step = std::function<void(CModalLoop&)>;

constexpr int32_t kGroup = 7;
constexpr int32_t kChineseEnglish = (1 << 16) | 0;

// Widens byte by byte, which is correct for ASCII paths only.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A test is a list of steps, each run by the modal driver when a loop goes idle. Replies come from
// by_command, keyed by command, or from queued, which the tests fill for a single call and expect
// to be used first.
class ProjectDialogTest : public ::testing::Test {
 protected:
  ProjectDialogTest() {
    RegisterAdminResources();
    RegisterAdminDialogs();
    projects.by_command["func_get_mt_list"] = {
        true, 0x2001, 0, CFakeProjectControl::ListPayload({{0, kChineseEnglish, 30, 12, u""}})};
    projects.by_command["func_get_tm_list"] = {
        true, 0x2002, 0, CFakeProjectControl::ListPayload({{0, 9, 5, 6, u""}})};
    // The three rows cover a path with folders, a bare name and an empty path. MountAndUnmount
    // relies on this order too: row 0 can be unmounted, row 2 has nothing to send.
    projects.by_command["func_get_ext_tm_list"] = {
        true, 0x2003, 0,
        CFakeProjectControl::ListPayload({{0, kChineseEnglish, 500, 0, u"C:\\tm\\a.vtm"},
                                          {0, 0, 7, 0, u"b.vtm"},
                                          {0, 0, 0, 0, u""}})};
  }
  // The driver is global, so it is taken away here even when a test set its own and did not reach
  // its reset.
  ~ProjectDialogTest() override { win::SetModalDriver(nullptr); }

  // Runs the dialog; each time a modal loop goes idle the next step runs
  // (the first one inside the project dialog, already loaded); when the
  // steps run out the innermost loop is cancelled.
  void Run(std::vector<Step> steps) {
    size_t next = 0;
    win::SetModalDriver([&](CModalLoop& loop) {
      // The index moves on before the step runs, because a step may open another modal loop and
      // not return until that loop ends. The driver is then called again from inside, and must
      // find the following step and not the same one.
      if (next < steps.size()) {
        steps[next++](loop);
      } else {
        // Each call ends just one loop. With a menu open over the dialog, the first call cancels
        // the menu and the next one the dialog.
        ran_out = true;
        loop.End(loop.CancelResult());
      }
    });
    CProjectInfoView dialog(kGroup, u"项目甲", &projects);
    // Valid only while DoModal runs. Steps are built before the dialog exists, so they have to
    // read this member when they run and not copy it earlier.
    view = &dialog;
    dialog.DoModal(nullptr);
    view = nullptr;
    win::SetModalDriver(nullptr);
  }

  // Takes the column before the row, in the order of CGridCell.
  std::u16string Cell(CProjectList& list, int32_t column, int32_t row) {
    return list.GetCellText(WTL::CGridCell{column, row});
  }
  // Steps for a list's context-menu command.
  Step OpenMenu(CProjectList* const* list) {
    return [list](CModalLoop& loop) {
      EXPECT_EQ(loop.Kind(), ModalKind::kDialog);
      win::PostMessage((*list)->m_hWnd, win::WM_CONTEXTMENU, 0, win::MAKELPARAM(40, 40));
    };
  }
  static Step Choose(win::UINT command) {
    return [command](CModalLoop& loop) {
      ASSERT_EQ(loop.Kind(), ModalKind::kMenu);
      win::ChooseMenuCommand(loop, command);
    };
  }
  // Types the path into the chooser and confirms it. The test for the edit control comes first,
  // since the export and clear dialogs are of the same modal kind and would otherwise be taken for
  // the chooser.
  static Step TypeFile(std::u16string path) {
    return [path](CModalLoop& loop) {
      ASSERT_EQ(loop.Kind(), ModalKind::kDialog);
      ASSERT_TRUE(win::GetDlgItem(loop.Window(), win::kFileNameEditId)) << "not the file chooser";
      win::SetDlgItemText(loop.Window(), win::kFileNameEditId, path.c_str());
      win::SendMessage(loop.Window(), win::WM_COMMAND, win::IDOK, 0);
    };
  }
  // Records text, caption and type before ending the loop with the answer, which becomes the
  // message box's result.
  Step Box(int answer) {
    return [this, answer](CModalLoop& loop) {
      ASSERT_EQ(loop.Kind(), ModalKind::kMessageBox);
      boxes.push_back(loop.text);
      captions.push_back(loop.caption);
      box_types.push_back(loop.type);
      loop.End(answer);
    };
  }
  // Sent, not posted: whatever the button opens runs inside this call, and its loop takes the
  // following steps.
  static Step Press(int id) {
    return [id](CModalLoop& loop) {
      ASSERT_EQ(loop.Kind(), ModalKind::kDialog);
      win::SendMessage(loop.Window(), win::WM_COMMAND, static_cast<win::WPARAM>(id), 0);
    };
  }
  // Clicks the given buttons in order, then confirms. With no ids it confirms the dialog as it
  // opened, which is how the default choice is tested.
  static Step Check(std::vector<int> ids) {
    return [ids](CModalLoop& loop) {
      ASSERT_EQ(loop.Kind(), ModalKind::kDialog);
      for (int id : ids) win::SendDlgItemMessage(loop.Window(), id, win::BM_CLICK, 0, 0);
      win::SendMessage(loop.Window(), win::WM_COMMAND, win::IDOK, 0);
    };
  }
  // Clicks 5 pixels into an entry, counting 16 pixels for each: index 2 gives y = 2 * 16 + 5 = 37.
  // A real click is used so that the list box itself reports the change.
  Step SelectEntry(int index) {
    return [index](CModalLoop& loop) {
      const HWND box = win::GetDlgItem(loop.Window(), IDC_PROJECT_LISTS);
      win::LeftClick(box, win::POINT{10, index * 16 + 5});
    };
  }
  // Uses up one idle turn for an action that does not need the loop.
  static Step Then(std::function<void()> f) {
    return [f](CModalLoop&) { f(); };
  }

  win::CScopedWindowSystem system;
  win::CScopedWindowDrawing drawing;
  CScopedFakeTick tick{1000};
  CFakeProjectControl projects;
  CProjectInfoView* view = nullptr;
  CProjectList* terms = nullptr;
  CProjectList* memories = nullptr;
  CProjectList* external = nullptr;
  std::vector<std::u16string> boxes, captions;
  std::vector<win::UINT> box_types;
  bool ran_out = false;
  CTempFolder folder;
};

TEST_F(ProjectDialogTest, ListsLoadWhenChosenAndShowTheirRows) {
  std::u16string title;
  Run({
      [&](CModalLoop& loop) {
        title = win::GetWindowTextString(loop.Window());
        CProjectList& t = view->m_view.m_terms;
        ASSERT_EQ(t.GetRowCount(), 1);
        EXPECT_EQ(Cell(t, 0, 0), u"中英");
        EXPECT_EQ(Cell(t, 1, 0), u"30");
        EXPECT_EQ(Cell(t, 2, 0), u"12");
        // The first list is loaded by opening the dialog, before anything is chosen.
        EXPECT_EQ(projects.Commands(), std::vector<std::string>{"func_get_mt_list"});
        SelectEntry(1)(loop);
      },
      [&](CModalLoop& loop) {
        EXPECT_EQ(Cell(view->m_view.m_memories, 0, 0), u"英??");  // code 9
        EXPECT_TRUE(win::IsWindowVisible(view->m_view.m_memories.m_hWnd));
        EXPECT_FALSE(win::IsWindowVisible(view->m_view.m_terms.m_hWnd));
        SelectEntry(1)(loop);  // the same entry: nothing is sent
      },
      [&](CModalLoop& loop) {
        // Still two calls, one for each of the first two lists: the repeated click on the same
        // entry added none.
        EXPECT_EQ(projects.calls.size(), 2u);
        SelectEntry(2)(loop);
      },
      [&](CModalLoop& loop) {
        CProjectList& e = view->m_view.m_external;
        ASSERT_EQ(e.GetRowCount(), 3);
        EXPECT_EQ(Cell(e, 1, 0), u"a.vtm");  // after the last backslash
        EXPECT_EQ(Cell(e, 2, 0), u"500");
        EXPECT_EQ(Cell(e, 1, 1), u"b.vtm");  // no backslash: whole
        EXPECT_EQ(Cell(e, 1, 2), u"");
        SelectEntry(0)(loop);  // back again: loads again
      },
  });
  EXPECT_EQ(title, u"项目信息 - 项目甲");
  // The term list appears twice because returning to an entry asks the worker again instead of
  // showing the rows from before.
  EXPECT_EQ(projects.Commands(),
            (std::vector<std::string>{"func_get_mt_list", "func_get_tm_list",
                                      "func_get_ext_tm_list", "func_get_mt_list"}));
  // Released must hold for every call, since a request that is not given back would stay with the
  // gateway after the dialog closes.
  for (const auto& call : projects.calls) {
    EXPECT_EQ(call.project, kGroup);
    EXPECT_EQ(call.timeout_ms, kListWaitMs);
    EXPECT_FALSE(call.has_payload);
    EXPECT_TRUE(call.released);
  }
}

// The mounted-file list shows only the file's name, whether the worker
// kept a path of this machine or one written with backslashes elsewhere.
TEST_F(ProjectDialogTest, MountedFileNamesDropTheirFolders) {
  // The name starts after the last separator of either kind, so the mixed path gives c.vtm. A path
  // that ends in a separator has no name and shows as an empty cell.
  const struct {
    std::u16string path;
    std::u16string shown;
  } cases[] = {
      {u"/srv/vorn/files/甲.vtm", u"甲.vtm"}, {u"/a.vtm", u"a.vtm"}, {u"C:\\tm\\b.vtm", u"b.vtm"},
      {u"//server/share\\c.vtm", u"c.vtm"},   {u"d.vtm", u"d.vtm"},  {u"/srv/vorn/", u""},
  };
  std::vector<TM_INFO_RECORD> rows;
  for (const auto& c : cases) rows.push_back({0, kChineseEnglish, 1, 0, c.path});
  // Replaces the fixture's reply for this command, so that choosing the third entry loads these
  // rows.
  projects.by_command["func_get_ext_tm_list"] = {true, 0x2003, 0,
                                                 CFakeProjectControl::ListPayload(rows)};
  Run({SelectEntry(2), [&](CModalLoop&) {
         CProjectList& e = view->m_view.m_external;
         ASSERT_EQ(e.GetRowCount(), static_cast<int32_t>(std::size(cases)));
         for (size_t i = 0; i < std::size(cases); ++i) {
           EXPECT_EQ(Cell(e, 1, static_cast<int32_t>(i)), cases[i].shown) << "row " << i;
         }
       }});
}

// The about box: the program icon inside the group box shows, and the group
// box draws only its frame and caption over the dialog's face.
TEST_F(ProjectDialogTest, AboutBoxShowsItsIcon) {
  win::CPixelSurface picture;
  win::RECT icon_rect, group_rect, client;
  // Sets a driver of its own, because Run opens the project dialog. The picture and rectangles are
  // taken inside the loop, while the window still exists, and examined after DoModal returns.
  win::SetModalDriver([&](CModalLoop& loop) {
    // Pending paint messages must be handled before the capture, or the picture could lack
    // controls.
    win::PumpUntilIdle();
    picture = win::CaptureWindow(loop.Window());
    client = win::GetClientAreaInWindow(loop.Window());
    // Converts a control's screen rectangle to client coordinates by mapping its corner and
    // keeping its size.
    auto rect_of = [&](win::HWND control) {
      win::RECT r;
      win::GetWindowRect(control, &r);
      win::POINT origin{r.left, r.top};
      win::ScreenToClient(loop.Window(), &origin);
      return win::RECT{origin.x, origin.y, origin.x + r.Width(), origin.y + r.Height()};
    };
    icon_rect = rect_of(win::GetDlgItem(loop.Window(), 128));
    for (win::HWND child : win::GetChildWindows(loop.Window())) {
      if (win::IsGroupBox(child)) group_rect = rect_of(child);
    }
    loop.End(win::IDOK);
  });
  CAboutDlg about;
  about.DoModal(nullptr);
  win::SetModalDriver(nullptr);
  ASSERT_FALSE(picture.Empty());
  // Control rectangles are relative to the client area but the picture covers the whole window, so
  // the client's offset is added to each point.
  auto at = [&](int x, int y) {
    return win::ColorFromPixel(picture.Pixel(client.left + x, client.top + y));
  };
  // The icon's square: the highlight colour inside a raised edge.
  int icon = 0;
  for (int y = icon_rect.top; y < icon_rect.top + 32; ++y) {
    for (int x = icon_rect.left; x < icon_rect.left + 32; ++x) {
      if (at(x, y) == win::GetSysColor(win::COLOR_HIGHLIGHT)) ++icon;
    }
  }
  // The square is 32 pixels wide with a 2-pixel edge on every side: 32 - 2 * 2 = 28, so 784 pixels
  // must have the highlight colour.
  EXPECT_EQ(icon, 28 * 28);
  // Inside the group box, away from every control: the dialog's face.
  EXPECT_EQ(at(icon_rect.right + 4, icon_rect.bottom + 20), win::GetSysColor(win::COLOR_BTNFACE));
  // Confirms that the point sampled above lies inside the group box; otherwise its colour would
  // say nothing about the box.
  EXPECT_LT(icon_rect.right + 4, group_rect.right);
  EXPECT_LT(icon_rect.bottom + 20, group_rect.bottom);
  CheckReference("about_dialog", picture);
}

TEST_F(ProjectDialogTest, UnusableRepliesLeaveTheListEmpty) {
  struct Case {
    CFakeProjectControl::Reply reply;
    bool refuse;
  } cases[] = {
      {{false, 0, 0, ""}, false},              // no reply within the wait
      {{true, 3, 0, ""}, false},               // the worker's error reply
      {{true, 0x2001, 0, "\x05\x01"}, false},  // rows that do not decode
      {{true, 0x2001, 0, ""}, false},          // empty payload
      {{}, true},                              // the worker cannot start
  };
  for (const Case& c : cases) {
    projects.calls.clear();
    projects.refuse = c.refuse;
    // Queued before the dialog opens, because here the reply is meant for the list load itself.
    // The expected zero rows depend on it being used ahead of the fixture's one-row reply.
    projects.queued = {c.reply};
    // Starts at -1 so that a step that never ran cannot pass for an empty list.
    int rows = -1;
    Run({[&](CModalLoop&) { rows = view->m_view.m_terms.GetRowCount(); }});
    EXPECT_EQ(rows, 0);
    if (!c.refuse) {
      ASSERT_EQ(projects.calls.size(), 1u);
      // A reply is taken only if one came, but the request is released in either case.
      EXPECT_EQ(projects.calls[0].taken, c.reply.answered);
      EXPECT_TRUE(projects.calls[0].released);  // also after a time-out
    }
  }
}

TEST_F(ProjectDialogTest, MenusGreyRowCommandsWithoutARow) {
  projects.by_command["func_get_mt_list"] = {true, 0x2001, 0, CFakeProjectControl::ListPayload({})};
  std::vector<std::pair<win::UINT, bool>> seen;
  Run({
      [&](CModalLoop&) {
        win::PostMessage(view->m_view.m_terms.m_hWnd, win::WM_CONTEXTMENU, 0, 0);
      },
      [&](CModalLoop& loop) {
        ASSERT_EQ(loop.Kind(), ModalKind::kMenu);
        // The states are read while the menu's loop is running, since the menu belongs to that
        // loop. Export and clear need a row to work on; import does not, so it stays enabled on an
        // empty list.
        for (win::UINT id : {ID_EXPORT_TERMS, ID_IMPORT_TERMS, ID_CLEAR_TERMS}) {
          seen.push_back(
              {id, (win::GetMenuState(loop.menu, id, win::MF_BYCOMMAND) & win::MF_GRAYED) != 0});
        }
        win::ChooseMenuCommand(loop, ID_EXPORT_TERMS);  // greyed: nothing happens
      },
  });
  EXPECT_EQ(seen, (std::vector<std::pair<win::UINT, bool>>{
                      {ID_EXPORT_TERMS, true}, {ID_IMPORT_TERMS, false}, {ID_CLEAR_TERMS, true}}));
  // The one call is the load on opening, so the greyed command sent nothing.
  EXPECT_EQ(projects.calls.size(), 1u);
}

TEST_F(ProjectDialogTest, ExportWordsAndResults) {
  CProjectList* list = nullptr;
  // Given without an extension; the payload checked below shows that .CSV is added before the path
  // is sent.
  const std::u16string target = U16(folder.Path("out"));
  // The word joins the row's language code with the flags of the chosen buttons. Results 0 and 1
  // both count as success, 2 and 3 have messages of their own, and an error reply and a time-out
  // share the general one.
  struct Case {
    std::vector<int> clicks;  // radio buttons and the check box
    CFakeProjectControl::Reply reply;
    uint32_t word;
    std::u16string message;  // empty: success
    bool reload;
  } cases[] = {
      {{}, {true, 0x2101, 1, ""}, kChineseEnglish | kExportReviewed, u"", false},
      {{1003}, {true, 0x2101, 0, ""}, kChineseEnglish | kExportUnreviewed, u"", false},
      {{1004, IDC_REMOVE_EXPORTED},
       {true, 0x2101, 1, ""},
       kChineseEnglish | kExportAll | kExportRemove,
       u"",
       true},
      {{}, {true, 0x2101, 2, ""}, kChineseEnglish | kExportReviewed, u"建立文件出错。", false},
      {{}, {true, 0x2101, 3, ""}, kChineseEnglish | kExportReviewed, u"保存文件出错。", false},
      {{}, {true, 3, 0, ""}, kChineseEnglish | kExportReviewed, u"导出术语库出错。", false},
      {{}, {false, 0, 0, ""}, kChineseEnglish | kExportReviewed, u"导出术语库出错。", false},
  };
  for (const Case& c : cases) {
    projects.calls.clear();
    boxes.clear();
    list = nullptr;
    // The reply is queued only once the export dialog is open. Queued earlier, it would be used up
    // by the list load when the project dialog opens.
    std::vector<Step> steps = {
        [&](CModalLoop& loop) {
          list = &view->m_view.m_terms;
          OpenMenu (&list)(loop);
        },
        Choose(ID_EXPORT_TERMS),
        Then([&] { projects.queued = {c.reply}; }),
        Check(c.clicks),
        TypeFile(target),
    };
    if (!c.message.empty()) {
      steps.push_back(Box(win::IDOK));
      // After a failure the export dialog goes idle again, so it has to be closed before the
      // project dialog can take the next step.
      steps.push_back(Press(win::IDCANCEL));  // the dialog stayed open
    }
    steps.push_back(Then([] {}));
    Run(steps);
    // Call 0 is the list load and call 1 the export. A third follows only when exported rows were
    // removed, because only then is the list shown out of date.
    ASSERT_GE(projects.calls.size(), 2u);
    const auto& call = projects.calls[1];
    EXPECT_EQ(call.command, "func_export_term_database");
    EXPECT_EQ(static_cast<uint32_t>(call.param), c.word);
    EXPECT_EQ(call.payload, folder.Path("out.CSV"));
    EXPECT_EQ(call.timeout_ms, kExportWaitMs);
    EXPECT_EQ(boxes, c.message.empty() ? std::vector<std::u16string>{}
                                       : std::vector<std::u16string>{c.message});
    EXPECT_EQ(projects.calls.size(), c.reload ? 3u : 2u);
    EXPECT_TRUE(ran_out);
  }
  EXPECT_EQ(captions.back(), u"导出术语库");
  EXPECT_EQ(box_types.back(), win::MB_OK | win::MB_ICONERROR);
}

TEST_F(ProjectDialogTest, ExportDialogStaysOpenWhenTheFileChoiceIsCancelled) {
  CProjectList* list = nullptr;
  bool still_open = false;
  Run({
      [&](CModalLoop& loop) {
        list = &view->m_view.m_memories;
        SelectEntry(1)(loop);
      },
      OpenMenu(&list),
      Choose(ID_EXPORT_TM),
      Press(win::IDOK),
      Press(win::IDCANCEL),  // the file chooser
      [&](CModalLoop& loop) {
        still_open = win::GetWindowTextString(loop.Window()) == u"导出记忆库";
        EXPECT_EQ(win::IsDlgButtonChecked(loop.Window(), 1009), win::BST_CHECKED);
        win::SendMessage(loop.Window(), win::WM_COMMAND, win::IDCANCEL, 0);
      },
  });
  EXPECT_TRUE(still_open);
  EXPECT_EQ(projects.Commands(),
            (std::vector<std::string>{"func_get_mt_list", "func_get_tm_list"}));
}

TEST_F(ProjectDialogTest, ImportResults) {
  // The temporary stream closes at the end of the statement, so in.CSV is on disk before the
  // chooser is given the name "in".
  std::ofstream(folder.Path("in.CSV")) << "x";
  CProjectList* list = nullptr;
  // Results 0 and 1 are both success. The same number can give different texts for the two kinds:
  // 3 names a wrong term base file in one and a wrong memory file in the other.
  struct Case {
    bool terms;
    CFakeProjectControl::Reply reply;
    std::u16string message;
  } cases[] = {
      {true, {true, 0x2102, 1, ""}, u""},
      {true, {true, 0x2102, 0, ""}, u""},
      {true, {true, 0x2102, 2, ""}, u"打开文件出错。"},
      {true, {true, 0x2102, 3, ""}, u"不正确的术语库文件。"},
      {true, {true, 0x2102, 4, ""}, u"无法导入术语文件。"},
      {true, {true, 0x2102, 5, ""}, u"导入术语库出错。"},
      {true, {false, 0, 0, ""}, u"导入术语库出错。"},
      {false, {true, 0x2202, 1, ""}, u""},
      {false, {true, 0x2202, 3, ""}, u"不正确的记忆库文件。"},
      {false, {true, 0x2202, 4, ""}, u"无法导入记忆库。"},
      {false, {true, 3, 0, ""}, u"导入记忆库出错。"},
  };
  for (const Case& c : cases) {
    projects.calls.clear();
    boxes.clear();
    captions.clear();
    std::vector<Step> steps = {[&](CModalLoop& loop) {
      // The casts bring both lists to the common base pointer, which the conditional expression
      // needs.
      list = c.terms ? static_cast<CProjectList*>(&view->m_view.m_terms)
                     : static_cast<CProjectList*>(&view->m_view.m_memories);
      if (!c.terms) SelectEntry(1)(loop);
    }};
    steps.push_back(OpenMenu(&list));
    steps.push_back(Choose(c.terms ? ID_IMPORT_TERMS : ID_IMPORT_TM));
    steps.push_back(Then([&] { projects.queued = {c.reply}; }));
    steps.push_back(TypeFile(U16(folder.Path("in"))));
    if (!c.message.empty()) steps.push_back(Box(win::IDOK));
    Run(steps);
    // Calls made before the import: the term list on opening, and for memories also the load
    // caused by choosing that entry. A successful memory import therefore makes 2 + 1 + 1 = 4
    // calls in all.
    const size_t lists = c.terms ? 1 : 2;
    ASSERT_GE(projects.calls.size(), lists + 1);
    const auto& call = projects.calls[lists];
    EXPECT_EQ(call.command, c.terms ? "func_import_term_database" : "func_import_sentences");
    EXPECT_EQ(call.param, 0);
    EXPECT_EQ(call.payload, folder.Path("in.CSV"));
    EXPECT_EQ(call.timeout_ms, c.terms ? kTermImportWaitMs : kMemoryImportWaitMs);
    // Success reloads the list; a failure shows its message.
    EXPECT_EQ(projects.calls.size(), lists + 1 + (c.message.empty() ? 1 : 0));
    EXPECT_EQ(boxes, c.message.empty() ? std::vector<std::u16string>{}
                                       : std::vector<std::u16string>{c.message});
    if (!c.message.empty()) {
      EXPECT_EQ(captions[0], c.terms ? u"导入术语库" : u"导入记忆库");
    }
  }
}

TEST_F(ProjectDialogTest, ClearAsksAndSendsTheChosenWord) {
  CProjectList* list = nullptr;
  // Unlike export and import, result 0 is a failure here and only 1 is shown as success. A word of
  // 0 marks the cases where no command may go out: no choice made, or the question answered with
  // no.
  struct Case {
    std::vector<int> clicks;
    int answer;  // to the question
    CFakeProjectControl::Reply reply;
    std::u16string question;
    uint32_t word;  // 0: nothing sent
    std::u16string error;
  } cases[] = {
      {{}, 0, {}, u"", 0, u""},  // no choice: nothing asked, nothing sent
      {{1007},
       win::IDYES,
       {true, 0x2103, 1, ""},
       u"确认清除未审核术语?",
       kClearUnreviewed | kChineseEnglish,
       u""},
      {{1006},
       win::IDYES,
       {true, 0x2103, 1, ""},
       u"确认清除已审核术语?",
       kClearReviewed | kChineseEnglish,
       u""},
      {{1008}, win::IDNO, {}, u"确认清除所有术语?", 0, u""},
      {{1008},
       win::IDYES,
       {true, 0x2103, 0, ""},
       u"确认清除所有术语?",
       kClearAll | kChineseEnglish,
       u"删除术语出错。"},
  };
  for (const Case& c : cases) {
    projects.calls.clear();
    // Cases that send nothing leave their reply in the queue. Without this, the next case's list
    // load would take it.
    projects.queued.clear();
    boxes.clear();
    box_types.clear();
    std::vector<Step> steps = {
        [&](CModalLoop& loop) {
          list = &view->m_view.m_terms;
          OpenMenu (&list)(loop);
        },
        Choose(ID_CLEAR_TERMS),
        Then([&] { projects.queued = {c.reply}; }),
        Check(c.clicks),
    };
    // The question comes before the command is sent and the error box after it, so the two steps
    // must be added in this order.
    if (!c.question.empty()) steps.push_back(Box(c.answer));
    if (!c.error.empty()) steps.push_back(Box(win::IDOK));
    Run(steps);
    std::vector<std::u16string> expected_boxes;
    if (!c.question.empty()) expected_boxes.push_back(c.question);
    if (!c.error.empty()) expected_boxes.push_back(c.error);
    EXPECT_EQ(boxes, expected_boxes);
    if (!c.question.empty()) {
      // The second button is the default, so pressing Enter without reading does not clear
      // anything.
      EXPECT_EQ(box_types[0], win::MB_YESNO | win::MB_ICONQUESTION | win::MB_DEFBUTTON2);
    }
    if (c.word == 0) {
      // Only the load on opening.
      EXPECT_EQ(projects.calls.size(), 1u);
      continue;
    }
    ASSERT_GE(projects.calls.size(), 2u);
    EXPECT_EQ(projects.calls[1].command, "func_remove_terms");
    EXPECT_EQ(static_cast<uint32_t>(projects.calls[1].param), c.word);
    EXPECT_FALSE(projects.calls[1].has_payload);
    EXPECT_EQ(projects.calls.size(), c.error.empty() ? 3u : 2u);  // reload on success
  }
}

TEST_F(ProjectDialogTest, MountAndUnmount) {
  std::ofstream(folder.Path("m.VTM")) << "x";
  CProjectList* list = nullptr;
  // Shared first step: fills in the pointer OpenMenu will read, then chooses the mounted files.
  // That makes two list calls, so the command under test is call 2.
  auto to_external = [&](CModalLoop& loop) {
    list = &view->m_view.m_external;
    SelectEntry(2)(loop);
  };
  // Mount: success reloads; failure says so.
  for (uint32_t result : {1u, 0u}) {
    projects.calls.clear();
    boxes.clear();
    std::vector<Step> steps = {to_external, OpenMenu(&list), Choose(ID_ADD_EXT_TM),
                               Then([&, result] {
                                 projects.queued = {{true, 0x2004, result, ""}};
                               }),
                               TypeFile(U16(folder.Path("m")))};
    // A failure adds a message box to the loop sequence, and without this step the driver would
    // cancel the box with its text unrecorded.
    if (result != 1) steps.push_back(Box(win::IDOK));
    Run(steps);
    ASSERT_GE(projects.calls.size(), 3u);
    EXPECT_EQ(projects.calls[2].command, "func_add_ext_tm");
    EXPECT_EQ(projects.calls[2].payload, folder.Path("m.VTM"));
    // Success adds the reload as a fourth call; after a failure the list is left as it was.
    EXPECT_EQ(projects.calls.size(), result == 1 ? 4u : 3u);
    EXPECT_EQ(boxes, result == 1 ? std::vector<std::u16string>{}
                                 : std::vector<std::u16string>{u"无法加载记忆库。"});
  }
  // Unmount sends the row's whole path; a row without a path sends nothing.
  struct Case {
    int32_t row;
    size_t calls;
  } cases[] = {{0, 4}, {2, 2}};  // the two lists, the command, the reload
  for (const Case& c : cases) {
    projects.calls.clear();
    Run({to_external,
         [&](CModalLoop& loop) {
           // Selects the row before the menu opens, because the command works on the current row.
           view->m_view.m_external.SetCurrentCell(WTL::CGridCell{0, c.row}, true, true);
           OpenMenu (&list)(loop);
         },
         Choose(ID_REMOVE_EXT_TM), Then([] {})});
    EXPECT_EQ(projects.calls.size(), c.calls);
    if (c.calls > 2) {
      EXPECT_EQ(projects.calls[2].command, "func_remove_ext_tm");
      // The list shows only a.vtm, yet the payload is the full path, so the command is built from
      // the record and not from the cell text.
      EXPECT_EQ(projects.calls[2].payload, "C:\\tm\\a.vtm");
    }
  }
}

// A reference picture, looked at by a person once (VORN_WRITE_REFERENCES=1
// writes it anew).
TEST_F(ProjectDialogTest, PictureOnTheTermBaseList) {
  // Two rows with different language pairs and counts, so the picture covers more than one line.
  // In the second, (0 << 16) | 2 has 0 as its first language and 2 as its second.
  projects.by_command["func_get_mt_list"] = {
      true, 0x2001, 0,
      CFakeProjectControl::ListPayload(
          {{0, kChineseEnglish, 30, 12, u""}, {0, (0 << 16) | 2, 1200, 0, u""}})};
  win::CPixelSurface picture;
  Run({[&](CModalLoop& loop) {
    // Lets the dialog finish painting, so the comparison does not depend on when the loop first
    // went idle.
    win::PumpUntilIdle();
    picture = win::CaptureWindow(loop.Window());
  }});
  CheckReference("project_dialog", picture);
}

}  // namespace
}  // namespace vorn::test
