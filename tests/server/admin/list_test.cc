// The user, group and member lists over a real system.dbf: loading and the
// change stamps, the cell texts, sorting, colours, the group list's
// callbacks and its pause menu, and reference pictures of the main view's
// user list and of the group panel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "platform/ui/compositor.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/picture_compare.h"
#include "platform/ui/png_file.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "server/admin/admin_resources.h"
#include "server/admin/group_view.h"
#include "server/admin/list_grid.h"
#include "server/admin/project_control.h"
#include "server/admin/project_dialogs.h"
#include "server/admin/user_list_view.h"
#include "server/admin/vornserver_view.h"
#include "server/store/user_store.h"
#include "tests/platform/ui/canvas.h"
#include "tests/server/admin/fake_project_control.h"
#include "tests/server/admin/reference_picture.h"
#include "tests/server/store/store_fixture.h"
#include "tests/support/font_set_environment.h"

namespace vorn::test {
namespace {

using win::HWND;
using win::RECT;

// 2024/03/05 09:07:02 as the store packs it.
constexpr PackedTime kLogin = (14u << 26) | (3u << 22) | (5u << 17) | (9u << 12) | (7u << 6) | 2u;
// The year field counts from 2010, so 16 here is 2026 and 14 in kLogin is 2024. Month, day, hour,
// minute and second follow at bits 22, 17, 12, 6 and 0. With the low 17 bits clear the time is
// midnight.
constexpr PackedTime kCreated = (16u << 26) | (12u << 22) | (1u << 17);  // 2026/12/01 00:00:00

using CFakeProjects = CFakeProjectControl;

// The frame is only a host for the lists, so all its messages get the default handling.
win::LRESULT FrameProc(HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProc(h, m, w, l);
}

// Fixture that joins a user store on the test database, a visible frame window to hold the lists,
// and a tick that moves only when a test advances it.
class ListTest : public SystemDatabaseTest {
 protected:
  // The base SetUp must run first, because the store keeps working on the database behind db_. The
  // resources are registered before a list is created, and the frame comes last.
  void SetUp() override {
    SystemDatabaseTest::SetUp();
    store = std::make_unique<CUserStore>(db_.get());
    ASSERT_TRUE(store->Initialize());
    RegisterAdminResources();
    win::WNDCLASSEX wc;
    wc.lpfnWndProc = FrameProc;
    wc.hbrBackground = win::ColorIndexBrush(win::COLOR_BTNFACE);
    wc.lpszClassName = u"ListTestFrame";
    win::RegisterClassEx(wc);
    frame = win::CreateWindowEx(0, u"ListTestFrame", u"frame", win::WS_POPUP | win::WS_VISIBLE, 10,
                                10, 760, 420, HWND());
  }
  // The modal driver goes first, since it may hold references to locals of a test that has ended.
  // The frame takes its child windows with it while the store still exists, and the store is
  // released before the base class tears down the database.
  void TearDown() override {
    win::SetModalDriver(nullptr);
    if (win::IsWindow(frame)) win::DestroyWindow(frame);
    store.reset();
    SystemDatabaseTest::TearDown();
  }

  // Adds an account through the store and returns its id; the store answers 0 on failure. Only the
  // name goes in with the record. Note, login and disabling are separate store calls, made only
  // for arguments that differ from their defaults.
  int32_t AddUser(const std::u16string& name, const std::u16string& note = u"",
                  PackedTime login = 0, uint32_t address = 0, bool disabled = false) {
    // Moves the time on, so that this change gets a stamp different from the one a list remembers.
    // Without it RefreshIfChanged would see an equal stamp and keep its old rows.
    tick.Advance(10);
    USER_INFO_RECORD record;
    record.name = name;
    const int32_t id = store->AddUser(record);
    EXPECT_NE(id, 0);
    if (!note.empty()) store->SetUserNote(id, note);
    if (login) store->SetLoginInfo(id, login, address);
    if (disabled) store->SetUserEnabled(id, false);
    return id;
  }
  // The same pattern as AddUser, with a fixed creation date so that the date column and the
  // reference pictures are the same on each run.
  int32_t AddGroup(const std::u16string& name, int32_t type = kGroupTypeProject,
                   const std::u16string& note = u"") {
    tick.Advance(10);
    GROUP_INFO_RECORD group;
    group.name = name;
    group.note = note;
    group.group_type = type;
    group.dt_create = kCreated;
    const int32_t id = store->AddGroup(group);
    EXPECT_NE(id, 0);
    return id;
  }

