/*
 * Sorts out the database folder and the files folder around system.dbf and message.dbf, moving
 * files aside by renaming and deleting nothing. A system.dbf without a schema is renamed first, so
 * it then counts as missing. When system.dbf is missing, what is left in both folders goes into
 * dated subfolders, so a new database does not start among an earlier one's files. Only when
 * system.dbf is there does message.dbf get its own check. Each outcome worth telling is appended
 * to the caller's notes, and false means that a needed move failed.
 */
#include "server/vornserver/database_start.h"

#include <algorithm>

#include "platform/files.h"
#include "server/store/sqlite/sqlite_database.h"
#include "shared/damaged_file.h"

namespace vorn {
namespace {

constexpr const char* kSystemFile = "system.dbf";
constexpr const char* kMessageFile = "message.dbf";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Moves an SQLite file that holds no table aside under its damaged name,
// with its write-ahead log and shared-memory file, so that they stay a pair.
bool MoveEmptyDatabaseAside(const std::string& folder, const char* name,
                            std::vector<std::string>* notes) {
  const std::string path = folder + "database/" + name;
  const std::string kept = FreeDamagedCopyPath(path);
  if (!RenamePath(path, kept)) {
    notes->push_back("database/" + std::string(name) +
                     " holds no data and could not be moved aside");
    return false;
  }
  // SQLite finds these two by the database's name plus the suffix, so they take the kept name plus
  // the same suffix. They follow the main file, so a failed first rename leaves all three
  // together.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (FileExists(path + suffix)) RenamePath(path + suffix, kept + suffix);
  }
  notes->push_back("database/" + std::string(name) + " holds no data: kept as " +
                   kept.substr(folder.size()) + ", a new one is created");
  return true;
}

// Moves the entries of `folder` + `sub` that `keep` does not name into a
// new dated folder there; its name relative to the program folder goes to
// `*moved_to` (empty when there was nothing to move).
template <typename Keep>
bool MoveIntoPreviousFolder(const std::string& folder, const std::string& sub,
                            const std::string& stamp, Keep keep, std::string* moved_to,
                            size_t* count) {
  moved_to->clear();
  *count = 0;
  std::vector<std::string> names;
  if (!ListFolder(folder + sub, &names)) return true;  // no folder: nothing
  // Folders from earlier moves stay where they are; otherwise each move would nest the previous
  // ones one level deeper.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& name) {
                               return StartsWith(name, kPreviousDatabasePrefix) || keep(name);
                             }),
              names.end());
  if (names.empty()) return true;
  std::string target = sub + kPreviousDatabasePrefix + stamp;
  // A taken name gets a number, starting at 2: with stamp S in use, S-2 is tried, then S-3.
  for (int n = 2; FileExists(folder + target); ++n) {
    target = sub + kPreviousDatabasePrefix + stamp + "-" + std::to_string(n);
  }
  if (!CreateFolder(folder + target)) return false;
  for (const std::string& name : names) {
    // The first failed rename ends the move: entries already moved stay in the target, and
    // `*moved_to` stays empty.
    if (!RenamePath(folder + sub + name, folder + target + "/" + name)) return false;
    ++*count;
  }
  *moved_to = target + "/";
  return true;
}

}  // namespace

bool PrepareDatabaseFolders(const std::string& program_folder, std::vector<std::string>* notes) {
  const std::string database = program_folder + "database/";
  if (DatabaseFileHoldsNoSchema(database + kSystemFile) &&
      !MoveEmptyDatabaseAside(program_folder, kSystemFile, notes)) {
    return false;
  }

  if (!FileExists(database + kSystemFile)) {
    // Read once, so that both folders' moves carry the same stamp.
    const std::string stamp = LocalTimeStamp();
    const std::string damaged_prefix = std::string(kSystemFile) + ".damaged-";
    struct Move {
      const char* sub;
      bool keep_damaged_system;
    };
    for (const Move& move : {Move{"database/", true}, Move{"files/", false}}) {
      std::string moved_to;
      size_t count = 0;
      bool moved = MoveIntoPreviousFolder(
          program_folder, move.sub, stamp,
          [&](const std::string& name) {
            // In database/ the damaged copies of system.dbf stay in place, including one set aside
            // just above under such a name; a message.dbf there is moved with the rest.
            return move.keep_damaged_system && StartsWith(name, damaged_prefix);
          },
          &moved_to, &count);
      if (!moved) {
        notes->push_back(std::string("a new system.dbf is due, but the files"
                                     " of the earlier one in ") +
                         move.sub + " could not be moved aside");
        return false;
      }
      if (count != 0) {
        notes->push_back("a new system.dbf is created: " + std::to_string(count) + " entries of " +
                         move.sub + " from an earlier database moved to " + moved_to);
      }
    }
    return true;
  }

  if (DatabaseFileHoldsNoSchema(database + kMessageFile)) {
    return MoveEmptyDatabaseAside(program_folder, kMessageFile, notes);
  }
  if (!FileExists(database + kMessageFile)) {
    notes->push_back(
        "database/message.dbf is missing: a new one is created, without the "
        "earlier mail and chat");
  }
  return true;
}

}  // namespace vorn
