// The context-menu commands of the project lists: export, import and clear
// of term bases and memories, mounting and unmounting memory files. Each
// is one synchronous worker command on the list's reply event; the list
// reloads after a command that changed it.

#include "platform/ui/input.h"
#include "platform/ui/modal_loop.h"
#include "platform/utf.h"
#include "server/admin/project_control.h"
#include "server/admin/project_dialogs.h"
#include "server/admin/project_list.h"

namespace vorn {
namespace {

// Both tests matter: a timed-out command leaves type at 0, and a worker that failed the command
// replies with type 3. Neither may have its result word read as a code of this command.
bool IsAnswer(const ProjectCommandResult& r, uint32_t type) { return r.answered && r.type == type; }

void ShowError(const char16_t* text, const char16_t* caption) {
  win::MessageBox(win::GetActiveWindow(), text, caption, win::MB_OK | win::MB_ICONERROR);
}

}  // namespace

// Opens the export dialog for the selected row's language pair; the dialog posts the command
// itself through this list's event and project id. Without a selection, or on the list of mounted
// files, it does nothing. The list reloads only if the export also removed entries, since a plain
// export changes no row.
void CProjectList::OnExport() {
  const TM_INFO_RECORD* row = GetSelectedRow();
  if (!row || m_kind == ProjectListKind::kExternal) return;
  // The row is copied: a reload during the dialog's runs replaces the rows.
  const TM_INFO_RECORD selected = *row;
  CExportDlg dialog(m_kind == ProjectListKind::kTermBase, this, &selected);
  dialog.DoModal(win::GetActiveWindow());
  if (dialog.removed()) Reload(m_nProjectId);
}

// Imports a CSV file into the project's term base or memory. No row needs to be selected, because
// the command carries 0 instead of a language pair. Cancelling the file dialog ends it before
// anything is posted.
void CProjectList::OnImport() {
  if (m_kind == ProjectListKind::kExternal) return;
  const bool terms = m_kind == ProjectListKind::kTermBase;
  const char16_t* caption = terms ? u"导入术语库" : u"导入记忆库";
  std::u16string path;
  if (!ShowOpenFileDialog({{u"CSV文件(*.csv)", u"*.CSV"}}, u"CSV", &path, caption)) return;
  const std::string payload = Utf16ToUtf8(path);
  const uint32_t type = terms ? 0x2102 : 0x2202;
  const ProjectCommandResult r =
      RunProjectCommand(m_pProjects, &m_event, m_nProjectId,
                        terms ? "func_import_term_database" : "func_import_sentences", 0,
                        payload.c_str(), terms ? kTermImportWaitMs : kMemoryImportWaitMs);
  // Here 0 and 1 both count as success, whereas clearing and mounting accept 1 alone.
  if (IsAnswer(r, type) && (r.result == 0 || r.result == 1)) {
    Reload(m_nProjectId);
    return;
  }
  // The general text stays for a command that was not posted, timed out or was failed by the
  // worker, and for a result above 4. Only a reply of the expected type may replace it by its
  // code.
  const char16_t* message = terms ? u"导入术语库出错。" : u"导入记忆库出错。";
  if (IsAnswer(r, type)) {
    if (r.result == 2) message = u"打开文件出错。";
    if (r.result == 3) message = terms ? u"不正确的术语库文件。" : u"不正确的记忆库文件。";
    if (r.result == 4) message = terms ? u"无法导入术语文件。" : u"无法导入记忆库。";
  }
  ShowError(message, caption);
}

// Deletes entries of the selected language pair in two steps: the dialog picks which ones, then a
// question confirms it. Nothing is posted until both are answered.
void CProjectList::OnClear() {
  const TM_INFO_RECORD* row = GetSelectedRow();
  if (!row || m_kind == ProjectListKind::kExternal) return;
  // Taken before the dialog runs, because a reload while it is open would replace the rows and
  // leave the pointer dangling.
  const uint32_t pair = static_cast<uint32_t>(row->LanguagePair);
  const bool terms = m_kind == ProjectListKind::kTermBase;
  const char16_t* caption = terms ? u"清除术语" : u"清除记忆库";
  CClearDlg dialog(terms);
  if (dialog.DoModal(win::GetActiveWindow()) != win::IDOK) return;
  uint32_t word = 0;
  const char16_t* what = nullptr;
  switch (dialog.choice()) {
    case 1:
      word = kClearUnreviewed;
      what = u"未审核";
      break;
    case 2:
      word = kClearReviewed;
      what = u"已审核";
      break;
    case 3:
      word = kClearAll;
      what = u"所有";
      break;
    // Choice 0 means OK was pressed with no radio button checked; the command ends without a
    // message.
    default:
      return;
  }
  const std::u16string question =
      std::u16string(u"确认清除") + what + (terms ? u"术语?" : u"句子?");
  // No is the default button, so pressing Enter by reflex deletes nothing.
  if (win::MessageBox(win::GetActiveWindow(), question.c_str(), caption,
                      win::MB_YESNO | win::MB_ICONQUESTION | win::MB_DEFBUTTON2) != win::IDYES) {
    return;
  }
  const uint32_t type = terms ? 0x2103 : 0x2203;
  // The choice sits in the top two bits and the pair below them, so a pair must leave bits 30 and
  // 31 clear. Reviewed entries of a pair 5 give 0x80000000 | 5 = 0x80000005; the cast makes that
  // negative but keeps the bits.
  const ProjectCommandResult r = RunProjectCommand(
      m_pProjects, &m_event, m_nProjectId, terms ? "func_remove_terms" : "func_remove_sentences",
      static_cast<int32_t>(word | pair), nullptr, kClearWaitMs);
  if (IsAnswer(r, type) && r.result == 1) {
    Reload(m_nProjectId);
    return;
  }
  ShowError(terms ? u"删除术语出错。" : u"删除句子出错。", caption);
}

// Mounts a memory file on the project; it applies to the list of external memories alone. The
// worker gets the path as UTF-8 and opens the file itself, so this side only picks it.
void CProjectList::OnMount() {
  if (m_kind != ProjectListKind::kExternal) return;
  std::u16string path;
  if (!ShowOpenFileDialog({{u"记忆库文件(*.vtm)", u"*.VTM"}}, u"VTM", &path, u"加载记忆库")) {
    return;
  }
  const std::string payload = Utf16ToUtf8(path);
  const ProjectCommandResult r = RunProjectCommand(
      m_pProjects, &m_event, m_nProjectId, "func_add_ext_tm", 0, payload.c_str(), kMountWaitMs);
  if (IsAnswer(r, 0x2004) && r.result == 1) {
    Reload(m_nProjectId);
    return;
  }
  ShowError(u"无法加载记忆库。", u"加载记忆库");
}

// The row's name tells the worker which file to unmount, so a row without one is ignored.
void CProjectList::OnUnmount() {
  const TM_INFO_RECORD* row = GetSelectedRow();
  if (!row || m_kind != ProjectListKind::kExternal || row->Name.empty()) return;
  const std::string payload = Utf16ToUtf8(row->Name);
  const ProjectCommandResult r = RunProjectCommand(
      m_pProjects, &m_event, m_nProjectId, "func_remove_ext_tm", 0, payload.c_str(), kMountWaitMs);
  // A failure shows nothing and leaves the list as it was.
  if (IsAnswer(r, 0x2005) && r.result == 1) Reload(m_nProjectId);
}

}  // namespace vorn