  // Takes the column before the row, in the order of CGridCell. Some case tables below list the
  // row first, so their calls swap the two.
  static std::u16string Text(WTL::CVirtualGridCtrlBase& grid, int32_t column, int32_t row) {
    return grid.GetCellText(WTL::CGridCell{column, row});
  }
  // Clicks the header item with this title.
  static void ClickHeader(WTL::CVirtualGridCtrlBase& grid, const std::u16string& title) {
    // The loop has no upper bound of its own. It ends at the matching title, or at the assertion
    // when GetItem gives null past the last item. That assertion leaves only this helper; the
    // calling test goes on.
    for (int32_t i = 0;; ++i) {
      WTL::CGridHeaderItem* item = grid.GetHeader().m_items.GetItem(i);
      ASSERT_NE(item, nullptr) << "no header " << std::string(title.begin(), title.end());
      if (item->GetTitle() == title) {
        grid.OnHeaderClick(item);
        return;
      }
    }
  }
  static const win::DWORD kPanelStyle =
      win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN;

  // These members are built before SetUp runs and destroyed after TearDown, so the window system
  // and the drawing are there for the whole life of the frame.
  win::CScopedWindowSystem system;
  win::CScopedWindowDrawing drawing;
  CScopedFakeTick tick{1000};
  std::unique_ptr<CUserStore> store;
  HWND frame;
};

TEST_F(ListTest, UserListShowsTheStoresAccounts) {
  // The first octet is in the lowest byte: 0x0201000A holds 0A, 00, 01, 02 from the low end, which
  // the list must show as 10.0.1.2.
  const int32_t wang = AddUser(u"王小明", u"组长备注", kLogin, 0x0201000A);
  const int32_t off = AddUser(u"off", u"", 0, 0, true);
  const int32_t group = AddGroup(u"项目甲");
  store->SetMembership(group, wang, kRoleLeader);

  CUserListView list;
  ASSERT_TRUE(
      list.Create(frame, RECT{0, 0, 740, 300}, nullptr, kPanelStyle, win::WS_EX_CLIENTEDGE));
  // Creating the window loads nothing; the rows come with Reload.
  EXPECT_EQ(list.GetRowCount(), 0);
  list.Reload(store.get());
  ASSERT_EQ(list.GetRowCount(), 3);  // admin, 王小明, off

  // Expected texts by zero-based row and column, while column 0 shows the row number counted from
  // 1. The expected ID of 王小明 is built as a single digit from the id the store gave, which works
  // for ids up to 9. An account that never logged in has empty login and IP cells.
  struct Cell {
    int32_t row, column;
    std::u16string text;
  } cells[] = {
      {0, 0, u"1"},
      {0, 1, u"1"},
      {0, 2, u"admin"},
      {0, 3, u"admin"},
      {0, 6, u"正常"},
      {1, 0, u"2"},
      {1, 1, std::u16string(u"") + char16_t(u'0' + wang)},
      {1, 2, u"王小明"},
      {1, 3, u"项目甲"},
      {1, 4, u"2024/03/05 09:07:02"},
      {1, 5, u"10.0.1.2"},
      {1, 7, u"组长备注"},
      {2, 4, u""},
      {2, 5, u""},
      {2, 6, u"禁用"},
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(Text(list, c.column, c.row), c.text) << c.row << "," << c.column;
  }
  EXPECT_EQ(list.GetUserRow(2)->id, off);
  // Row 3 is one past the end of the three rows. Indexes outside the list, on either side, give
  // null.
  EXPECT_EQ(list.GetUserRow(3), nullptr);
  EXPECT_EQ(list.GetUserRow(-1), nullptr);
}

// Needs no store, because the columns are set up when the windows are created. The position of a
// title here is the column index that the other tests pass to Text.
TEST_F(ListTest, ColumnsOfTheThreeLists) {
  CUserListView users;
  CGroupView groups;
  const RECT rect{0, 0, 740, 300};
  ASSERT_TRUE(users.Create(frame, rect, nullptr, kPanelStyle));
  ASSERT_TRUE(groups.Create(frame, rect, nullptr, kPanelStyle));
  struct Case {
    WTL::CVirtualGridCtrlBase* grid;
    std::vector<std::u16string> titles;
    std::vector<int32_t> widths;  // as defined; the fit to the window scales them
    std::vector<int32_t> min_widths;
  } cases[] = {
      {&users,
       {u"序号", u"ID", u"用户名称", u"用户组", u"最近登录", u"IP", u"状态", u"备注"},
       {50, 50, 150, 200, 120, 100, 50, 100},
       {50, 50, 50, 0, 50, 0, 50, 0}},
      {&groups.m_members,
       {u"序号", u"ID", u"用户名称", u"用户角色", u"最近登录", u"IP", u"状态", u"备注"},
       {50, 50, 150, 80, 120, 100, 50, 100},
       {50, 50, 50, 0, 50, 0, 50, 0}},
      {&groups.m_groups,
       {u"序号", u"ID", u"群组名称", u"状态", u"创建日期", u"备注"},
       {50, 50, 200, 50, 120, 200},
       {50, 50, 50, 50, 50, 0}},
  };
  for (const Case& c : cases) {
    // Must be an assertion: the loop below indexes the expected vectors by the grid's own column
    // count and would read past their end if the grid had more columns.
    ASSERT_EQ(c.grid->GetColumnCount(), static_cast<int32_t>(c.titles.size()));
    for (int32_t i = 0; i < c.grid->GetColumnCount(); ++i) {
      EXPECT_EQ(c.grid->GetHeader().m_items.GetItem(i)->GetTitle(), c.titles[i]);
      EXPECT_EQ(c.grid->GetColumn(i)->m_nMinWidth, c.min_widths[i]) << i;
      EXPECT_EQ(c.grid->GetColumn(i)->GetFieldDef()->m_nWidth, c.widths[i]) << i;
    }
  }
}

TEST_F(ListTest, ReloadOnlyWhenTheStampChanged) {
  CUserListView list;
  ASSERT_TRUE(list.Create(frame, RECT{0, 0, 740, 300}, nullptr, kPanelStyle));
  list.Reload(store.get());
  ASSERT_EQ(list.GetRowCount(), 1);

  // The same stamp: the rows stay as loaded, even if the list was emptied.
  list.SetRowCount(0);
  // The emptied list serves as a marker. A reload would bring back the one administrator row, so a
  // count of 0 shows that the equal stamp stopped it.
  list.RefreshIfChanged(store.get());
  EXPECT_EQ(list.GetRowCount(), 0);

  AddUser(u"new");  // moves the tick
  list.RefreshIfChanged(store.get());
  EXPECT_EQ(list.GetRowCount(), 2);
  // The list must keep the stamp of the data it has just loaded, or the next refresh would load
  // the same rows again.
  EXPECT_EQ(list.users_stamp(), store->users_tick());
}

TEST_F(ListTest, SortTable) {
  // Rows given in an order that no key keeps.
  auto row = [](int32_t id, std::u16string name, PackedTime login, uint32_t address, int32_t state,
                std::u16string note, int32_t role) {
    CSimpleUserInfo r;
    r.id = id;
    r.name = std::move(name);
    r.last_login_time = login;
    r.last_login_address = address;
    r.state = state;
    r.note = std::move(note);
    r.role = role;
    return r;
  };
  const uint32_t ip_10_0_0_2 = 0x0200000A;
  const uint32_t ip_192_168_1_1 = 0x0101A8C0;
  // Each key has at least one tie in these rows, so the id rule is tested too. By login, 5 and 9
  // share 300, then comes 2 with 100 and 1 with 0, giving 5, 9, 2, 1. By role, 2 and 9 share 1,
  // then comes 1 with 2 and 5 with 3.
  const std::vector<CSimpleUserInfo> rows = {
      row(5, u"bob", 300, ip_192_168_1_1, 0, u"b", 3),
      row(2, u"amy", 100, ip_10_0_0_2, kAccountDisabled, u"a", 1),
      row(9, u"amy", 300, 0, 0, u"b", 1),
      row(1, u"zed", 0, ip_10_0_0_2, kAccountDisabled, u"", 2),
  };
  // Key 0 means that the column does not sort. The role title has a key only in the member list,
  // so it appears twice, with 7 for members and 0 otherwise. The IP key puts larger stored values
  // first, and account 9 with address 0 comes last.
  struct Case {
    std::u16string title;
    bool members;
    int32_t key;
    std::vector<int32_t> ids;
  } cases[] = {
      {u"ID", false, 1, {1, 2, 5, 9}},
      {u"用户名称", false, 2, {2, 9, 5, 1}},  // ties by id
      {u"最近登录", false, 3, {5, 9, 2, 1}},  // newest first, then id
      // Stored value: 10.0.0.2 (0x0200000A) above 192.168.1.1 (0x0101A8C0).
      {u"IP", false, 4, {1, 2, 5, 9}},
      {u"状态", false, 5, {5, 9, 1, 2}},
      {u"备注", false, 6, {1, 2, 5, 9}},
      {u"用户角色", true, 7, {2, 9, 1, 5}},
      {u"用户角色", false, 0, {}},
      {u"序号", false, 0, {}},
      {u"用户组", false, 0, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(UserSortKey(c.title, c.members), c.key);
    if (c.key == 0) continue;
    // Sorts a fresh copy for each key, so that the order left by the previous key cannot settle a
    // tie.
    std::vector<CSimpleUserInfo> sorted = rows;
    SortUserRows(&sorted, c.key);
    std::vector<int32_t> ids;
    for (const CSimpleUserInfo& r : sorted) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.key;
  }
}

TEST_F(ListTest, HeaderClicksSortOnceAndKeepTheKeyAcrossReloads) {
  AddUser(u"zed");
  AddUser(u"amy");
  CUserListView list;
  ASSERT_TRUE(list.Create(frame, RECT{0, 0, 740, 300}, nullptr, kPanelStyle));
  list.Reload(store.get());

  // These two columns have no sort key, so the clicks must leave both the key and the store order
  // as they were.
  ClickHeader(list, u"用户组");
  ClickHeader(list, u"序号");
  EXPECT_EQ(list.sort_key(), 0);
  EXPECT_EQ(Text(list, 2, 0), u"admin");

  ClickHeader(list, u"用户名称");
  EXPECT_EQ(list.sort_key(), 2);
  EXPECT_EQ(Text(list, 2, 0), u"admin");
  EXPECT_EQ(Text(list, 2, 1), u"amy");
  EXPECT_EQ(Text(list, 0, 1), u"2");  // the number is the row, not the account

  // Ids follow the order of adding, so zed, added before amy, moves back to row 1.
  ClickHeader(list, u"ID");
  EXPECT_EQ(Text(list, 2, 1), u"zed");
  // After a reload the rows are in store order; the same key sorts nothing.
  list.Reload(store.get());
  ClickHeader(list, u"ID");
  EXPECT_EQ(list.sort_key(), 1);
  EXPECT_EQ(Text(list, 2, 1), u"zed");
}

TEST_F(ListTest, CapsTheUserListAtTenThousandRows) {
  // Straight into the rows the store copies: the cap is the list's.
  for (int i = 0; i < 12000; ++i) {
    USER_INFO_RECORD record;
    const std::string n = "u" + std::to_string(i);
    record.name.assign(n.begin(), n.end());
    // Calls the store directly and not through the helper, so the tick stays still during the loop
    // and moves once after it.
    ASSERT_NE(store->AddUser(record), 0);
  }
  tick.Advance(10);
  CUserListView list;
  ASSERT_TRUE(list.Create(frame, RECT{0, 0, 740, 300}, nullptr, kPanelStyle));
  list.Reload(store.get());
  EXPECT_EQ(list.GetRowCount(), kUserListRowCap);
  EXPECT_EQ(Text(list, 2, 0), u"admin");
  // The administrator takes row 0, so account u0 is at row 1 and u followed by i is at row i + 1.
  // With 10000 rows the last index is 9999, which holds u9998; the accounts after it are dropped.
  EXPECT_EQ(Text(list, 2, kUserListRowCap - 1), u"u9998");
}

// Fixture with a group panel over three groups. alpha has a leader and a disabled reviewer, beta
// has no members, and plain is not a project group. The notes are chosen so that sorting by them
// gives another order than sorting by name.
class GroupPanelTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    alpha = AddGroup(u"alpha", kGroupTypeProject, u"a-note");
    beta = AddGroup(u"beta", kGroupTypeProject, u"z-note");
    plain = AddGroup(u"plain", 0, u"m-note");
    const int32_t ann = AddUser(u"ann");
    const int32_t ben = AddUser(u"ben", u"", 0, 0, true);
    store->SetMembership(alpha, ann, kRoleLeader);
    store->SetMembership(alpha, ben, kRoleReviewer);
    store->SetMembership(plain, ann, 1);
    view = std::make_unique<CGroupView>(&projects);
    // Set before the panel is created and loaded, so that the announcement of the first current
    // group is caught as well. The callback records the id and fills the member pane, which is how
    // the two lists are joined in this fixture.
    view->m_groups.SetGroupSelected([this](int32_t id, int32_t type) {
      selected.push_back(id);
      view->m_members.LoadGroup(store.get(), id, type);
    });
    ASSERT_TRUE(
        view->Create(frame, RECT{0, 0, 740, 400}, nullptr, kPanelStyle, win::WS_EX_CLIENTEDGE));
    view->Reload(store.get());
    win::PumpUntilIdle();
  }
  CGroupListView& groups() { return view->m_groups; }
  CGroupMemberView& members() { return view->m_members; }
  // Reads the names as the grid shows them, from top to bottom, so a comparison checks the
  // displayed order and not the store's.
  std::vector<std::u16string> GroupNames() {
    std::vector<std::u16string> out;
    for (int32_t r = 0; r < groups().GetRowCount(); ++r) out.push_back(Text(groups(), 2, r));
    return out;
  }

