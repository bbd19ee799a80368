/*
 * Keeps image files and their database rows in step. A file is written before its rows are
 * committed and deleted after the commit that drops its index row, so an interruption between the
 * two leaves a file without a row, not a row without a file. Owner changes delete owner rows first
 * and then hand each affected image to DropImageIfUnowned, which collects the files to delete.
 * Initialize has to run before AddResource, because new ids continue from the counter it loads.
 */
#include "server/store/resource_store.h"

#include <climits>
#include <utility>

#include "platform/files.h"
#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"
#include "server/store/system_database.h"
#include "server/store/system_database_format.h"

namespace vorn {
namespace {

using Result = CSqliteStatement::Result;

// The stored type of an image; 0 when it has no index row, -1 on error.
int32_t ReadImageType(CSqliteConnection* connection, int32_t id) {
  CSqliteStatement read =
      connection->Prepare("SELECT type FROM RESOURCE_INDEX_RECORD WHERE id = ?1");
  read.BindInt(1, id);
  Result result = read.Step();
  if (result == Result::kRow) return read.ColumnInt(0);
  // DropImageIfUnowned needs the two apart: 0 means nothing is left to drop, -1 fails its caller.
  // GetResourcePath treats both as unknown.
  return result == Result::kDone ? 0 : -1;
}

}  // namespace

// The parts are joined without a separator: folder "up/", id 7 and type 2 give "up/7.png".
std::string GetResourceFilePath(const std::string& folder, int32_t id, int32_t type) {
  std::string path = folder + std::to_string(id);
  switch (type) {
    case kImageJpeg:
      return path + ".jpg";
    case kImagePng:
      return path + ".png";
    case kImageGif:
      return path + ".gif";
    default:
      return path;
  }
}

bool WriteResourceFile(const std::string& folder, int32_t id, int32_t type, const void* data,
                       size_t size) {
  std::string path = GetResourceFilePath(folder, id, type);
  CFile file;
  if (!file.Open(path, CFile::Mode::kCreate)) return false;
  if (file.Write(data, size)) return true;
  // Closed first, since some platforms refuse to remove an open file.
  file.Close();
  RemoveFile(path);
  return false;
}

size_t ReadResourceFile(const std::string& folder, int32_t id, int32_t type, std::string* bytes) {
  bytes->clear();
  CFile file;
  if (!file.Open(GetResourceFilePath(folder, id, type), CFile::Mode::kRead)) return 0;
  int64_t size = file.Size();
  // Exactly 16 MiB (16777216 bytes) is refused and one byte less is read; an empty file counts as
  // unreadable.
  if (size <= 0 || size >= kMaxResourceFileSize) return 0;
  bytes->resize(static_cast<size_t>(size));
  if (!file.ReadExact(bytes->data(), bytes->size())) {
    bytes->clear();
    return 0;
  }
  return bytes->size();
}

bool DeleteResourceFile(const std::string& folder, int32_t id, int32_t type) {
  std::string path = GetResourceFilePath(folder, id, type);
  // A failed removal is judged by its outcome: the result is false only if the file is still
  // there.
  return RemoveFile(path) || !FileExists(path);
}

CResourceStore::CResourceStore(CSystemDatabase* database, std::string upload_folder)
    : database_(database), folder_(std::move(upload_folder)) {}

// A failed orphan sweep is reported but does not stop the start; only the counter decides the
// result.
bool CResourceStore::Initialize() {
  RemoveOrphans();
  return LoadCounter();
}

// Takes mutex_ itself, so it must not be called with the mutex held, unlike SaveCounter.
bool CResourceStore::LoadCounter() {
  std::lock_guard<std::mutex> lock(mutex_);
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "reading the image counter");
    return false;
  }
  GetConstVariable(connection, kResourceCounterId, &last_id_);
  return transaction.Commit();
}

bool CResourceStore::SaveCounter() {
  // AddResource calls this before its own transaction begins, so a failed registration does not
  // give the id back.
  return SetConstVariable(database_, kResourceCounterId, last_id_);
}

