/*
 * Keeps one group's project file records in memory, stores them in a single registry file and
 * hands out counted references to the managers of open documents. An upload enters as a pending
 * record and turns active once confirmed; pending records are neither saved, listed nor opened.
 * Saves are serialised by save_mu_, which is taken before documents_mu_ and records_mu_, and disk
 * writes of the registry happen without records_mu_. A changed document reports back through a
 * callback that updates its record's statistics, and this in turn makes the registry due for
 * saving. Each successful OpenDataFile needs one ReleaseDataFile.
 */
#include "server/module/tmworker/project/project_file_registry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/tick.h"
#include "shared/binary_io.h"
#include "shared/damaged_file.h"
#include "shared/packed_time.h"

namespace vorn {

namespace {

constexpr char kRegistryMagic[4] = {'D', 'A', 'T', 'A'};
constexpr uint16_t kRegistryVersion = 256;
// Four magic bytes and the two-byte version; Load wants at least one byte more, for the list that
// follows.
constexpr size_t kRegistryHeadBytes = 6;

// The next save replaces a registry that failed to load: keep its bytes,
// once, for whoever can repair it.
void CopyAside(const std::string& folder, const std::string& name, const std::string& contents) {
  KeepDamagedFile("tmworker", folder + name, contents);
}

}  // namespace

CProjectFileRegistry::CProjectFileRegistry(std::string program_folder, uint32_t group)
    : database_folder_(program_folder + "database/"),
      files_folder_(program_folder + "files/"),
      group_(group) {}

// Destruction does not save the registry; changes that must survive need a SaveAll first.
CProjectFileRegistry::~CProjectFileRegistry() = default;

std::string CProjectFileRegistry::GetPath() const {
  return database_folder_ + "GROUP" + std::to_string(group_) + ".PRJ";
}

// ---------------------------------------------------------------------------
// Loading and saving

bool CProjectFileRegistry::Load() {
  // A missing file counts as an empty registry and returns true. The records are replaced only
  // after a list has been read completely, so when both the file and its backup fail, the records
  // in memory stay as they were.
  const std::string path = GetPath();
  live_file_damaged_ = false;
  if (!FileExists(path)) return true;

  // One registry file into `*list`; `*bytes` keeps what was read.
  auto read_list = [](const std::string& file, std::string* bytes, std::vector<FileInfo>* list) {
    try {
      // Running out of memory, for instance on a damaged list length, is handled like any other
      // unreadable file, so the backup still gets its chance.
      if (ReadRegularFileToString(file, bytes) && bytes->size() > kRegistryHeadBytes &&
          std::memcmp(bytes->data(), kRegistryMagic, 4) == 0) {
        BinaryReader reader(*bytes);
        reader.Skip(4);
        uint16_t version = 0;
        return reader.ReadInt16(&version) && version == kRegistryVersion &&
               reader.ReadFileInfoList(list);
      }
    } catch (const std::bad_alloc&) {
    }
    return false;
  };

  std::vector<FileInfo> list;
  std::string bytes;
  if (!read_list(path, &bytes, &list)) {
    CopyAside(database_folder_, "GROUP" + std::to_string(group_) + ".PRJ", bytes);
    // Remembered until a save succeeds: SaveLocked then leaves the .BAK alone, because rotating
    // the damaged file into it would destroy the last good copy.
    live_file_damaged_ = true;
    // The copy the last good save left is the newest state that can still
    // reach the documents on disk.
    list.clear();
    std::string backup_bytes;
    if (!read_list(path + ".BAK", &backup_bytes, &list)) return false;
    std::fprintf(stderr, "tmworker: loaded %s.BAK instead\n", path.c_str());
  }

  std::lock_guard<std::mutex> lock(records_mu_);
  records_.clear();
  // Id 0 is never given out, so such an entry is dropped. If an id occurs twice, the later entry
  // wins. Everything loaded is active, since pending uploads are not written.
  for (FileInfo& info : list) {
    if (info.FileId == 0) continue;
    ProjectFileRecord record;
    record.State = kFileRecordActive;
    record.Info = std::move(info);
    records_[record.Info.FileId] = std::move(record);
  }
  return true;
}

// Writes even when nothing is marked as changed, unlike SaveDueFiles and SaveAll.
bool CProjectFileRegistry::Save() {
  std::lock_guard<std::mutex> lock(save_mu_);
  return SaveLocked();
}

// REQUIRES: save_mu_ held, records_mu_ not held. The records are turned into bytes under
// records_mu_, then the lock is dropped for the slow disk write so that other jobs can go on
// reading and changing records.
bool CProjectFileRegistry::SaveLocked() {
  std::string bytes;
  bool any = false;
  uint64_t change_count = 0;
  try {
    std::lock_guard<std::mutex> lock(records_mu_);
    // Identifies the state being written. If this is 7 and RemoveFile raises the count to 8 during
    // the write, the comparison at the end fails and modified_ stays set for the next save.
    change_count = change_count_;
    std::vector<FileInfo> active;
    for (const auto& [id, record] : records_) {
      if (record.State == kFileRecordActive) active.push_back(record.Info);
    }
    any = !active.empty();
    if (any) {
      BinaryWriter writer(&bytes);
      writer.WriteBytes(kRegistryMagic, sizeof(kRegistryMagic));
      writer.WriteInt16(kRegistryVersion);
      if (!writer.WriteFileInfoList(active)) {
        MarkModifiedLocked();
        return false;
      }
      // Cleared while the snapshot's lock is still held, so a mark set during the write belongs to
      // a newer change and survives. If the write fails, modified_ takes over for the marks
      // cleared here.
      for (auto& [id, record] : records_) record.Modified = false;
    }
  } catch (const std::bad_alloc&) {
    // The lock taken inside the try block was released when the exception left it, so locking
    // again here cannot deadlock.
    std::lock_guard<std::mutex> lock(records_mu_);
    MarkModifiedLocked();
    return false;
  }

  const std::string path = GetPath();
  bool ok;
  if (!any) {
    // With no active record the registry file is deleted, which Load later reads as an empty
    // registry. The qualified name is needed because the class has a RemoveFile of its own.
    ok = !FileExists(path) || ::vorn::RemoveFile(path);
  } else {
    ok = SafeReplaceFile(path, bytes, /*replace_backup=*/!live_file_damaged_);
  }
  if (ok) live_file_damaged_ = false;
  std::lock_guard<std::mutex> lock(records_mu_);
  if (!ok) {
    MarkModifiedLocked();
  } else if (change_count_ == change_count) {
    modified_ = false;
  }
  return ok;
}

// REQUIRES: records_mu_ held. Both fields change together: modified_ says that a save is needed,
// and the count tells a running save that its snapshot is out of date.
void CProjectFileRegistry::MarkModifiedLocked() {
  modified_ = true;
  ++change_count_;
}

// documents_mu_ is held for the whole pass, so no manager can be opened, dropped or removed
// meanwhile. records_mu_ must be free, because a manager asks for its file's assignments while it
// writes.
bool CProjectFileRegistry::SaveDocuments(bool check_time, uint32_t now) {
  std::lock_guard<std::mutex> lock(documents_mu_);
  bool all_saved = true;
  for (auto& [id, manager] : open_documents_) {
    if (!manager->IsModified()) continue;
    // A timed pass waits for both: enough time since this document's last save, and a quiet period
    // since it was last opened. A document in constant use is therefore left for a later pass or
    // for SaveAll.
    if (check_time && (TickElapsed(manager->last_save_tick(), now) < kDueSaveIntervalMs ||
                       TickElapsed(manager->last_access(), now) < kDocumentQuietMs)) {
      continue;
    }
    if (!manager->Save()) all_saved = false;
    // Set after a failed save too, so the next timed attempt waits a full interval instead of
    // retrying on each pass.
    manager->set_last_save_tick(now);
  }
  return all_saved;
}

// REQUIRES: save_mu_ held, which also guards last_save_tick_. True means saved, nothing to save or
// not yet due.
bool CProjectFileRegistry::SaveRegistryIfNeeded(bool check_time, uint32_t now) {
  {
    std::lock_guard<std::mutex> lock(records_mu_);
    if (!modified_) {
      bool marked = false;
      for (const auto& [id, record] : records_) {
        if (record.Modified) {
          marked = true;
          break;
        }
      }
      if (!marked) return true;
      // Turns the marks of single records into the registry-wide one, so that the change stays
      // pending when the time check below postpones the save.
      MarkModifiedLocked();
    }
  }
  if (check_time && TickElapsed(last_save_tick_, now) < kDueSaveIntervalMs) {
    return true;
  }
  const bool saved = SaveLocked();
  last_save_tick_ = now;
  return saved;
}

void CProjectFileRegistry::SaveDueFiles() {
  std::lock_guard<std::mutex> lock(save_mu_);
  const uint32_t now = GetTickCount();
  SaveDocuments(/*check_time=*/true, now);
  SaveRegistryIfNeeded(/*check_time=*/true, now);
}

bool CProjectFileRegistry::SaveAll() {
  std::lock_guard<std::mutex> lock(save_mu_);
  const uint32_t now = GetTickCount();
  // Both results are stored before they are combined, so a document that cannot be saved does not
  // keep the registry from being written.
  const bool documents_saved = SaveDocuments(/*check_time=*/false, now);
  const bool registry_saved = SaveRegistryIfNeeded(/*check_time=*/false, now);
  return documents_saved && registry_saved;
}

// Makes one record's change durable or takes it back. `change` runs with save_mu_ held and
// records_mu_ free: it may call methods that lock the records, but calling Save, SaveAll,
// SaveDueFiles or ChangeAndSave from it would deadlock. False means the change was undone; true
// does not tell whether `change` itself succeeded.
bool CProjectFileRegistry::ChangeAndSave(uint32_t file_id, const std::function<bool()>& change) {
  std::lock_guard<std::mutex> lock(save_mu_);
  // Stays empty when the record does not exist yet; undoing then means erasing what `change`
  // added.
  std::optional<ProjectFileRecord> before;
  {
    std::lock_guard<std::mutex> records_lock(records_mu_);
    auto it = records_.find(file_id);
    if (it != records_.end()) before = it->second;
  }
  const bool changed = change();
  // The order matters: the save is tried whenever anything is pending, even if `change` did
  // nothing. A failed save counts as a failure only when there is a change of this call to undo.
  if (!NeedsSave() || SaveLocked() || !changed) return true;
  // Only this record goes back: a document job may have changed the
  // statistics of another meanwhile.
  std::lock_guard<std::mutex> records_lock(records_mu_);
  if (before) {
    records_[file_id] = std::move(*before);
  } else {
    records_.erase(file_id);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Documents

uint32_t CProjectFileRegistry::GetUserTask(uint32_t file_id, uint32_t user_id) {
  // The first assignment of the user decides. The result is shifted by one to keep 0 free for "not
  // assigned": Task 0 gives 1, Task 1 gives 2.
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find(file_id);
  if (it == records_.end()) return 0;
  for (const FileAssignment& a : it->second.Info.Assignments) {
    if (a.UserId == user_id) return a.Task + 1;
  }
  return 0;
}

// True only says that the key fits the record; *task can still be 0 for a user without an
// assignment. The record's state is not checked, so a pending upload passes as well.
bool CProjectFileRegistry::CheckFileKey(uint32_t file_id, const std::u16string& key,
                                        uint32_t user_id, uint32_t* task) {
  {
    // Confined to its own block because GetUserTask locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(records_mu_);
    auto it = records_.find(file_id);
    if (it == records_.end() || it->second.Info.Key != key) return false;
  }
  *task = GetUserTask(file_id, user_id);
  return true;
}

CDataFileManager* CProjectFileRegistry::OpenDataFile(uint32_t file_id, uint32_t user_id) {
  {
    std::lock_guard<std::mutex> lock(records_mu_);
    auto it = records_.find(file_id);
    // Full rights skip the assignment check, not the record: a removed or
    // never confirmed file is not served from a document left on disk.
    if (it == records_.end() || it->second.State != kFileRecordActive) {
      return nullptr;
    }
  }
  // User id 0 stands for full rights and needs no assignment.
  if (user_id != 0 && GetUserTask(file_id, user_id) == 0) return nullptr;

  CDataFileManager* manager = nullptr;
  {
    // Held across Load, so two jobs asking for the same file cannot both load it and end up with
    // separate managers whose changes overwrite each other.
    std::lock_guard<std::mutex> lock(documents_mu_);
    auto it = open_documents_.find(file_id);
    if (it != open_documents_.end()) {
      manager = it->second.get();
      manager->AddRef();
    } else {
      auto fresh = std::make_unique<CDataFileManager>(DataFileOwnerFor(file_id), group_, file_id);
      // A failed load leaves nothing in the map, so the next open tries the disk again.
      if (!fresh->Load()) return nullptr;
      manager = fresh.get();
      // With this extra reference an idle document stays loaded: one job makes the count 2, and
      // its release brings it back to 1, not 0. RemoveFile relies on 1 meaning that no job is
      // using the document.
      manager->AddRef();  // the map's own reference
      manager->AddRef();  // the caller's
      open_documents_[file_id] = std::move(fresh);
    }
  }
  manager->set_last_access(GetTickCount());
  return manager;
}

void CProjectFileRegistry::ReleaseDataFile(uint32_t file_id, CDataFileManager* manager) {
  if (manager == nullptr) return;
  std::lock_guard<std::mutex> lock(documents_mu_);
  // Reaches 0 only when the map's own reference is given up as well; the pointer comparison below
  // then makes sure that the entry erased is this manager and not another one under the same id.
  if (manager->Release() > 0) return;
  auto it = open_documents_.find(file_id);
  if (it != open_documents_.end() && it->second.get() == manager) {
    open_documents_.erase(it);
  }
}

// Refuses while a job holds the document, and when the record is missing or the key differs. Only
// memory changes here: the registry file follows with the next save, and the document file is not
// touched.
bool CProjectFileRegistry::RemoveFile(uint32_t file_id, const std::u16string& key) {
  // Declared outside the block so that the manager is destroyed after both locks are released.
  std::unique_ptr<CDataFileManager> dropped;
  {
    // Both locks stay held from the check to the erase, in the order documents then records, so no
    // job can get a new reference in between.
    std::lock_guard<std::mutex> documents_lock(documents_mu_);
    auto open = open_documents_.find(file_id);
    if (open != open_documents_.end() && open->second->RefCount() != 1) {
      return false;
    }
    std::lock_guard<std::mutex> records_lock(records_mu_);
    auto it = records_.find(file_id);
    if (it == records_.end() || it->second.Info.Key != key) return false;
    records_.erase(it);
    if (open != open_documents_.end()) {
      dropped = std::move(open->second);
      open_documents_.erase(open);
    }
    MarkModifiedLocked();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Records

uint32_t CProjectFileRegistry::NextFileIdLocked() {
  for (;;) {
    ++last_file_id_;
    if (last_file_id_ == 0) continue;  // ids are never 0
    if (records_.count(last_file_id_) != 0) continue;
    // A document file can outlive its record, since RemoveFile leaves it on disk. Reusing its id
    // would connect a new upload with old content.
    if (FileExists(files_folder_ + "VD" + std::to_string(last_file_id_) + "." +
                   std::to_string(group_))) {
      continue;
    }
    return last_file_id_;
  }
}

// Fields that the server decides are overwritten whatever the caller sent. The record is not
// marked as modified, because a pending one is not saved; CompleteUpload does that. The returned
// copy carries the new file id.
FileInfo CProjectFileRegistry::AddUploadedFile(FileInfo info, uint32_t user_id) {
  info.Reserved = 0;
  info.UserId = user_id;
  info.DataSize = 0;
  info.UploadTime = GetPackedTime();
  info.Assignments.clear();

  std::lock_guard<std::mutex> lock(records_mu_);
  const uint32_t now = GetTickCount();
  // Old pending uploads are cleaned up here, when a new one arrives. A repeated upload by the same
  // user with the same key replaces the earlier attempt; active records are not affected, even
  // with an equal key.
  for (auto it = records_.begin(); it != records_.end();) {
    const ProjectFileRecord& r = it->second;
    const bool expired =
        r.State == kFileRecordPending && TickElapsed(r.Stamp, now) > kPendingUploadLifetimeMs;
    const bool replaced =
        r.State == kFileRecordPending && r.Info.UserId == user_id && r.Info.Key == info.Key;
    it = (expired || replaced) ? records_.erase(it) : std::next(it);
  }
  info.FileId = NextFileIdLocked();
  ProjectFileRecord record;
  record.State = kFileRecordPending;
  record.Stamp = now;
  record.Info = info;
  records_[info.FileId] = std::move(record);
  return info;
}

// Works once per upload: a second call finds the record active and returns false.
bool CProjectFileRegistry::CompleteUpload(uint32_t file_id, const std::u16string& key) {
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find(file_id);
  if (it == records_.end() || it->second.State != kFileRecordPending ||
      it->second.Info.Key != key) {
    return false;
  }
  // From here on the record can be opened, listed and saved.
  it->second.State = kFileRecordActive;
  it->second.Modified = true;
  return true;
}

std::vector<FileInfo> CProjectFileRegistry::ListFiles(uint32_t user_id) {
  std::lock_guard<std::mutex> lock(records_mu_);
  std::vector<FileInfo> list;
  for (const auto& [id, record] : records_) {
    if (record.State != kFileRecordActive) continue;
    // User id 0 lists every active file. A flag is used instead of adding inside the loop, so a
    // user with two assignments gets the file once.
    bool listed = user_id == 0;
    for (const FileAssignment& a : record.Info.Assignments) {
      if (a.UserId == user_id) listed = true;
    }
    if (listed) list.push_back(record.Info);
  }
  return list;
}

bool CProjectFileRegistry::GetFileInfo(uint32_t file_id, const std::u16string& key,
                                       uint32_t user_id, FileInfo* info) {
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find(file_id);
  // The caller cannot tell an unknown id, a pending file, a wrong key and a missing assignment
  // apart: each gives false and leaves *info unchanged.
  if (it == records_.end() || it->second.State != kFileRecordActive || it->second.Info.Key != key) {
    return false;
  }
  if (user_id != 0) {
    bool assigned = false;
    for (const FileAssignment& a : it->second.Info.Assignments) {
      if (a.UserId == user_id) assigned = true;
    }
    if (!assigned) return false;
  }
  *info = it->second.Info;
  return true;
}

// Takes over the assignments and the note and ignores the other fields of `info`, such as the
// statistics. True means the record was found, even if nothing differed; equal values set no mark
// and so cause no save.
bool CProjectFileRegistry::UpdateFileInfo(const FileInfo& info) {
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find(info.FileId);
  if (it == records_.end() || it->second.State != kFileRecordActive ||
      it->second.Info.Key != info.Key) {
    return false;
  }
  FileInfo& stored = it->second.Info;
  if (stored.Assignments != info.Assignments) {
    stored.Assignments = info.Assignments;
    it->second.Modified = true;
  }
  if (stored.Note != info.Note) {
    stored.Note = info.Note;
    it->second.Modified = true;
  }
  return true;
}

// The callbacks keep `this`, so the registry must outlive the manager. Both lock records_mu_, so
// calling a manager with that lock held can deadlock.
DataFileOwner CProjectFileRegistry::DataFileOwnerFor(uint32_t file_id) {
  DataFileOwner owner;
  owner.files_folder = files_folder_;
  owner.assignments = [this, file_id] { return CopyAssignments(file_id); };
  owner.statistics = [this, file_id](const ProjectDocument& doc) {
    UpdateStatistics(file_id, doc);
  };
  return owner;
}

// Returns a copy, because the manager reads the list after the lock is released. A file without a
// record gives an empty list.
std::vector<FileAssignment> CProjectFileRegistry::CopyAssignments(uint32_t file_id) {
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find(file_id);
  if (it == records_.end()) return {};
  return it->second.Info.Assignments;
}

void CProjectFileRegistry::UpdateStatistics(uint32_t file_id, const ProjectDocument& doc) {
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find(file_id);
  if (it == records_.end()) return;
  FileInfo& info = it->second.Info;
  // The record's own counters are passed as old and new values at once, so the record is marked
  // only when a number changes; an edit that leaves all three counts equal causes no registry
  // save.
  if (CountUnitStates(doc, &info.UnitCount, &info.TranslatedCount, &info.ReviewedCount)) {
    it->second.Modified = true;
  }
}

// Returns records of either state, pending ones included, without checking key or user.
bool CProjectFileRegistry::GetRecord(uint32_t file_id, ProjectFileRecord* record) {
  std::lock_guard<std::mutex> lock(records_mu_);
  auto it = records_.find(file_id);
  if (it == records_.end()) return false;
  *record = it->second;
  return true;
}

// Looks at the single marks too, because CompleteUpload, UpdateFileInfo and UpdateStatistics set
// only those and leave modified_ alone.
bool CProjectFileRegistry::NeedsSave() {
  std::lock_guard<std::mutex> lock(records_mu_);
  if (modified_) return true;
  for (const auto& [id, record] : records_) {
    if (record.Modified) return true;
  }
  return false;
}

size_t CProjectFileRegistry::OpenDocumentCount() {
  std::lock_guard<std::mutex> lock(documents_mu_);
  return open_documents_.size();
}

}  // namespace vorn
