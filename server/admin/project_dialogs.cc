/*
 * Builds the administration dialogs from templates in code and runs their handlers. Two constant
 * tables hold the radio button ids of the term-base and memory variants; registration and handlers
 * both read them, so one class serves two templates. The export dialog turns its buttons into a
 * parameter word and runs the worker command before it closes, while the clear dialog hands a
 * number back to its caller. Both file dialogs go through one helper that differs only in its
 * flags.
 */
#include "server/admin/project_dialogs.h"

#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "platform/utf.h"
#include "server/admin/project_control.h"
#include "server/admin/project_list.h"

namespace vorn {

// A const at namespace scope has internal linkage by default. The extern declarations in the
// included header are what make these two visible to other sources.
const char16_t kAboutCaption[] = u"关于 vornserver";
const char16_t kAboutBanner[] =
    u"vornserver 团队翻译服务器 1.06\n\n版权所有 (C) vorn 开发组\n\n"
    u"https://vorn.example/\n\nsupport@vorn.example";

namespace {

using win::kButtonClass;
using win::kListBoxClass;
using win::kStaticClass;

// Radio buttons and words of each dialog.
struct ExportWords {
  // Control ids, in the order in which the buttons stand in the dialog.
  int reviewed, unreviewed, all;
  const char16_t* caption;
  const char* command;
  // A reply of another type is treated as a failure, whatever its result word says.
  uint32_t reply_type;
  const char16_t* error;
};
// The ids must differ from IDC_REMOVE_EXPORTED (1005), which both export dialogs also contain;
// hence the terms end at 1004 and the memory starts at 1009.
constexpr ExportWords kExportTerms{
    1002, 1003, 1004, u"导出术语库", "func_export_term_database", 0x2101, u"导出术语库出错。"};
constexpr ExportWords kExportMemory{
    1009, 1010, 1011, u"导出记忆库", "func_export_sentences", 0x2201, u"导出记忆库出错。"};

struct ClearWords {
  int reviewed, unreviewed, all;
  const char16_t* caption;
};
constexpr ClearWords kClearTerms{1006, 1007, 1008, u"清除术语"};
constexpr ClearWords kClearMemory{1012, 1013, 1014, u"清除记忆库"};

constexpr win::DWORD kRadio = win::BS_AUTORADIOBUTTON;

// Lays out the dialog shared by export and clear: three radio buttons in a box, with OK and Cancel
// to the right. texts and ids run in parallel, so entry i of one labels entry i of the other.
// Sizes are in dialog units.
ATL::DIALOG_TEMPLATE OptionsTemplate(const char16_t* caption, const char16_t* const texts[3],
                                     const int ids[3], bool with_remove) {
  ATL::DIALOG_TEMPLATE t;
  t.caption = caption;
  t.cx = 200;
  // The check box spans 74 to 84, so it needs the taller 92; without it the group box ends at 67
  // and 78 is enough.
  t.cy = with_remove ? 92 : 78;
  t.font_name = u"宋体";
  // WS_GROUP on the first radio button opens a group that lasts until the next control with
  // WS_GROUP: the check box, or OK when there is none. Within it, checking one auto radio button
  // clears the others, so the three must stay adjacent and the later two must not carry the style.
  t.items = {
      {kButtonClass, u"选项", -1, 7, 7, 128, 60, win::BS_GROUPBOX},
      {kButtonClass, texts[0], ids[0], 15, 20, 112, 10, kRadio | win::WS_GROUP | win::WS_TABSTOP},
      {kButtonClass, texts[1], ids[1], 15, 34, 112, 10, kRadio},
      {kButtonClass, texts[2], ids[2], 15, 48, 112, 10, kRadio},
  };
  if (with_remove) {
    t.items.push_back({kButtonClass, u"导出后删除相应记录", IDC_REMOVE_EXPORTED, 7, 74, 128, 10,
                       win::BS_AUTOCHECKBOX | win::WS_GROUP | win::WS_TABSTOP});
  }
  t.items.push_back({kButtonClass, u"确定", win::IDOK, 143, 7, 50, 14,
                     win::BS_DEFPUSHBUTTON | win::WS_GROUP | win::WS_TABSTOP});
  t.items.push_back({kButtonClass, u"取消", win::IDCANCEL, 143, 24, 50, 14,
                     win::BS_PUSHBUTTON | win::WS_TABSTOP});
  return t;
}

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

}  // namespace

// Fills in the templates under the ids that the dialog classes open. Control ids come from the
// same tables that the handlers read, so a renumbered button needs changing in one place only.
void RegisterAdminDialogs() {
  ATL::DIALOG_TEMPLATE about;
  about.caption = kAboutCaption;
  about.cx = 233;
  about.cy = 108;
  about.font_name = u"宋体";
  about.items = {
      {kStaticClass, u"", 128, 18, 19, 20, 20, win::SS_ICON},
      {kButtonClass, u"", -1, 8, 5, 217, 77, win::BS_GROUPBOX},
      {kStaticClass, kAboutBanner, -1, 48, 18, 168, 63, win::SS_LEFT},
      {kButtonClass, u"OK", win::IDOK, 91, 89, 50, 14,
       win::BS_DEFPUSHBUTTON | win::WS_GROUP | win::WS_TABSTOP},
  };
  ATL::RegisterDialogTemplate(IDD_ABOUTBOX, about);

  ATL::DIALOG_TEMPLATE info;
  info.caption = u"项目信息";
  info.cx = 401;
  info.cy = 236;
  info.font_name = u"宋体";
  info.items = {{kListBoxClass, u"", IDC_PROJECT_LISTS, 5, 6, 77, 224,
                 win::WS_BORDER | win::WS_VSCROLL | win::WS_TABSTOP | win::LBS_NOTIFY |
                     win::LBS_NOINTEGRALHEIGHT}};
  ATL::RegisterDialogTemplate(IDD_PROJECT_INFO, info);

  static const char16_t* const kExportTermTexts[] = {u"导出已审核术语", u"导出未审核术语",
                                                     u"导出所有术语"};
  static const char16_t* const kClearTermTexts[] = {u"清除已审核术语", u"清除未审核术语",
                                                    u"清除所有术语"};
  static const char16_t* const kExportTMTexts[] = {u"导出已审核句子", u"导出未审核句子",
                                                   u"导出所有句子"};
  static const char16_t* const kClearTMTexts[] = {u"清除已审核句子", u"清除未审核句子",
                                                  u"清除所有句子"};
  // Each array must follow the order of its texts: reviewed, unreviewed, all. For the term export
  // this gives 1002, 1003, 1004, so the second text labels 1003, the button OnOK reads as
  // unreviewed. Swapping two entries would make a label act on the wrong records.
  const int export_terms[] = {kExportTerms.reviewed, kExportTerms.unreviewed, kExportTerms.all};
  const int clear_terms[] = {kClearTerms.reviewed, kClearTerms.unreviewed, kClearTerms.all};
  const int export_tm[] = {kExportMemory.reviewed, kExportMemory.unreviewed, kExportMemory.all};
  const int clear_tm[] = {kClearMemory.reviewed, kClearMemory.unreviewed, kClearMemory.all};
  ATL::RegisterDialogTemplate(IDD_EXPORT_TERMS,
                              OptionsTemplate(u"导出术语库", kExportTermTexts, export_terms, true));
  ATL::RegisterDialogTemplate(IDD_CLEAR_TERMS,
                              OptionsTemplate(u"清除术语", kClearTermTexts, clear_terms, false));
  ATL::RegisterDialogTemplate(IDD_EXPORT_TM,
                              OptionsTemplate(u"导出记忆库", kExportTMTexts, export_tm, true));
  ATL::RegisterDialogTemplate(IDD_CLEAR_TM,
                              OptionsTemplate(u"清除记忆库", kClearTMTexts, clear_tm, false));
}

// ---------------------------------------------------------------------------
// About

win::BOOL CAboutDlg::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                          win::LPARAM lp, win::LRESULT& result, win::DWORD map_id) {
  // The box has no Cancel button, but the dialog manager sends IDCANCEL for the Esc key, so that
  // command needs an entry as well.
  static constexpr ATL::MessageMapEntry<CAboutDlg> kMap[] = {
      ATL::OnMessage(win::WM_INITDIALOG, &CAboutDlg::OnInitDialog),
      ATL::OnCommand(win::IDOK, &CAboutDlg::OnCloseCmd),
      ATL::OnCommand(win::IDCANCEL, &CAboutDlg::OnCloseCmd),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CAboutDlg::OnInitDialog(win::UINT, win::WPARAM, win::LPARAM) {
  CenterWindow(GetParent());
  // A nonzero answer to WM_INITDIALOG leaves setting the initial focus to the dialog manager.
  return 1;
}

win::LRESULT CAboutDlg::OnCloseCmd(win::UINT, win::WPARAM wp, win::LPARAM) {
  // The low word of wParam is the command's id, so DoModal returns IDOK or IDCANCEL according to
  // how the box was closed.
  EndDialog(win::LOWORD(wp));
  return 0;
}

// ---------------------------------------------------------------------------
// Export

win::BOOL CExportDlg::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                           win::LPARAM lp, win::LRESULT& result,
                                           win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CExportDlg> kMap[] = {
      ATL::OnMessage(win::WM_INITDIALOG, &CExportDlg::OnInitDialog),
      ATL::OnCommand(win::IDOK, &CExportDlg::OnOK),
      ATL::OnCommand(win::IDCANCEL, &CExportDlg::OnCancel),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CExportDlg::OnInitDialog(win::UINT, win::WPARAM, win::LPARAM) {
  CenterWindow(GetParent());
  const ExportWords& w = terms_ ? kExportTerms : kExportMemory;
  // Starts with reviewed entries selected, which is also what OnOK falls back to when neither
  // other button is checked.
  win::CheckDlgButton(m_hWnd, w.reviewed, win::BST_CHECKED);
  return 1;
}

// Asks for the target file, packs pair and options into one word and waits for the worker.
// Cancelling the file dialog returns to this dialog with its options kept. Each further OK repeats
// the whole sequence, starting with the file.
win::LRESULT CExportDlg::OnOK(win::UINT, win::WPARAM, win::LPARAM) {
  const ExportWords& w = terms_ ? kExportTerms : kExportMemory;
  std::u16string path;
  if (!ShowSaveFileDialog({{u"CSV文件(*.csv)", u"*.CSV"}}, u"CSV", &path, w.caption)) return 0;
  // The pair shares the word with the flags, so it must leave bits 14, 15 and 31 clear. A pair 5
  // with unreviewed and removal checked gives 5 | 0x4000 | 0x80000000 = 0x80004005.
  uint32_t word = static_cast<uint32_t>(row_->LanguagePair);
  if (win::IsDlgButtonChecked(m_hWnd, w.unreviewed)) {
    word |= kExportUnreviewed;
  } else if (win::IsDlgButtonChecked(m_hWnd, w.all)) {
    word |= kExportAll;
  } else {
    word |= kExportReviewed;
  }
  if (win::IsDlgButtonChecked(m_hWnd, IDC_REMOVE_EXPORTED)) word |= kExportRemove;
  const std::string payload = Utf8(path);
  const ProjectCommandResult r =
      RunProjectCommand(list_->projects(), list_->reply_event(), list_->project_id(), w.command,
                        static_cast<int32_t>(word), payload.c_str(), kExportWaitMs);
  if (r.answered && r.type == w.reply_type && (r.result == 0 || r.result == 1)) {
    // Read from the word that was sent and set only on success, so after a failed or cancelled
    // export the caller does not reload.
    removed_ = (word & kExportRemove) != 0;
    EndDialog(win::IDOK);
    return 0;
  }
  // The table's general text covers a time-out, a failed command and unlisted results; codes 2 and
  // 3 replace it only in a reply of the expected type.
  const char16_t* message = w.error;
  if (r.answered && r.type == w.reply_type && r.result == 2) message = u"建立文件出错。";
  if (r.answered && r.type == w.reply_type && r.result == 3) message = u"保存文件出错。";
  win::MessageBox(m_hWnd, message, w.caption, win::MB_OK | win::MB_ICONERROR);
  return 0;
}

win::LRESULT CExportDlg::OnCancel(win::UINT, win::WPARAM, win::LPARAM) {
  EndDialog(win::IDCANCEL);
  return 0;
}

// ---------------------------------------------------------------------------
// Clear

win::BOOL CClearDlg::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                          win::LPARAM lp, win::LRESULT& result, win::DWORD map_id) {
  // Cancel shares the handler of OK. The two differ only in the id passed to EndDialog, so the
  // caller must check for IDOK before it uses choice().
  static constexpr ATL::MessageMapEntry<CClearDlg> kMap[] = {
      ATL::OnMessage(win::WM_INITDIALOG, &CClearDlg::OnInitDialog),
      ATL::OnCommand(win::IDOK, &CClearDlg::OnOK),
      ATL::OnCommand(win::IDCANCEL, &CClearDlg::OnOK),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

// Unlike the export dialog, this one checks no radio button: what gets deleted has to be picked.
// If none is checked at OK, choice_ stays 0 and CProjectList::OnClear stops there.
win::LRESULT CClearDlg::OnInitDialog(win::UINT, win::WPARAM, win::LPARAM) {
  CenterWindow(GetParent());
  return 1;
}

win::LRESULT CClearDlg::OnOK(win::UINT, win::WPARAM wp, win::LPARAM) {
  const ClearWords& w = terms_ ? kClearTerms : kClearMemory;
  // The numbers are those that CProjectList::OnClear switches on, and they do not follow the
  // button order: the first button, reviewed, gives 2 and the second, unreviewed, gives 1.
  if (win::IsDlgButtonChecked(m_hWnd, w.unreviewed)) {
    choice_ = 1;
  } else if (win::IsDlgButtonChecked(m_hWnd, w.reviewed)) {
    choice_ = 2;
  } else if (win::IsDlgButtonChecked(m_hWnd, w.all)) {
    choice_ = 3;
  }
  EndDialog(win::LOWORD(wp));
  return 0;
}

// ---------------------------------------------------------------------------
// File dialogs

namespace {

// Common part of the open and save dialogs. Saving asks before it overwrites an existing file, and
// opening accepts only a file that exists; the read-only check box is hidden in both.
bool ShowFileDialog(bool save, const FileFilter& filter, const char16_t* default_extension,
                    std::u16string* path, const char16_t* title) {
  win::FILE_DIALOG_PARAMS p;
  p.owner = win::GetActiveWindow();
  p.save = save;
  p.flags = save ? (win::OFN_OVERWRITEPROMPT | win::OFN_HIDEREADONLY)
                 : (win::OFN_FILEMUSTEXIST | win::OFN_HIDEREADONLY);
  p.filter = filter;
  p.default_extension = default_extension;
  p.title = title;
  const win::HWND owner = p.owner;
  // Centred on its owner and out of the topmost band.
  p.on_init = [owner](win::HWND dialog) {
    ATL::CWindow(dialog).CenterWindow(owner);
    // Only the stacking order changes: the flags make the call ignore the zero position and size,
    // so the centring done just before is kept, and the dialog is not activated by it.
    win::SetWindowPos(dialog, win::HWND_NOTOPMOST, 0, 0, 0, 0,
                      win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  };
  return win::RunFileDialog(p, path) != 0;
}

}  // namespace

bool ShowOpenFileDialog(const FileFilter& filter, const char16_t* default_extension,
                        std::u16string* path, const char16_t* title) {
  return ShowFileDialog(false, filter, default_extension, path, title);
}

bool ShowSaveFileDialog(const FileFilter& filter, const char16_t* default_extension,
                        std::u16string* path, const char16_t* title) {
  return ShowFileDialog(true, filter, default_extension, path, title);
}

}  // namespace vorn