int32_t CResourceStore::AddResource(const void* data, size_t size, int32_t type, int32_t owner_type,
                                    int32_t owner_id) {
  int32_t id;
  {
    // The lock covers only the id. Each upload then writes to a file name of its own, so slow disk
    // writes need not wait for each other.
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before the increment, which would overflow: from 2147483646 one last id is given,
    // and after that every call returns 0.
    if (last_id_ < 0 || last_id_ >= INT32_MAX) return 0;
    id = ++last_id_;
    // A counter that cannot be saved could hand this id out again after a
    // restart, over this image's file.
    if (!SaveCounter()) return 0;
  }
  if (!WriteResourceFile(folder_, id, type, data, size)) return 0;
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  bool ok = transaction.IsActive();
  if (ok) {
    int32_t oid = NextObjectId(connection);
    CSqliteStatement insert = connection->Prepare(
        "INSERT INTO RESOURCE_INDEX_RECORD (oid, id, type) VALUES (?1, ?2, "
        "?3)");
    insert.BindInt(1, oid).BindInt(2, id).BindInt(3, type);
    ok = oid != 0 && insert.Run();
  }
  // The owner row shares the index row's transaction, so an image is not registered without an
  // owner that can later release it.
  if (ok) {
    int32_t oid = NextObjectId(connection);
    CSqliteStatement insert = connection->Prepare(
        "INSERT INTO RESOURCE_OWNER_RECORD (oid, id, owner_id, owner_type)"
        " VALUES (?1, ?2, ?3, ?4)");
    insert.BindInt(1, oid).BindInt(2, id).BindInt(3, owner_id);
    insert.BindInt(4, owner_type);
    ok = oid != 0 && insert.Run();
  }
  // A failed commit falls through to the same cleanup as a failed insert.
  if (ok && transaction.Commit()) return id;
  database_->ReportFailure(connection, "registering an image");
  // Without an index row nothing would ever delete the file.
  DeleteResourceFile(folder_, id, type);
  return 0;
}

bool CResourceStore::GetResourcePath(int32_t id, std::string* path, int32_t* type) {
  *type = 0;
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) return false;
  int32_t stored = ReadImageType(connection, id);
  // Only ends the read. The type is already in hand, so the result is not needed.
  transaction.Commit();
  if (stored <= 0) return false;
  *type = stored;
  *path = GetResourceFilePath(folder_, id, stored);
  return true;
}

// A registered image whose file cannot be read gives 0 bytes but still sets `*type`; an unknown id
// sets it to 0. No lock is held, so the file may disappear between the lookup and the read.
size_t CResourceStore::ReadResource(int32_t id, int32_t* type, std::string* bytes) {
  bytes->clear();
  std::string path;
  if (!GetResourcePath(id, &path, type)) return 0;
  return ReadResourceFile(folder_, id, *type, bytes);
}

void CResourceStore::DeleteFiles(const DoomedFiles& doomed) {
  for (const auto& [id, type] : doomed) DeleteResourceFile(folder_, id, type);
}

bool CResourceStore::DropImageIfUnowned(CSqliteConnection* connection, int32_t id,
                                        DoomedFiles* doomed) {
  {
    // Callers have already deleted their own rows, so any row found belongs to another owner. If a
    // document and a comment share image 7, releasing the document finds the comment's row and
    // keeps the image.
    CSqliteStatement owners =
        connection->Prepare("SELECT 1 FROM RESOURCE_OWNER_RECORD WHERE id = ?1 LIMIT 1");
    owners.BindInt(1, id);
    Result result = owners.Step();
    if (result == Result::kError) return false;
    if (result == Result::kRow) return true;
  }
  // The type has to be read before the index row goes, as the file's extension depends on it.
  int32_t type = ReadImageType(connection, id);
  if (type < 0) return false;
  // Already dropped, for instance when the caller's list names an image twice; it is not added to
  // `doomed` again.
  if (type == 0) return true;
  CSqliteStatement remove = connection->Prepare("DELETE FROM RESOURCE_INDEX_RECORD WHERE id = ?1");
  remove.BindInt(1, id);
  if (!remove.Run()) return false;
  doomed->emplace_back(id, type);
  return true;
}

// On failure `*ids` may already have lost entries, so a caller should not retry with the same set.
bool CResourceStore::SetOwnerResources(int32_t owner_id, int32_t owner_type,
                                       std::set<int32_t>* ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  bool ok = transaction.IsActive();
  DoomedFiles doomed;
  // Collected in full first, because changing a table while a SELECT still steps through it gives
  // undefined results in SQLite.
  std::vector<std::pair<int64_t, int32_t>> rows;  // (row oid, image id)
  if (ok) {
    CSqliteStatement select = connection->Prepare(
        "SELECT oid, id FROM RESOURCE_OWNER_RECORD"
        " WHERE owner_id = ?1 AND owner_type = ?2 ORDER BY owner_id, oid");
    select.BindInt(1, owner_id).BindInt(2, owner_type);
    Result result;
    while ((result = select.Step()) == Result::kRow)
      rows.emplace_back(select.ColumnInt64(0), select.ColumnInt(1));
    // The loop also ends on an error. Going on with a partial list would leave attached ids in
    // `*ids` and insert their rows a second time.
    ok = result == Result::kDone;
  }
  for (const auto& [oid, image] : rows) {
    if (!ok) break;
    // With rows for 4 and 5 and `*ids` {5, 8}, image 4 loses its row, 5 is erased from the set,
    // and 8 remains to be inserted below. A duplicate row for 5 finds the id already erased and is
    // deleted, while the first row keeps the image alive.
    if (ids->erase(image) != 0) continue;  // still named: already attached
    {
      CSqliteStatement remove =
          connection->Prepare("DELETE FROM RESOURCE_OWNER_RECORD WHERE oid = ?1");
      remove.BindInt64(1, oid);
      ok = remove.Run();
    }
    ok = ok && DropImageIfUnowned(connection, image, &doomed);
  }
  for (int32_t image : *ids) {
    if (!ok) break;
    int32_t oid = NextObjectId(connection);
    CSqliteStatement insert = connection->Prepare(
        "INSERT INTO RESOURCE_OWNER_RECORD (oid, id, owner_id, owner_type)"
        " VALUES (?1, ?2, ?3, ?4)");
    insert.BindInt(1, oid).BindInt(2, image).BindInt(3, owner_id);
    insert.BindInt(4, owner_type);
    ok = oid != 0 && insert.Run();
  }
  if (ok && transaction.Commit()) {
    DeleteFiles(doomed);
    return true;
  }
  database_->ReportFailure(connection, "setting the images of an owner");
  return false;
}