  // Declared before view, which holds a pointer to it, and therefore destroyed after it.
  CFakeProjects projects;
  int32_t alpha = 0, beta = 0, plain = 0;
  std::unique_ptr<CGroupView> view;
  std::vector<int32_t> selected;
};

TEST_F(GroupPanelTest, GroupsAndTheMembersOfTheCurrentOne) {
  ASSERT_EQ(groups().GetRowCount(), 3);  // the administrators' group is left out
  EXPECT_EQ(GroupNames(), (std::vector<std::u16string>{u"alpha", u"beta", u"plain"}));
  EXPECT_EQ(Text(groups(), 3, 0), u"正常");
  EXPECT_EQ(Text(groups(), 4, 0), u"2026/12/01 00:00:00");
  EXPECT_EQ(Text(groups(), 5, 0), u"a-note");
  EXPECT_EQ(selected.back(), alpha);

  ASSERT_EQ(members().GetRowCount(), 2);
  EXPECT_EQ(Text(members(), 2, 0), u"ann");
  EXPECT_EQ(Text(members(), 3, 0), u"项目组长");
  EXPECT_EQ(Text(members(), 3, 1), u"审核");
  EXPECT_EQ(Text(members(), 6, 1), u"禁用");

  // Moving the current row announces the group; a group that is not a
  // project group has no role names.
  groups().SetCurrentCell(WTL::CGridCell{0, 2}, true, true);
  EXPECT_EQ(selected.back(), plain);
  ASSERT_EQ(members().GetRowCount(), 1);
  EXPECT_EQ(Text(members(), 3, 0), u"");

  // Nothing is reloaded between this line and the check: the state text is asked from the project
  // control when the cell text is fetched.
  projects.running.insert(beta);
  EXPECT_EQ(Text(groups(), 3, 1), u"已启动");
}

TEST_F(GroupPanelTest, GroupSortTable) {
  projects.running = {alpha};
  // The clicks act on one and the same list, so each case starts from the order the case before it
  // left. By note, z-note, m-note and a-note give beta, plain, alpha.
  struct Case {
    std::u16string title;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"群组名称", {u"alpha", u"beta", u"plain"}},
      {u"备注", {u"beta", u"plain", u"alpha"}},  // descending
      {u"状态", {u"beta", u"plain", u"alpha"}},  // running last
      {u"ID", {u"alpha", u"beta", u"plain"}},
  };
  for (const Case& c : cases) {
    ClickHeader(groups(), c.title);
    EXPECT_EQ(GroupNames(), c.names) << std::string(c.title.begin(), c.title.end());
    // The member pane follows the group now at the current row.
    EXPECT_EQ(selected.back(), groups().GetGroupRow(0)->id);
  }
}

