// What the program does with database/ and files/ before it opens
// system.dbf, so that a start never silently begins anew on a file that
// lost its contents, and a new system.dbf never inherits another
// database's mail or group files.
//
// The ids in message.dbf (mail of user n, chats of group n) and in the
// groups' worker files (database/GROUP<n>.*, the project files under
// files/) belong to the system.dbf that handed them out. A new system.dbf
// hands the same ids out again, so it must start without them:
//
//   1. A system.dbf that exists but holds no table (0 bytes, or an SQLite
//      file without tables) is moved aside as
//      "system.dbf.damaged-YYYYMMDD-HHMMSS" (its "-wal" and "-shm" along);
//      a new one is created.
//   2. When system.dbf is missing now, every other entry of database/
//      (except the damaged copies of system.dbf and earlier "previous-*"
//      folders) moves into database/previous-YYYYMMDD-HHMMSS/, and every
//      entry of files/ (except earlier "previous-*" folders) into
//      files/previous-YYYYMMDD-HHMMSS/.
//   3. Otherwise a message.dbf that holds no table is moved aside the same
//      way as in 1, and a missing message.dbf is noted: mail and chat start
//      empty.
//
// Each step that did something adds one line to the notes; the program
// writes them to stderr at once and into the server log when the log is
// set up. Main thread, before any store opens; one server per program
// folder (the instance lock) keeps anyone else out of these folders.

#ifndef VORN_SERVER_VORNSERVER_DATABASE_START_H_
#define VORN_SERVER_VORNSERVER_DATABASE_START_H_

#include <string>
#include <vector>

namespace vorn {

// The prefix of the dated folders that hold an earlier database's files.
constexpr const char* kPreviousDatabasePrefix = "previous-";

// Runs the steps above on `program_folder` (ending in '/'), appending a
// line per step taken to `*notes`. Returns false only when files that had
// to move could not be moved: the server must not start then, as the new
// database would inherit them.
bool PrepareDatabaseFolders(const std::string& program_folder, std::vector<std::string>* notes);

}  // namespace vorn

#endif  // VORN_SERVER_VORNSERVER_DATABASE_START_H_
