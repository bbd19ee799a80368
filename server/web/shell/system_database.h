// The open of the object database "database/system.dbf" at program start.
//
// Until the account database is wired in, the open only checks what the
// real open will refuse: a missing "database" folder, and a file that is
// present but is not an SQLite database (its first 16 bytes must be
// "SQLite format 3" and a zero byte). A missing file is fine: the first
// start creates it.

#ifndef VORN_SERVER_WEB_SHELL_SYSTEM_DATABASE_H_
#define VORN_SERVER_WEB_SHELL_SYSTEM_DATABASE_H_

#include <string>

namespace vorn {

// `program_folder` ends in '/'. False when the database cannot be opened.
bool OpenSystemDatabase(const std::string& program_folder);
void CloseSystemDatabase();

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SHELL_SYSTEM_DATABASE_H_