TEST_F(GroupPanelTest, DoubleClickOpensTheProjectDialog) {
  RegisterAdminDialogs();
  std::vector<std::u16string> titles;
  // The driver takes the user's place in the modal loop. It notes the dialog's title and ends the
  // loop as Cancel would, so the click that opened the dialog can return.
  win::SetModalDriver([&](win::CModalLoop& loop) {
    titles.push_back(win::GetWindowTextString(loop.Window()));
    loop.End(win::IDCANCEL);
  });
  const RECT cell = groups().GetCellRect(WTL::CGridCell{2, 1});
  const win::POINT p{cell.left + 5, cell.top + 3};
  // Two clicks at one point with times 100 apart make the double click. The later pair starts at
  // 3000, too far away to combine with this one.
  win::LeftClick(groups().m_hWnd, p, 2000);
  win::LeftClick(groups().m_hWnd, p, 2100);
  win::PumpUntilIdle();
  EXPECT_EQ(titles, std::vector<std::u16string>{u"项目信息 - beta"});
  // The dialog loaded the term bases of that group.
  ASSERT_EQ(projects.calls.size(), 1u);
  EXPECT_EQ(projects.calls[0].project, beta);

  // Below the last row nothing opens.
  const RECT below = groups().GetCellRect(WTL::CGridCell{2, 2});
  // Row 2 is the last row, so 30 pixels under its bottom edge is empty list area.
  const win::POINT q{below.left + 5, below.bottom + 30};
  win::LeftClick(groups().m_hWnd, q, 3000);
  win::LeftClick(groups().m_hWnd, q, 3100);
  win::PumpUntilIdle();
  EXPECT_EQ(titles.size(), 1u);
}

