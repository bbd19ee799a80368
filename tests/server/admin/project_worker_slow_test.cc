// The project dialog against the real tmworker through the real gateway:
// the memory list, an import of a small UTF-16 file through the menu and
// the file chooser, the counts shown after the reload, an export of the
// pair, and the exported file's contents.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "server/admin/admin_resources.h"
#include "server/admin/gateway_project_control.h"
#include "server/admin/project_dialogs.h"
#include "server/admin/project_info_view.h"
#include "server/gateway/project_module_registry.h"
#include "tests/server/gateway/test_project_server.h"

namespace vorn::test {
namespace {

using win::CModalLoop;
using win::ModalKind;
using Step = std::function<void(CModalLoop&)>;

// Starts with the byte order mark FF FE, then writes each UTF-16 unit low byte first: "H" (0x0048)
// becomes 48 00. Callers that want the bare text bytes drop the first two bytes.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Widens byte by byte without decoding UTF-8, so it is right for ASCII paths only.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// DoModal blocks until the dialog ends, so the test's actions are queued as steps beforehand and
// the modal driver runs them. Their order must match the order in which the menus and dialogs come
// up.
TEST(ProjectWorkerTest, ImportShowExportWithTheRealWorker) {
  CTestProjectServer host(VORN_TMWORKER_PATH);
  ASSERT_TRUE(host.temp().WriteFile(
      "in.txt", Utf16File(u"VORN\t\tTM\t1\t2\r\nHello\tWorld\t1\t7\t\r\nBye\tNow\t0\t7\t\r\n")));
  const std::string in = host.temp().Path("in.txt");
  const std::string out = host.temp().Path("out.txt");

  win::CScopedWindowSystem system;
  win::CScopedWindowDrawing drawing;
  RegisterAdminResources();
  RegisterAdminDialogs();
  CGatewayProjectControl projects;
  CProjectInfoView dialog(7, u"项目", &projects);

  std::vector<std::u16string> boxes;
  std::vector<std::u16string> shown;
  int rows_before = -1;
  auto memories = [&]() -> CProjectList& { return dialog.m_view.m_memories; };
  auto file = [](const std::string& path) -> Step {
    // The path is captured by value because the step runs long after this call has returned.
    return [path](CModalLoop& loop) {
      // A failed ASSERT leaves only this step; the driver goes on with the next one.
      ASSERT_TRUE(win::GetDlgItem(loop.Window(), win::kFileNameEditId));
      win::SetDlgItemText(loop.Window(), win::kFileNameEditId, U16(path).c_str());
      win::SendMessage(loop.Window(), win::WM_COMMAND, win::IDOK, 0);
    };
  };
  std::vector<Step> steps = {
      [&](CModalLoop& loop) {
        // A group without a term base: the worker's error reply, an empty list.
        EXPECT_EQ(dialog.m_view.m_terms.GetRowCount(), 0);
        win::LeftClick(win::GetDlgItem(loop.Window(), IDC_PROJECT_LISTS), win::POINT{10, 16 + 5});
      },
      [&](CModalLoop&) {
        rows_before = memories().GetRowCount();
        // Posted rather than sent, so this step returns before the list handles the message; the
        // next step then expects the menu's loop.
        win::PostMessage(memories().m_hWnd, win::WM_CONTEXTMENU, 0, win::MAKELPARAM(30, 30));
      },
      [](CModalLoop& loop) { win::ChooseMenuCommand(loop, ID_IMPORT_TM); },
      file(in),
      [&](CModalLoop&) {
        // Both imported pairs belong to one memory, hence one row. Its cells are kept here and
        // compared after the dialog has closed.
        ASSERT_EQ(memories().GetRowCount(), 1);
        for (int32_t c = 0; c < 3; ++c)
          shown.push_back(memories().GetCellText(WTL::CGridCell{c, 0}));
        win::PostMessage(memories().m_hWnd, win::WM_CONTEXTMENU, 0, win::MAKELPARAM(30, 30));
      },
      [](CModalLoop& loop) { win::ChooseMenuCommand(loop, ID_EXPORT_TM); },
      [](CModalLoop& loop) {
        win::SendDlgItemMessage(loop.Window(), 1011, win::BM_CLICK, 0, 0);  // all sentences
        win::SendMessage(loop.Window(), win::WM_COMMAND, win::IDOK, 0);
      },
      file(out),
  };
  size_t next = 0;
  win::SetModalDriver([&](CModalLoop& loop) {
    // A message box uses up no step: its text is recorded and it is closed at once, so an
    // unexpected one fails the check below instead of shifting the sequence.
    if (loop.Kind() == ModalKind::kMessageBox) {
      boxes.push_back(loop.text);
      loop.End(win::IDOK);
      return;
    }
    if (next < steps.size()) {
      // The index moves on before the step runs, so a modal loop opened inside a step gets the
      // following step, not the same one again.
      steps[next++](loop);
    } else {
      // With the steps used up, each loop still open is cancelled, which lets DoModal return.
      loop.End(loop.CancelResult());
    }
  });
  dialog.DoModal(nullptr);
  // The driver refers to locals of this test, so it is removed before they go.
  win::SetModalDriver(nullptr);

  // A smaller number means that the dialog closed before the script was through.
  EXPECT_EQ(next, steps.size());
  EXPECT_TRUE(boxes.empty()) << std::string(boxes.empty() ? "" : "a message box came up");
  EXPECT_EQ(rows_before, 0);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"英中", u"1", u"1"}));
  std::string written;
  ASSERT_TRUE(ReadFileToString(out, &written));
  // Without the mark, "Hello" is the ten bytes 48 00 65 00 6C 00 6C 00 6F 00, which can be found
  // anywhere in the file.
  const std::string hello = Utf16File(u"Hello").substr(2);
  const std::string bye = Utf16File(u"Bye").substr(2);
  EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(written.find(hello), std::string::npos);
  EXPECT_NE(written.find(bye), std::string::npos);
  EXPECT_TRUE(IsProjectRunning(7));
}

}  // namespace
}  // namespace vorn::test
