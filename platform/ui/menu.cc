/*
 * Keeps menus as records in sys.menus, keyed by handle value, and links sub-menus by handle, so a
 * link can outlive its target and is looked up on use. The item functions share FindItem, which
 * works by position or by command. Resources are stored as MenuTemplate trees: Snapshot copies a
 * live menu into one and Build makes new menus from it, so each load yields separate handles.
 * TrackPopupMenu runs a modal loop, and ChooseMenuCommand ends that loop with the command it
 * returns.
 */
#include "platform/ui/menu.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED;

MenuRecord* FindMenu(HMENU menu) {
  CWindowSystem& sys = Sys();
  auto it = sys.menus.find(menu.value);
  return it == sys.menus.end() ? nullptr : &it->second;
}

HMENU NewMenu(bool popup) {
  CWindowSystem& sys = Sys();
  const uintptr_t id = sys.next_menu++;
  // Indexing creates the record. Handle values count upward, so a destroyed menu's value is not
  // handed out again here.
  sys.menus[id].popup = popup;
  return HMENU(id);
}

// The item by command (searched through sub-menus too) or by position.
MenuItem* FindItem(HMENU menu, UINT item, UINT by) {
  MenuRecord* rec = FindMenu(menu);
  if (!rec) return nullptr;
  // A position refers to this menu alone; sub-menus are not entered.
  if (by & MF_BYPOSITION) {
    return item < rec->items.size() ? &rec->items[item] : nullptr;
  }
  // Depth first in item order, and the first match wins when ids repeat. An item that opens a
  // sub-menu is entered but does not match by id itself.
  for (MenuItem& i : rec->items) {
    if (i.flags & MF_POPUP) {
      if (MenuItem* inner = FindItem(i.submenu, item, by)) return inner;
    } else if (!(i.flags & MF_SEPARATOR) && i.id == item) {
      return &i;
    }
  }
  return nullptr;
}

std::shared_ptr<const MenuTemplate> Snapshot(HMENU menu) {
  MenuRecord* rec = FindMenu(menu);
  if (!rec) return nullptr;
  auto out = std::make_shared<MenuTemplate>();
  out->popup = rec->popup;
  for (const MenuItem& i : rec->items) {
    MenuTemplate::Item t{i.flags, i.id, i.text, nullptr};
    // A sub-menu that no longer exists gives a null template, which Build turns into an item with
    // an empty handle.
    if (i.flags & MF_POPUP) t.sub = Snapshot(i.submenu);
    out->items.push_back(std::move(t));
  }
  return out;
}

HMENU Build(const MenuTemplate& tmpl) {
  const HMENU menu = NewMenu(tmpl.popup);
  for (const MenuTemplate::Item& t : tmpl.items) {
    MenuItem item{t.flags, t.id, t.text, HMENU()};
    if ((t.flags & MF_POPUP) && t.sub) item.submenu = Build(*t.sub);
    // Looked up again for each item because the nested Build adds records to sys.menus; no record
    // pointer is held across that.
    FindMenu(menu)->items.push_back(std::move(item));
  }
  return menu;
}

}  // namespace

HMENU CreatePopupMenu() { return NewMenu(true); }
HMENU CreateMenu() { return NewMenu(false); }

BOOL DestroyMenu(HMENU menu) {
  MenuRecord* rec = FindMenu(menu);
  if (!rec) return 0;
  // Copied because the erase below destroys the record. Erasing before the recursion also means a
  // menu reached a second time is no longer found, which ends the descent.
  const std::vector<MenuItem> items = rec->items;
  Sys().menus.erase(menu.value);
  for (const MenuItem& i : items) {
    if (i.flags & MF_POPUP) DestroyMenu(i.submenu);
  }
  return 1;
}

BOOL IsMenu(HMENU menu) { return FindMenu(menu) ? 1 : 0; }

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char16_t* text) {
  MenuRecord* rec = FindMenu(menu);
  if (!rec) return 0;
  MenuItem item;
  item.flags = flags;
  if (flags & MF_POPUP) {
    item.submenu = HMENU(id);
    // An unknown sub-menu handle fails the call before anything has been added.
    if (!FindMenu(item.submenu)) return 0;
  } else {
    item.id = id;
  }
  if (text && !(flags & MF_SEPARATOR)) item.text = text;
  FindMenu(menu)->items.push_back(std::move(item));
  return 1;
}