TEST_F(GroupPanelTest, PauseItemGreyedOrActing) {
  // The item acts only for a project that is running and not busy. In the other two cases it is
  // greyed and nothing may be stopped.
  struct Case {
    bool running, busy;
    bool greyed;
    std::vector<int32_t> stopped;
  } cases[] = {
      {false, false, true, {}},
      {true, true, true, {}},
      {true, false, false, {alpha}},
  };
  for (const Case& c : cases) {
    // All cases share one panel and one fake, so what the last case left must be cleared first.
    projects.running.clear();
    projects.busy.clear();
    projects.stopped.clear();
    if (c.running) projects.running.insert(alpha);
    if (c.busy) projects.busy.insert(alpha);
    bool was_greyed = false;
    win::SetModalDriver([&](win::CModalLoop& loop) {
      ASSERT_EQ(loop.Kind(), win::ModalKind::kMenu);
      // The state is read inside the driver because the menu is there only while its loop runs.
      was_greyed =
          (win::GetMenuState(loop.menu, ID_PAUSE_PROJECT, win::MF_BYCOMMAND) & win::MF_GRAYED) != 0;
      // Chosen even when greyed, so the empty stopped list in those cases shows that a greyed item
      // does nothing.
      win::ChooseMenuCommand(loop, ID_PAUSE_PROJECT);
    });
    groups().SetCurrentCell(WTL::CGridCell{0, 0}, true, true);
    // The message is sent, not posted, so the menu has been opened, answered and closed by the
    // time the checks run. The point 50, 50 travels in the last parameter.
    win::SendMessage(groups().m_hWnd, win::WM_CONTEXTMENU,
                     static_cast<win::WPARAM>(groups().m_hWnd.value), win::MAKELPARAM(50, 50));
    EXPECT_EQ(was_greyed, c.greyed);
    EXPECT_EQ(projects.stopped, c.stopped);
    // A pause reloads and shows the state again; a busy worker stays.
    EXPECT_EQ(Text(groups(), 3, 0), c.busy ? u"已启动" : u"正常");
  }
}

