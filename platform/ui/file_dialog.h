// The file chooser behind the open and save dialogs: a small modal dialog
// with a path field (kFileNameEditId) and the OK and Cancel buttons. There
// is no folder browsing; the user (or a test's modal driver) types a path
// and presses OK.
//
// On OK: an empty field does nothing; a file name without an extension
// (none after the last '/' or '\') gets ".<default extension>"; with
// OFN_FILEMUSTEXIST a missing file gets a message box and the dialog stays;
// with OFN_OVERWRITEPROMPT an existing file is confirmed with Yes/No, and No
// keeps the dialog open. The chosen path goes into `*path` and the answer is
// true; Cancel answers false and leaves `*path` as it was.
//
// `on_init` runs once the dialog window exists (before it is shown), as the
// platform's initialisation notification would; callers centre it there.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_FILE_DIALOG_H_
#define VORN_PLATFORM_UI_FILE_DIALOG_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace vorn::win {

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// Controls of the chooser.
constexpr int kFileNameEditId = 1152;
constexpr int kFileTypeStaticId = 1089;

// The chooser's own template id.
constexpr int kFileDialogTemplateId = 0x7F00;

struct FILE_DIALOG_PARAMS {
  HWND owner;
  bool save = false;  // the save dialog (else open)
  DWORD flags = 0;
  // Description and pattern pairs, e.g. {"CSV文件(*.csv)", "*.CSV"}.
  std::vector<std::pair<std::u16string, std::u16string>> filter;
  std::u16string default_extension;  // without the dot
  std::u16string title;
  std::function<void(HWND dialog)> on_init;
};

BOOL RunFileDialog(const FILE_DIALOG_PARAMS& params, std::u16string* path);

// Messages the chooser shows (the driver sees them as message boxes).
inline constexpr char16_t kFileMissingText[] = u"文件不存在。";
inline constexpr char16_t kFileReplaceText[] = u"文件已存在。\n要替换它吗？";

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_FILE_DIALOG_H_
