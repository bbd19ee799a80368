// One word for each role, state and language pair wherever a user reads
// it: the portal's pages and scripts (web/, templates/ and the HTML the
// handlers generate), the help page, and the administration window's
// resources. Each row names the word the portal uses and the synonyms that
// crept in elsewhere; a synonym is refused in every file except where the
// window's or the menu's fixed texts keep it (counted, so that a new use
// beside a kept one is still caught).

#include <gtest/gtest.h>

#include <map>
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
    {"leader role", "组长", {"项目组长", "项目经理"}},
    {"reviewer role and reviewed state", "审校", {"审核", "校对", "审阅"}},
    {"disabled account", "停用", {"禁用", "冻结"}},
    {"group", "群组", {"用户组", "项目组", "小组"}},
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
};

// The folders read, with the endings of the files that hold user texts.
const std::pair<const char*, std::vector<const char*>> kFolders[] = {
    {"templates", {".htm"}},
    {"web", {".htm"}},
    {"web/js", {".js"}},
    {"web/css", {".css"}},
    {"server/portal", {".cc", ".h"}},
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

TEST(OneWordTest, PagesHelpAndWindowUseOneWordForEachThing) {
  const std::string root = std::string(VORN_SOURCE_DIR) + "/";
  std::map<std::string, std::string> files;
  for (const auto& [folder, endings] : kFolders) {
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(root + folder, &names)) << folder;
    for (const std::string& name : names) {
      // The rich-text editor's own script carries no user text of ours.
      if (name == "cleditor.js") continue;
      for (const char* ending : endings) {
        if (!EndsWith(name, ending)) continue;
        std::string text;
        ASSERT_TRUE(ReadFileToString(root + folder + "/" + name, &text)) << name;
        files[std::string(folder) + "/" + name] = std::move(text);
      }
    }
  }
  ASSERT_GT(files.size(), 40u);
  ASSERT_TRUE(files.count("web/help.htm"));

  for (const WordRow& row : kWords) {
    for (const char* synonym : row.rejected) {
      for (const auto& [file, text] : files) {
        const int found = CountOf(text, synonym);
        EXPECT_EQ(found, KeptCount(file, synonym)) << file << " says " << synonym << " for the "
                                                   << row.thing << ", the pages say " << row.word;
      }
    }
  }
  // The words themselves are what the pages show.
  for (const char* word : {"译员", "组长", "审校"})
    EXPECT_GT(CountOf(files["web/js/group_manager.js"], word), 0);
  EXPECT_GT(CountOf(files["web/js/project.js"], " → "), 0);
  EXPECT_GT(CountOf(files["web/js/user_manager.js"], "停用"), 0);
}

}  // namespace
}  // namespace vorn::test
