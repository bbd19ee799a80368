/*
 * Judges from the folder's presence and the file's first 16 bytes whether the database could be
 * opened, and keeps no state between calls.
 */
#include "server/web/shell/system_database.h"

#include <cstring>

#include "platform/files.h"

namespace vorn {

bool OpenSystemDatabase(const std::string& program_folder) {
  const std::string folder = program_folder + "database";
  if (!FolderExists(folder)) return false;
  const std::string path = folder + "/system.dbf";
  if (!FileExists(path)) return true;
  static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  CFile file;
  char header[16];
  if (!file.Open(path, CFile::Mode::kRead)) return false;
  if (file.Size() == 0) return true;  // created but never written: SQLite takes it as empty
  // ReadExact is tested first, so bytes that were not read are never compared.
  return file.ReadExact(header, sizeof(header)) && std::memcmp(header, kHeader, sizeof(header)) == 0;
}

void CloseSystemDatabase() {}

}  // namespace vorn
