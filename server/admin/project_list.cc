/*
 * Fills a grid with the records that a project's worker sends back and offers a context menu whose
 * entries depend on the list's kind. Reload picks a command word and the reply type expected for
 * it, runs the command synchronously, decodes the payload and replaces the rows. The grid then
 * asks the data source for its text cell by cell, so nothing is formatted in advance. The kind
 * given at construction decides the columns, the command, the cell contents and the menu alike,
 * and these choices have to stay in step.
 */
#include "server/admin/project_list.h"

#include "platform/files.h"
#include "platform/ui/menu.h"
#include "server/admin/admin_resources.h"
#include "server/admin/list_grid.h"
#include "server/admin/project_control.h"
#include "shared/binary_io.h"

namespace vorn {
namespace {

using WTL::kAlignCenter;
using WTL::kAlignLeft;
using WTL::kAlignRight;

std::vector<WTL::FieldColumn> Columns(ProjectListKind kind) {
  if (kind == ProjectListKind::kExternal) {
    return {{u"语言", 50, 0, kAlignCenter},
            {u"文件名称", 300, 0, kAlignLeft},
            {u"记录数", 80, 0, kAlignRight}};
  }
  return {{u"语言", 50, 0, kAlignCenter},
          {u"已审核", 80, 0, kAlignRight},
          {u"未审核", 80, 0, kAlignRight}};
}

struct ListCommand {
  const char* word;
  uint32_t reply_type;
};

// The reply type is paired with the word so that Reload can reject an answer of another type. The
// external kind leaves the switch and takes the final return.
ListCommand ListCommandOf(ProjectListKind kind) {
  switch (kind) {
    case ProjectListKind::kTermBase:
      return {"func_get_mt_list", 0x2001};
    case ProjectListKind::kMemory:
      return {"func_get_tm_list", 0x2002};
    case ProjectListKind::kExternal:
      break;
  }
  return {"func_get_ext_tm_list", 0x2003};
}

}  // namespace

const char16_t* GetLanguageShortName(uint32_t code) {
  static const char16_t* const kNames[] = {u"英", u"中", u"日", u"西", u"法", u"俄", u"韩", u"德"};
  // The code is unsigned, so one upper bound is enough to keep the index inside the table.
  return code < 8 ? kNames[code] : u"??";
}

std::u16string MountedFileName(const std::u16string& path) {
  const char16_t separators[] = {kPathSeparator, u'\\', 0};
  const size_t last = path.find_last_of(separators);
  // Both "D:\tm\a.tmx" and "a.tmx" give "a.tmx"; a path that ends in a separator gives an empty
  // name.
  return last == std::u16string::npos ? path : path.substr(last + 1);
}

const char16_t* CProjectList::CDataSource::GetVirtualCellText(int32_t row,
                                                              WTL::CRawDataFieldDef* def,
                                                              std::u16string& buffer) {
  // The row is not range-checked here, so it must lie below the row count last given to the grid.
  const TM_INFO_RECORD& r = m_rows[static_cast<size_t>(row)];
  const uint32_t pair = static_cast<uint32_t>(r.LanguagePair);
  switch (def->m_nField) {
    case 1:
      // The high 16 bits hold the first language and the low 16 bits the second: 0x00010002 shows
      // as "中日". The text is built in the caller's buffer, and the returned pointer is good only
      // until that buffer changes.
      buffer = GetLanguageShortName(pair >> 16);
      buffer += GetLanguageShortName(pair & 0xFFFF);
      return buffer.c_str();
    case 2:
      if (kind_ != ProjectListKind::kExternal) {
        buffer = DecimalText(r.CountA);
        return buffer.c_str();
      }
      if (r.Name.empty()) return nullptr;
      buffer = MountedFileName(r.Name);
      return buffer.c_str();
    case 3:
      // Mounted files keep their record count in CountA, which the other two kinds already show in
      // the column before.
      buffer = DecimalText(kind_ == ProjectListKind::kExternal ? r.CountA : r.CountB);
      return buffer.c_str();
    default:
      return nullptr;
  }
}

CProjectList::CProjectList(ProjectListKind kind, CProjectControl* projects)
    : m_kind(kind), m_data(kind), m_fields(Columns(kind)), m_pProjects(projects) {}

win::BOOL CProjectList::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                             win::LPARAM lp, win::LRESULT& result,
                                             win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CProjectList> kMap[] = {
      ATL::OnMessage(win::WM_CREATE, &CProjectList::OnCreate),
      ATL::OnMessage(win::WM_CONTEXTMENU, &CProjectList::OnContextMenu),
      ATL::ChainMap<CProjectList, WTL::CRawDataGridCtrlImpl<CProjectList>>(),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CProjectList::OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
  InitListGrid(this);
  SetDataSource(&m_data, &m_fields);
  return 0;
}

void CProjectList::Reload(int32_t project_id) {
  std::vector<TM_INFO_RECORD> rows;
  const ListCommand command = ListCommandOf(m_kind);
  const ProjectCommandResult r =
      RunProjectCommand(m_pProjects, &m_event, project_id, command.word, 0, nullptr, kListWaitMs);
  if (r.answered && r.type == command.reply_type && !r.payload.empty()) {
    BinaryReader reader(std::string_view(r.payload));
    // Decoding can fail after some rows were read; clearing them avoids showing a partial list as
    // if it were complete.
    if (!ReadTMInfoList(&reader, &rows)) rows.clear();
  }
  // The id and the rows are replaced together even when the command failed, so rows of the
  // previous project never remain under the new id.
  m_nProjectId = project_id;
  m_data.m_rows = std::move(rows);
  SetRowCount(m_data.GetRowCount());
  Invalidate(1);
}

const TM_INFO_RECORD* CProjectList::GetSelectedRow() const {
  // The pointer refers to an element of m_rows and is stale after the next Reload; copy what is
  // needed before running a command that reloads.
  return static_cast<const TM_INFO_RECORD*>(m_data.GetRow(m_ptCurrent.row));
}

win::LRESULT CProjectList::OnContextMenu(win::UINT, win::WPARAM, win::LPARAM lp) {
  const win::HMENU menu = win::LoadMenu(win::HINSTANCE(), kListMenuId);
  if (!menu) return 0;
  int position = kListMenuTermBase;
  std::vector<win::UINT> row_commands = {ID_EXPORT_TERMS, ID_CLEAR_TERMS};
  if (m_kind == ProjectListKind::kMemory) {
    position = kListMenuMemory;
    row_commands = {ID_EXPORT_TM, ID_CLEAR_TM};
  } else if (m_kind == ProjectListKind::kExternal) {
    position = kListMenuExternalTM;
    row_commands = {ID_REMOVE_EXT_TM};
  }
  const win::HMENU popup = win::GetSubMenu(menu, position);
  // Without a current row, only the commands listed in row_commands are greyed; importing and
  // mounting stay available, so an empty list can still be filled.
  if (!GetSelectedRow()) {
    for (win::UINT id : row_commands) {
      win::EnableMenuItem(popup, id, win::MF_BYCOMMAND | win::MF_GRAYED);
    }
  }
  // TPM_RETURNCMD makes the call wait and answer the chosen id instead of posting WM_COMMAND. A
  // dismissed menu answers 0, which falls to the default case. The popup belongs to the loaded
  // menu, so that is destroyed only after tracking ends.
  const win::UINT command = static_cast<win::UINT>(win::TrackPopupMenu(
      popup, win::TPM_RETURNCMD, win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp), 0, m_hWnd, nullptr));
  win::DestroyMenu(menu);
  switch (command) {
    case ID_EXPORT_TERMS:
    case ID_EXPORT_TM:
      OnExport();
      break;
    case ID_IMPORT_TERMS:
    case ID_IMPORT_TM:
      OnImport();
      break;
    case ID_CLEAR_TERMS:
    case ID_CLEAR_TM:
      OnClear();
      break;
    case ID_ADD_EXT_TM:
      OnMount();
      break;
    case ID_REMOVE_EXT_TM:
      OnUnmount();
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace vorn
