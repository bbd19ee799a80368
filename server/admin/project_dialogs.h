// The small dialogs of the administration window: the about box (resource
// 100), the export dialogs of term bases and memories (205, 207), the clear
// dialogs (206, 208), and the open and save file dialogs the commands use.
//
// The export dialog sends its command itself from OK and stays open after
// a failure (with its message box), so the user may try again; it ends
// only on success or Cancel. A clear dialog only collects the choice.
//
// Window thread only; the dialogs run modally over the active window.

#ifndef VORN_SERVER_ADMIN_PROJECT_DIALOGS_H_
#define VORN_SERVER_ADMIN_PROJECT_DIALOGS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/atl_dialog.h"
#include "shared/list_rows.h"

namespace vorn {

class CProjectList;

// Dialog resources.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_PROJECT_INFO = 203;
constexpr int IDD_EXPORT_TERMS = 205;
constexpr int IDD_CLEAR_TERMS = 206;
constexpr int IDD_EXPORT_TM = 207;
constexpr int IDD_CLEAR_TM = 208;
// Controls.
constexpr int IDC_PROJECT_LISTS = 1000;
constexpr int IDC_REMOVE_EXPORTED = 1005;

// Registers the dialog templates above (once per window system).
void RegisterAdminDialogs();

// The product banner of the about box.
extern const char16_t kAboutCaption[];
extern const char16_t kAboutBanner[];

class CAboutDlg : public ATL::CDialogImpl<CAboutDlg> {
 public:
  enum { IDD = IDD_ABOUTBOX };
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

 private:
  win::LRESULT OnInitDialog(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnCloseCmd(win::UINT, win::WPARAM, win::LPARAM);
};

// Export of the selected pair of a term-base (terms true) or memory list.
class CExportDlg : public ATL::CDialogImplBaseT {
 public:
  // `list` gives the project id, the reply event and the worker link;
  // `row` is the selected row, borrowed for the run.
  CExportDlg(bool terms, CProjectList* list, const TM_INFO_RECORD* row)
      : terms_(terms), list_(list), row_(row) {}
  win::INT_PTR DoModal(win::HWND owner = win::GetActiveWindow()) {
    return DoModalWithTemplate(terms_ ? IDD_EXPORT_TERMS : IDD_EXPORT_TM, owner, 0);
  }
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;
  // Exported entries were removed: the list must reload.
  bool removed() const { return removed_; }

 private:
  win::LRESULT OnInitDialog(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnOK(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnCancel(win::UINT, win::WPARAM, win::LPARAM);

  bool terms_;
  CProjectList* list_;
  const TM_INFO_RECORD* row_;
  bool removed_ = false;
};

// Export parameter bits.
constexpr uint32_t kExportUnreviewed = 0x4000;
constexpr uint32_t kExportReviewed = 0x8000;
constexpr uint32_t kExportAll = 0xC000;
constexpr uint32_t kExportRemove = 0x80000000;

// The choice of a clear dialog: 0 none, 1 unreviewed, 2 reviewed, 3 all.
class CClearDlg : public ATL::CDialogImplBaseT {
 public:
  explicit CClearDlg(bool terms) : terms_(terms) {}
  win::INT_PTR DoModal(win::HWND owner = win::GetActiveWindow()) {
    return DoModalWithTemplate(terms_ ? IDD_CLEAR_TERMS : IDD_CLEAR_TM, owner, 0);
  }
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;
  int32_t choice() const { return choice_; }

 private:
  win::LRESULT OnInitDialog(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnOK(win::UINT, win::WPARAM, win::LPARAM);

  bool terms_;
  int32_t choice_ = 0;
};

// Clear parameter bits.
constexpr uint32_t kClearUnreviewed = 0x40000000;
constexpr uint32_t kClearReviewed = 0x80000000;
constexpr uint32_t kClearAll = 0xC0000000;

// A file filter: description and pattern pairs.
using FileFilter = std::vector<std::pair<std::u16string, std::u16string>>;

// The open (file must exist) and save (overwrite prompt) dialogs, owned by
// the active window and centred on it. True with the chosen path in
// `*path`; false on cancel, `*path` untouched.
bool ShowOpenFileDialog(const FileFilter& filter, const char16_t* default_extension,
                        std::u16string* path, const char16_t* title);
bool ShowSaveFileDialog(const FileFilter& filter, const char16_t* default_extension,
                        std::u16string* path, const char16_t* title);

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_PROJECT_DIALOGS_H_
