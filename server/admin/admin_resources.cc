/*
 * Builds two menus in memory and hands each to the window layer under its id.
 * RegisterAdminResources turns short item tables into pop-ups with MakePopup, hangs them on a menu
 * with AddPopup and registers the finished menu last, when its pop-ups are complete.
 */
#include "server/admin/admin_resources.h"

#include "platform/ui/menu.h"

namespace vorn {
namespace {

struct MenuItem {
  win::UINT id;  // 0: separator
  const char16_t* text;
  bool greyed;
};

win::HMENU MakePopup(std::initializer_list<MenuItem> items) {
  const win::HMENU popup = win::CreatePopupMenu();
  for (const MenuItem& item : items) {
    // Id 0 marks a separator, so no command may use it.
    if (item.id == 0) {
      win::AppendMenu(popup, win::MF_SEPARATOR, 0, nullptr);
    } else {
      win::AppendMenu(popup, win::MF_STRING | (item.greyed ? win::MF_GRAYED : 0), item.id,
                      item.text);
    }
  }
  return popup;
}

void AddPopup(win::HMENU bar, const char16_t* text, win::HMENU popup) {
  // With MF_POPUP the id argument carries the pop-up's handle instead of a command id.
  win::AppendMenu(bar, win::MF_POPUP, popup.value, text);
}

}  // namespace

void RegisterAdminResources() {
  const win::HMENU tray = win::CreateMenu();
  AddPopup(tray, u"Tray",
           MakePopup({{ID_SERVER_INFO, u"服务器信息", true},
                      {ID_APP_ABOUT_TRAY, u"关于...", false},
                      {0, nullptr, false},
                      {ID_APP_EXIT_TRAY, u"退出", false}}));
  win::RegisterMenuResource(kTrayMenuId, tray);

  // AppendMenu adds at the end, so the order of these four calls yields positions 0 to 3 and must
  // stay in step with kListMenu*.
  const win::HMENU lists = win::CreateMenu();
  AddPopup(
      lists, u"引用记忆库",
      MakePopup({{ID_ADD_EXT_TM, u"加载记忆库", false}, {ID_REMOVE_EXT_TM, u"卸载记忆库", false}}));
  AddPopup(lists, u"项目术语库",
           MakePopup({{ID_EXPORT_TERMS, u"导出术语库", false},
                      {ID_IMPORT_TERMS, u"导入术语库", false},
                      {0, nullptr, false},
                      {ID_CLEAR_TERMS, u"清除术语", false}}));
  AddPopup(lists, u"项目记忆库",
           MakePopup({{ID_EXPORT_TM, u"导出记忆库", false},
                      {ID_IMPORT_TM, u"导入记忆库", false},
                      {0, nullptr, false},
                      {ID_CLEAR_TM, u"清除句子", false}}));
  AddPopup(lists, u"项目信息", MakePopup({{ID_PAUSE_PROJECT, u"暂停项目", false}}));
  win::RegisterMenuResource(kListMenuId, lists);
}

}  // namespace vorn