// The menu key and Shift+F10, pressed while the group list has the focus,
// open the same menu as a right click, for the current row, at the
// keyboard's (-1, -1).
TEST_F(GroupPanelTest, KeyboardOpensTheGroupMenu) {
  // The keys are injected in the order listed: Shift goes down before F10 and comes up after it.
  // F10 without Shift must open no menu.
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> keys;  // virtual key, down
    bool opens;
  } cases[] = {
      {"menu key", {{win::VK_APPS, true}, {win::VK_APPS, false}}, true},
      {"Shift+F10",
       {{win::VK_SHIFT, true}, {win::VK_F10, true}, {win::VK_F10, false}, {win::VK_SHIFT, false}},
       true},
      {"F10 alone", {{win::VK_F10, true}, {win::VK_F10, false}}, false},
  };
  groups().SetCurrentCell(WTL::CGridCell{0, 1}, true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, since the pause command of the case before has stopped beta.
    projects.running = {beta};
    win::SetFocus(groups().m_hWnd);
    win::PumpUntilIdle();
    std::vector<win::POINT> opened;
    win::SetModalDriver([&](win::CModalLoop& loop) {
      ASSERT_EQ(loop.Kind(), win::ModalKind::kMenu);
      opened.push_back(loop.point);
      win::ChooseMenuCommand(loop, ID_PAUSE_PROJECT);
    });
    for (const auto& [vk, down] : c.keys) win::InjectKey(vk, down);
    win::PumpUntilIdle();
    // The driver refers to opened, which lives only in this pass of the loop, so it is removed
    // before that vector goes away.
    win::SetModalDriver(nullptr);
    if (c.opens) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].x, -1);
      EXPECT_EQ(opened[0].y, -1);
      // The command acted on the current row's group.
      EXPECT_EQ(projects.stopped, (std::vector<int32_t>{beta}));
    } else {
      EXPECT_TRUE(opened.empty());
    }
    projects.stopped.clear();
  }
}