void CResourceStore::ReleaseOwners(const std::vector<ResourceOwner>& owners) {
  std::lock_guard<std::mutex> lock(mutex_);
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "releasing images");
    return;
  }
  bool ok = true;
  DoomedFiles doomed;
  for (const auto& [owner_type, owner_id] : owners) {
    // Listed before the DELETE below, after which nothing would tell which images these owners
    // had.
    std::vector<int32_t> images;
    {
      CSqliteStatement select = connection->Prepare(
          "SELECT id FROM RESOURCE_OWNER_RECORD"
          " WHERE owner_id = ?1 AND owner_type = ?2 ORDER BY owner_id, oid");
      select.BindInt(1, owner_id).BindInt(2, owner_type);
      while (select.Step() == Result::kRow) images.push_back(select.ColumnInt(0));
    }
    {
      CSqliteStatement remove = connection->Prepare(
          "DELETE FROM RESOURCE_OWNER_RECORD"
          " WHERE owner_id = ?1 AND owner_type = ?2");
      remove.BindInt(1, owner_id).BindInt(2, owner_type);
      // Run stands on the left so that the DELETE is executed even after an earlier failure; `ok
      // && remove.Run()` would skip it. The loop below is ordered the same way.
      ok = remove.Run() && ok;
    }
    for (int32_t image : images) ok = DropImageIfUnowned(connection, image, &doomed) && ok;
  }
  if (!ok) database_->ReportFailure(connection, "releasing images");
  // What was removed stays removed: one commit at the end.
  if (transaction.Commit()) DeleteFiles(doomed);
}

// Attaching an image adds an owner row and leaves the unattached one in place. Images that were
// saved into a document therefore lose only the spare row here and live on through the other.
bool CResourceStore::RemoveUnattached(const std::set<int32_t>& ids) {
  if (ids.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "removing unattached images");
    return false;
  }
  bool ok = true;
  DoomedFiles doomed;
  for (int32_t id : ids) {
    bool removed;
    {
      CSqliteStatement remove =
          connection->Prepare("DELETE FROM RESOURCE_OWNER_RECORD WHERE id = ?1 AND owner_id = 0");
      remove.BindInt(1, id);
      removed = remove.Run();
    }
    // Changes() must be read right after the DELETE, before DropImageIfUnowned runs a statement of
    // its own. With no row deleted, the image is left alone.
    if (!removed || (connection->Changes() > 0 && !DropImageIfUnowned(connection, id, &doomed))) {
      database_->ReportFailure(connection, "removing an unattached image");
      // One bad id does not stop the rest: what succeeded is still committed, and the caller gets
      // false.
      ok = false;
    }
  }
  // Returns before DeleteFiles, since without the commit the index rows still refer to those
  // files.
  if (!transaction.Commit()) return false;
  DeleteFiles(doomed);
  return ok;
}

// All or nothing, unlike ReleaseOwners and RemoveUnattached: the first failure skips the remaining
// images and the commit, and no file is deleted.
void CResourceStore::RemoveOrphans() {
  std::lock_guard<std::mutex> lock(mutex_);
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "removing orphaned images");
    return;
  }
  std::vector<int32_t> images;
  {
    CSqliteStatement select = connection->Prepare(
        "SELECT id FROM RESOURCE_OWNER_RECORD WHERE owner_id = 0"
        " ORDER BY owner_id, oid");
    while (select.Step() == Result::kRow) images.push_back(select.ColumnInt(0));
  }
  bool ok;
  DoomedFiles doomed;
  {
    CSqliteStatement remove =
        connection->Prepare("DELETE FROM RESOURCE_OWNER_RECORD WHERE owner_id = 0");
    ok = remove.Run();
  }
  for (int32_t image : images) ok = ok && DropImageIfUnowned(connection, image, &doomed);
  if (ok && transaction.Commit()) {
    DeleteFiles(doomed);
    return;
  }
  database_->ReportFailure(connection, "removing orphaned images");
}

}  // namespace vorn