int GetMenuItemCount(HMENU menu) {
  MenuRecord* rec = FindMenu(menu);
  // -1 tells a missing menu from an empty one, which gives 0.
  return rec ? static_cast<int>(rec->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int pos) {
  MenuItem* item = pos >= 0 ? FindItem(menu, static_cast<UINT>(pos), MF_BYPOSITION) : nullptr;
  if (!item || (item->flags & MF_POPUP)) return kMenuFailed;
  return static_cast<UINT>(item->id);
}

HMENU GetSubMenu(HMENU menu, int pos) {
  MenuItem* item = pos >= 0 ? FindItem(menu, static_cast<UINT>(pos), MF_BYPOSITION) : nullptr;
  return item && (item->flags & MF_POPUP) ? item->submenu : HMENU();
}

UINT GetMenuState(HMENU menu, UINT item, UINT by) {
  MenuItem* i = FindItem(menu, item, by);
  return i ? (i->flags & (kStateBits | MF_POPUP | MF_SEPARATOR)) : kMenuFailed;
}

std::u16string GetMenuText(HMENU menu, UINT item, UINT by) {
  MenuItem* i = FindItem(menu, item, by);
  return i ? i->text : std::u16string();
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  // flags mixes lookup and state bits, so just the lookup bit is passed on.
  MenuItem* i = FindItem(menu, item, flags & MF_BYPOSITION);
  if (!i) return kMenuFailed;
  const UINT before = i->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together, so flags with neither of them enables the item. An item at
  // 0x0009 (greyed and checked) enabled this way becomes 0x0008, and the call returns 0x0001.
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return before;
}

UINT CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuItem* i = FindItem(menu, item, flags & MF_BYPOSITION);
  if (!i) return kMenuFailed;
  const UINT before = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return before;
}

// Takes the menu over: the caller's handle and its sub-menus are gone afterwards. An unknown menu
// leaves an earlier resource under the same id in place.
void RegisterMenuResource(int id, HMENU menu) {
  CWindowSystem& sys = Sys();
  if (std::shared_ptr<const MenuTemplate> tmpl = Snapshot(menu)) {
    sys.menu_resources[id] = std::move(tmpl);
  }
  DestroyMenu(menu);
}

HMENU LoadMenu(HINSTANCE /*instance*/, int id) {
  CWindowSystem& sys = Sys();
  auto it = sys.menu_resources.find(id);
  return it == sys.menu_resources.end() ? HMENU() : Build(*it->second);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int /*reserved*/, HWND owner,
                    const RECT* /*not_used*/) {
  if (!FindMenu(menu) || !IsWindow(owner)) return 0;
  SendMessage(owner, WM_INITMENUPOPUP, ToWParam(menu), 0);
  // The handler usually fills the menu in at this point, but it may also have destroyed the menu
  // or the owner.
  if (!FindMenu(menu) || !IsWindow(owner)) return 0;
  CModalLoop loop(ModalKind::kMenu, owner);
  loop.menu = menu;
  loop.point = POINT{x, y};
  const int chosen = loop.Run();
  if (flags & TPM_RETURNCMD) return chosen;
  // The owner may have gone while the loop ran. Posting lets this function return before the
  // command is handled.
  if (chosen != 0 && IsWindow(owner))
    PostMessage(owner, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
  return chosen != 0 ? 1 : 0;
}

void ChooseMenuCommand(CModalLoop& loop, UINT id) {
  MenuItem* item = FindItem(loop.menu, id, MF_BYCOMMAND);
  if (!item || (item->flags & (MF_GRAYED | MF_DISABLED))) {
    loop.End(0);
    return;
  }
  // Since 0 means dismissed, an item whose command id is 0 cannot be told from no choice.
  loop.End(static_cast<int>(id));
}

}  // namespace vorn::win