TEST_F(ListTest, MainViewShowsOnePanelAndRefreshesTheActiveList) {
  const int32_t group = AddGroup(u"项目甲");
  const int32_t ann = AddUser(u"ann");
  store->SetMembership(group, ann, kRoleTranslator);
  CFakeProjects projects;
  CVornserverView view(store.get(), &projects);
  ASSERT_TRUE(view.Create(frame, RECT{0, 0, 700, 400}));
  win::PumpUntilIdle();
  // Gives the visibility of the empty, user and group panels in that order, read anew at each
  // call. ShowPanel takes 1 for the users and 2 for the groups, and an unknown number changes
  // nothing.
  auto visible = [&] {
    return std::vector<bool>{win::IsWindowVisible(view.m_empty.m_hWnd) != 0,
                             win::IsWindowVisible(view.m_users.m_hWnd) != 0,
                             win::IsWindowVisible(view.m_groups.m_hWnd) != 0};
  };
  EXPECT_EQ(visible(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(view.m_users.GetRowCount(), 0);  // nothing loaded for a hidden list

  view.ShowPanel(1);
  EXPECT_EQ(visible(), (std::vector<bool>{false, true, false}));
  // Showing the panel loads it: the administrator and ann. The account added next appears only
  // after RefreshActivePanel.
  EXPECT_EQ(view.m_users.GetRowCount(), 2);
  AddUser(u"bob");
  view.RefreshActivePanel();
  EXPECT_EQ(view.m_users.GetRowCount(), 3);

  view.ShowPanel(2);
  EXPECT_EQ(visible(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(view.m_groups.m_groups.GetRowCount(), 1);
  EXPECT_EQ(view.m_groups.m_members.GetRowCount(), 1);  // follows the current group
  EXPECT_EQ(Text(view.m_groups.m_members, 3, 0), u"译员");
  view.ShowPanel(7);  // nothing
  EXPECT_EQ(visible(), (std::vector<bool>{false, false, true}));

  // Every panel covers the view, hidden ones too.
  view.MoveWindow(0, 0, 500, 300);
  RECT r;
  view.m_users.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 500);
}

// ---------------------------------------------------------------------------
// Whole text in the cells

// The ink pixels of `text` in the lists' font when nothing cuts it.
int InkOfText(const std::u16string& text) {
  // The canvas is far larger than the texts used, and the text starts 10 pixels in, so no glyph is
  // cut. Black ink matches the zero pixels counted in the captured cells.
  win::test::CCanvas canvas(400, 40);
  win::SelectObject(canvas.dc(), win::GetStockObject(win::DEFAULT_GUI_FONT));
  win::SetTextColor(canvas.dc(), 0);
  win::TextOutW(canvas.dc(), 10, 10, text.c_str(), static_cast<int>(text.size()));
  return static_cast<int>(canvas.Ink().size());
}

// Each list drawn with typical texts at the widths its columns are defined
// with: every ink pixel of every glyph must land inside its cell, neither
// cut at the bottom (descenders, the lower strokes of Chinese characters,
// the foot of a "2") nor at a side (a date or an address wider than its
// column).
TEST_F(ListTest, CellsShowTheirWholeText) {
  const PackedTime login = kLogin;
  // 192.168.100.200, the first octet in the lowest byte.
  const uint32_t address = 192u | (168u << 8) | (100u << 16) | (200u << 24);
  const int32_t wang = AddUser(u"王小明", u"gypsy", login, address);
  const int32_t group = AddGroup(u"王小明", kGroupTypeProject, u"gypsy");
  store->SetMembership(group, wang, kRoleLeader);
  CUserListView users;
  CGroupListView groups;
  CGroupMemberView members;
  // Each list as wide as its columns are defined, so that the fit to the
  // window keeps their widths: a first window of the same kind tells them.
  auto create = [&]<typename List>(List& list) {
    // For the user list the defined widths add up to 820. The window must be wider than that by
    // its border and a vertical scroll bar, or the fit would scale the columns.
    int32_t sum = 0;
    {
      List probe;
      ASSERT_TRUE(
          probe.Create(frame, RECT{0, 0, 2000, 100}, nullptr, kPanelStyle, win::WS_EX_CLIENTEDGE));
      for (int32_t i = 0; i < probe.GetColumnCount(); ++i) {
        sum += probe.GetColumn(i)->GetFieldDef()->m_nWidth;
      }
      probe.DestroyWindow();
    }
    // Growing an empty rectangle by the window styles leaves just the border, so its width is the
    // left and right edges together.
    RECT frame_rect{0, 0, 0, 0};
    win::AdjustWindowRectEx(&frame_rect, kPanelStyle, 0, win::WS_EX_CLIENTEDGE);
    const int width = sum + frame_rect.Width() + win::GetSystemMetrics(win::SM_CXVSCROLL);
    ASSERT_TRUE(
        list.Create(frame, RECT{0, 0, width, 100}, nullptr, kPanelStyle, win::WS_EX_CLIENTEDGE));
    for (int32_t i = 0; i < list.GetColumnCount(); ++i) {
      // Makes sure the fit changed nothing. With other widths the ink check below would not be
      // about the defined ones.
      ASSERT_EQ(list.GetColumn(i)->m_nWidth, list.GetColumn(i)->GetFieldDef()->m_nWidth) << i;
    }
  };
  create(users);
  create(groups);
  create(members);
  users.Reload(store.get());
  groups.Reload(store.get());
  members.LoadGroup(store.get(), group, kGroupTypeProject);
  win::PumpUntilIdle();

  struct Case {
    const char* list;
    WTL::CVirtualGridCtrlBase* grid;
    HWND window;
    int32_t row;
    int32_t column;
    std::u16string text;
  } cases[] = {
      {"users", &users, users.m_hWnd, 1, 0, u"2"},
      {"users", &users, users.m_hWnd, 1, 2, u"王小明"},
      {"users", &users, users.m_hWnd, 1, 3, u"王小明"},
      {"users", &users, users.m_hWnd, 1, 4, u"2024/03/05 09:07:02"},
      {"users", &users, users.m_hWnd, 1, 5, u"192.168.100.200"},
      {"users", &users, users.m_hWnd, 1, 7, u"gypsy"},
      {"groups", &groups, groups.m_hWnd, 0, 2, u"王小明"},
      {"groups", &groups, groups.m_hWnd, 0, 4, u"2026/12/01 00:00:00"},
      {"groups", &groups, groups.m_hWnd, 0, 5, u"gypsy"},
      {"members", &members, members.m_hWnd, 0, 2, u"王小明"},
      {"members", &members, members.m_hWnd, 0, 3, u"项目组长"},
      {"members", &members, members.m_hWnd, 0, 4, u"2024/03/05 09:07:02"},
      {"members", &members, members.m_hWnd, 0, 5, u"192.168.100.200"},
      {"members", &members, members.m_hWnd, 0, 7, u"gypsy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " column " + std::to_string(c.column));
    // The text is checked first, so that a wrong value is not mistaken for a cut glyph in the ink
    // count.
    ASSERT_EQ(Text(*c.grid, c.column, c.row), c.text);
    // The current row is pale blue, the others white; the text is black
    // in both.
    const win::CPixelSurface picture = win::CaptureWindow(c.window);
    // The captured picture includes the window's border while cell rectangles are in client
    // coordinates, so the client area's offset is added to each pixel.
    const RECT client = win::GetClientAreaInWindow(c.window);
    const RECT content = c.grid->GetCellContentRect(WTL::CGridCell{c.column, c.row});
    int ink = 0;
    for (int y = content.top; y < content.bottom; ++y) {
      for (int x = content.left; x < content.right; ++x) {
        if (picture.Pixel(client.left + x, client.top + y) == 0) ++ink;
      }
    }
    // Both counts come from the same font without blended edges. A cut stroke lowers the count,
    // and an ellipsis in place of letters changes it, so equality means that the whole text was
    // drawn.
    EXPECT_EQ(ink, InkOfText(c.text));
  }
}

// ---------------------------------------------------------------------------
// Pictures. VORN_WRITE_REFERENCES=1 writes them anew (a person looks at
// each before committing it).

TEST_F(ListTest, UserListPicture) {
  const int32_t wang = AddUser(u"王小明", u"组长", kLogin, 0x0201000A);
  AddUser(u"disabled", u"禁用的账号", 0, 0, true);
  AddUser(u"bob", u"", kLogin, 0x0101A8C0);
  store->SetMembership(AddGroup(u"项目甲"), wang, kRoleLeader);
  CUserListView list;
  // Wide enough for every column at its defined width.
  ASSERT_TRUE(
      list.Create(frame, RECT{0, 0, 900, 200}, nullptr, kPanelStyle, win::WS_EX_CLIENTEDGE));
  list.Reload(store.get());
  // Row 1 is 王小明, an enabled account, so the pale blue row and the grey text of the disabled one
  // are in different rows.
  list.SetCurrentCell(WTL::CGridCell{0, 1}, true, true);
  win::PumpUntilIdle();
  const win::CPixelSurface picture = win::CaptureWindow(list.m_hWnd);
  // Disabled account grey, the current row pale blue (the list has no focus).
  int grey = 0, blue = 0;
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      if (picture.Pixel(x, y) == win::PixelFromColor(kDisabledAccountText)) ++grey;
      if (picture.Pixel(x, y) == win::PixelFromColor(kCurrentRowBackground)) ++blue;
    }
  }
  // Low bounds that do not depend on exact glyph shapes. They still check the two colours when the
  // reference pictures are being written and not compared.
  EXPECT_GT(grey, 20);
  EXPECT_GT(blue, 500);
  CheckReference("user_list", picture);
}

TEST_F(ListTest, MainViewPicture) {
  const int32_t wang = AddUser(u"王小明", u"组长", kLogin, 0x0201000A);
  AddUser(u"disabled", u"禁用的账号", 0, 0, true);
  store->SetMembership(AddGroup(u"项目甲"), wang, kRoleLeader);
  CFakeProjects projects;
  CVornserverView view(store.get(), &projects);
  ASSERT_TRUE(view.Create(frame, RECT{0, 0, 900, 220}));
  // The view starts with the empty panel, so the user list must be shown, and with that loaded,
  // before the capture.
  view.ShowPanel(1);
  win::PumpUntilIdle();
  CheckReference("main_view_user_list", win::CaptureWindow(view.m_hWnd));
}

TEST_F(GroupPanelTest, GroupPanelPicture) {
  projects.running = {beta};
  // The fixture has already loaded the panel, and a change in the fake tells no window. The list
  // must be invalidated for beta to be painted as started.
  groups().Invalidate();
  win::PumpUntilIdle();
  CheckReference("group_panel", win::CaptureWindow(view->m_hWnd));
}

}  // namespace
}  // namespace vorn::test
