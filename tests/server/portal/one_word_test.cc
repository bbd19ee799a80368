// One word for each role, state and language pair wherever a user reads
// it: the portal's pages and scripts (web/, templates/ and the HTML the
// handlers and the project gateway generate), the help page, and the
// administration window's resources. Each row names the word the portal
// uses and the synonyms that crept in elsewhere; a synonym is refused in
// every file except where the window's, the menu's or a page's fixed texts
// keep it (counted, so that a new use beside a kept one is still caught).

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace vorn::test {
namespace {

#ifndef VORN_SOURCE_DIR
#error "VORN_SOURCE_DIR must name the source tree"
#endif

struct WordRow {
  const char* thing;
  const char* word;
  std::vector<const char*> rejected;
};

const WordRow kWords[] = {
    {"translator role", "译员", {"翻译员", "译者"}},
    {"leader role", "组长", {"项目组长", "项目经理", "项目负责人"}},
    {"reviewer role and reviewed state", "审校", {"审核", "校对", "审阅"}},
    {"disabled account", "停用", {"禁用", "冻结"}},
    {"account", "帐户", {"账号", "帐号", "账户"}},
    {"group", "群组", {"用户组", "项目组", "小组"}},
    {"posting a topic", "发帖", {"发贴"}},
    // The window's language column joins two letters ("中英") at run
    // time; its own texts and the pages name no pair that way.
    {"language pair (source → target)",
     "英语 → 中文",
     {"中英", "英中", "中日", "日中", "中韩", "韩中", "中德", "德中", "中法", "法中", "英日",
      "日英"}},
    {"dialog button", "确定", {"\"OK\"", "'OK'"}},
};

// Where a synonym stays: texts that the window's lists and dialogs and the
// portal's help menu must show as they are, with the number of times each
// file holds the synonym.
struct KeptUse {
  const char* file;
  const char* synonym;
  int count;
};

const KeptUse kKept[] = {
    // The user and member lists: the state column and the groups column.
    {"server/admin/list_grid.cc", "禁用", 1},
    {"server/admin/list_grid.h", "用户组", 1},
    {"server/admin/user_list_view.cc", "用户组", 1},
    // The project dialog's count columns, commands and confirmation.
    {"server/admin/project_list.cc", "审核", 2},
    {"server/admin/project_commands.cc", "审核", 2},
    {"server/admin/project_dialogs.cc", "审核", 8},
    // The about box's default button.
    {"server/admin/project_dialogs.cc", "\"OK\"", 1},
    // The help menu's entry and the help section it opens.
    {"server/portal/navigator_dispatch.cc", "项目组", 1},
    {"web/help.htm", "项目组", 1},
    // The forum list's new-topic button.
    {"server/portal/forum_dispatch.cc", "发贴", 1},
};

// The folders read, with the endings of the files that hold user texts.
const std::pair<const char*, std::vector<const char*>> kFolders[] = {
    {"templates", {".htm"}},
    {"web", {".htm"}},
    {"web/js", {".js"}},
    {"web/css", {".css"}},
    {"server/portal", {".cc", ".h"}},
    {"server/gateway", {".cc", ".h"}},
    {"server/admin", {".cc", ".h"}},
    {"server/admin/grid", {".cc", ".h"}},
    {"platform/ui", {".cc", ".h"}},
};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int CountOf(const std::string& text, std::string_view part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

int KeptCount(const std::string& file, std::string_view synonym) {
  int count = 0;
  for (const KeptUse& kept : kKept) {
    if (file == kept.file && synonym == kept.synonym) count += kept.count;
  }
  return count;
}

// The texts of every file read, by path from the source folder.
std::map<std::string, std::string> ReadTexts() {
  const std::string root = std::string(VORN_SOURCE_DIR) + "/";
  std::map<std::string, std::string> files;
  for (const auto& [folder, endings] : kFolders) {
    std::vector<std::string> names;
    EXPECT_TRUE(ListFolder(root + folder, &names)) << folder;
    for (const std::string& name : names) {
      // The rich-text editor's own script carries no user text of ours.
      if (name == "cleditor.js") continue;
      for (const char* ending : endings) {
        if (!EndsWith(name, ending)) continue;
        std::string text;
        EXPECT_TRUE(ReadFileToString(root + folder + "/" + name, &text)) << name;
        files[std::string(folder) + "/" + name] = std::move(text);
      }
    }
  }
  return files;
}

// One line for each file that holds a synonym more often than it may.
std::vector<std::string> Findings(const std::map<std::string, std::string>& files) {
  std::vector<std::string> findings;
  for (const WordRow& row : kWords) {
    for (const char* synonym : row.rejected) {
      for (const auto& [file, text] : files) {
        const int found = CountOf(text, synonym);
        if (found == KeptCount(file, synonym)) continue;
        std::ostringstream line;
        line << file << " says " << synonym << " " << found
             << " times (kept: " << KeptCount(file, synonym) << ") for the " << row.thing
             << ", the pages say " << row.word;
        findings.push_back(line.str());
      }
    }
  }
  return findings;
}

TEST(OneWordTest, PagesHelpAndWindowUseOneWordForEachThing) {
  std::map<std::string, std::string> files = ReadTexts();
  ASSERT_GT(files.size(), 40u);
  for (const char* file :
       {"web/help.htm", "templates/project_info.htm", "server/gateway/project_dispatch.cc"})
    ASSERT_TRUE(files.count(file)) << file;

  for (const std::string& finding : Findings(files)) ADD_FAILURE() << finding;
  // The words themselves are what the pages show.
  for (const char* word : {"译员", "组长", "审校"})
    EXPECT_GT(CountOf(files["web/js/group_manager.js"], word), 0);
  EXPECT_GT(CountOf(files["web/js/project.js"], " → "), 0);
  EXPECT_GT(CountOf(files["web/js/user_manager.js"], "停用"), 0);
  EXPECT_GT(CountOf(files["templates/project_info.htm"], "帐户"), 0);
  EXPECT_GT(CountOf(files["web/js/forum.js"], "发帖"), 0);
}

// A synonym new to a file is found wherever it is written: in a message of
// the gateway, and beside a kept use, which it does not hide.
TEST(OneWordTest, ASynonymPlantedInTheTreeIsFound) {
  const std::map<std::string, std::string> tree = ReadTexts();
  ASSERT_TRUE(Findings(tree).empty());
  const struct {
    const char* file;
    const char* text;
  } kPlanted[] = {
      {"server/gateway/project_dispatch.cc", "\"您不是这个项目组的成员。\""},
      {"server/gateway/project_dispatch.cc", "\"请与项目负责人联系。\""},
      {"templates/project_info.htm", "门户的账号"},
      {"web/js/forum.js", "'发贴'"},
      {"server/portal/forum_dispatch.cc", "'发贴'"},
      {"web/help.htm", "创建翻译项目组"},
  };
  for (const auto& planted : kPlanted) {
    std::map<std::string, std::string> files = tree;
    files[planted.file] += planted.text;
    const std::vector<std::string> findings = Findings(files);
    ASSERT_EQ(findings.size(), 1u) << planted.file << " " << planted.text;
    EXPECT_EQ(findings[0].rfind(planted.file, 0), 0u) << findings[0];
  }
}

}  // namespace
}  // namespace vorn::test
