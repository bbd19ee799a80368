// The three lists of the project dialog: the project's term bases
// (CProjectTermList), its translation memories (CProjectTMList) and the
// memory files mounted into it read-only (CExternalTMList). Each is a grid
// panel over TM_INFO_RECORD rows that one synchronous worker command fills
// (Reload), and each has a context menu with its commands (export, import,
// clear; mount, unmount), which run as synchronous commands on the list's
// reply event and reload the list when they changed something.
//
// The rows: term bases and memories show the pair, the reviewed and the
// unreviewed count; mounted files the pair, the file name (the part after
// the last backslash) and the number of records.
//
// Window thread only; every command blocks it for up to its time-out.

#ifndef VORN_SERVER_ADMIN_PROJECT_LIST_H_
#define VORN_SERVER_ADMIN_PROJECT_LIST_H_

#include <cstdint>
#include <string>

#include "platform/sync.h"
#include "server/admin/grid/grid_window.h"
#include "server/admin/grid/raw_data_source.h"
#include "server/admin/list_grid.h"
#include "server/admin/sub_panel.h"
#include "shared/list_rows.h"

namespace vorn {

class CProjectControl;

enum class ProjectListKind { kTermBase, kMemory, kExternal };

// "英", "中", "日", "西", "法", "俄", "韩", "德" for codes 0 to 7; "??" else.
const char16_t* GetLanguageShortName(uint32_t code);

// The file name part of a mounted file's path, as the list shows it: what
// follows the last separator of this platform, or the last backslash for a
// path that was written on a system that separates with it.
std::u16string MountedFileName(const std::u16string& path);

// Waits of the commands, milliseconds.
constexpr uint32_t kListWaitMs = 20000;
constexpr uint32_t kExportWaitMs = 30000;
constexpr uint32_t kTermImportWaitMs = 120000;
constexpr uint32_t kMemoryImportWaitMs = 600000;
constexpr uint32_t kClearWaitMs = 20000;
constexpr uint32_t kMountWaitMs = 20000;

class CProjectList : public WTL::CRawDataGridCtrlImpl<CProjectList>,
                     public CSubPanelImpl<CProjectList> {
 public:
  class CDataSource : public CListRowSource<CDataSource, TM_INFO_RECORD> {
   public:
    explicit CDataSource(ProjectListKind kind) : kind_(kind) {}
    const char16_t* GetVirtualCellText(int32_t row, WTL::CRawDataFieldDef* def,
                                       std::u16string& buffer);

   private:
    ProjectListKind kind_;
  };

  CProjectList(ProjectListKind kind, CProjectControl* projects);

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

  // Loads the rows from the group's worker; an unanswered, failed or
  // undecodable reply leaves the list empty.
  void Reload(int32_t project_id);
  // The row at the current row, null when there is none.
  const TM_INFO_RECORD* GetSelectedRow() const;

  ProjectListKind kind() const { return m_kind; }
  int32_t project_id() const { return m_nProjectId; }
  CProjectControl* projects() const { return m_pProjects; }
  CManualResetEvent* reply_event() { return &m_event; }

  // The context menu's commands (project_commands.cc).
  void OnExport();
  void OnImport();
  void OnClear();
  void OnMount();
  void OnUnmount();

 private:
  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnContextMenu(win::UINT, win::WPARAM, win::LPARAM);

  ProjectListKind m_kind;
  CDataSource m_data;
  WTL::CFieldTable m_fields;
  CManualResetEvent m_event;
  int32_t m_nProjectId = 0;
  CProjectControl* m_pProjects;
};

class CProjectTermList : public CProjectList {
 public:
  explicit CProjectTermList(CProjectControl* projects)
      : CProjectList(ProjectListKind::kTermBase, projects) {}
};
class CProjectTMList : public CProjectList {
 public:
  explicit CProjectTMList(CProjectControl* projects)
      : CProjectList(ProjectListKind::kMemory, projects) {}
};
class CExternalTMList : public CProjectList {
 public:
  explicit CExternalTMList(CProjectControl* projects)
      : CProjectList(ProjectListKind::kExternal, projects) {}
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_PROJECT_LIST_H_
