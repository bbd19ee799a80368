/*
 * Runs a small modal dialog that asks for a file path and checks it before accepting.
 * RunFileDialog registers the template, runs CFileChooser and copies the path out on IDOK. The
 * class routes its messages through a map: OnInitDialog fills the texts, OnOK completes and tests
 * the path, and a refused path returns to the edit field with the dialog still open.
 */
#include "platform/ui/file_dialog.h"

#include "platform/files.h"
#include "platform/ui/atl_dialog.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/utf.h"

namespace vorn::win {
namespace {

class CFileChooser : public ATL::CDialogImpl<CFileChooser> {
 public:
  enum { IDD = kFileDialogTemplateId };

  CFileChooser(const FILE_DIALOG_PARAMS& params) : params_(params) {}

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                            DWORD map_id) override {
    static constexpr ATL::MessageMapEntry<CFileChooser> kMap[] = {
        ATL::OnMessage(WM_INITDIALOG, &CFileChooser::OnInitDialog),
        ATL::OnCommand(IDOK, &CFileChooser::OnOK),
        ATL::OnCommand(IDCANCEL, &CFileChooser::OnCancel),
    };
    return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
  }

  // Set just before EndDialog(IDOK), so it stays empty after a cancel.
  std::u16string chosen;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM) {
    SetWindowText(params_.title.c_str());
    std::u16string types;
    for (const auto& f : params_.filter) {
      if (!types.empty()) types += u"; ";
      types += f.first;
    }
    SetDlgItemText(m_hWnd, kFileTypeStaticId, types.c_str());
    // Called after the title and type line are set, so the callback finds both in place and can
    // change them.
    if (params_.on_init) params_.on_init(m_hWnd);
    return 1;
  }

  LRESULT OnOK(UINT, WPARAM, LPARAM) {
    std::u16string path = GetDlgItemTextString(m_hWnd, kFileNameEditId);
    if (path.empty()) return 0;
    // A dot counts when it follows the last slash and has text behind it. In "/a.b/list" the dot
    // at 2 lies before the slash at 4, so the default extension is added; "list." gets it too,
    // without a second dot.
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.rfind(u'.');
    const bool has_extension = dot != std::u16string::npos &&
                               (slash == std::u16string::npos || dot > slash) &&
                               dot + 1 < path.size();
    if (!has_extension && !params_.default_extension.empty()) {
      if (path.back() != u'.') path += u'.';
      path += params_.default_extension;
    }
    // Tested after the extension is added, so both checks below concern the name that will be
    // returned.
    const bool exists = FileExists(Utf16ToUtf8(path));
    if ((params_.flags & OFN_FILEMUSTEXIST) && !exists) {
      MessageBox(m_hWnd, kFileMissingText, params_.title.c_str(), MB_OK | MB_ICONWARNING);
      BackToTheField();
      return 0;
    }
    if ((params_.flags & OFN_OVERWRITEPROMPT) && exists &&
        MessageBox(m_hWnd, kFileReplaceText, params_.title.c_str(), MB_YESNO | MB_ICONWARNING) !=
            IDYES) {
      BackToTheField();
      return 0;
    }
    chosen = path;
    EndDialog(IDOK);
    return 0;
  }

  // After a refusal the user types again: the field gets the focus back.
  void BackToTheField() {
    // The message box ran in between, so the dialog window is checked again before its field gets
    // the focus.
    if (IsWindow()) ::vorn::win::SetFocus(GetDlgItem(kFileNameEditId));
  }

  LRESULT OnCancel(UINT, WPARAM, LPARAM) {
    EndDialog(IDCANCEL);
    return 0;
  }

  // A reference, not a copy: the parameters must outlive the chooser, as they do during
  // RunFileDialog.
  const FILE_DIALOG_PARAMS& params_;
};

void RegisterChooserTemplate(bool save) {
  ATL::DIALOG_TEMPLATE t;
  t.cx = 260;
  t.cy = 62;
  t.font_name = u"宋体";
  t.items = {
      {kStaticClass, u"文件名:", -1, 7, 9, 40, 10, SS_LEFT},
      {kEditClass, u"", kFileNameEditId, 50, 7, 203, 12,
       WS_BORDER | WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL},
      {kStaticClass, u"", kFileTypeStaticId, 7, 25, 246, 10, SS_LEFT},
      {kButtonClass, save ? u"保存" : u"打开", IDOK, 146, 41, 50, 14,
       BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
      {kButtonClass, u"取消", IDCANCEL, 203, 41, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
  };
  ATL::RegisterDialogTemplate(kFileDialogTemplateId, t);
}

}  // namespace

BOOL RunFileDialog(const FILE_DIALOG_PARAMS& params, std::u16string* path) {
  // Open and save share one template id and differ in the OK button's text, so the template is
  // registered anew before each run.
  RegisterChooserTemplate(params.save);
  CFileChooser chooser(params);
  if (chooser.DoModal(params.owner) != IDOK) return 0;
  *path = chooser.chosen;
  return 1;
}

}  // namespace vorn::win
