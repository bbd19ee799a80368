// CProjectFileRegistry: the worker's table of a group's project files, one
// FileInfo per file id, kept as "database/GROUP<n>.PRJ", and the owner of
// the open document files (CDataFileManager, project_data_file.h).
//
// GROUP<n>.PRJ (integers little-endian):
//
//   offset 0   "DATA" (44 41 54 41)
//   offset 4   u16 version 256 (00 01)
//   offset 6   a counted list of FileInfo (shared/file_info.h): the active
//              records in ascending file id order
//
// Example: one active record with empty texts and no assignments is
//   44 41 54 41 00 01 01 <the record's 48 bytes>
// A registry without active records has no file.
//
// A file's record is born pending at upload_file, becomes active at
// upload_completed and leaves at remove_file (or, while pending, an hour
// later). Pending records are never written.
//
// Thread-safe. Locks, taken only in this order: the save lock (one save of
// documents or registry at a time: the autosave thread and the save at
// save-and-quit may overlap), the documents lock (the open-documents map
// and the drop of a reference count to zero), a manager's own lock, the
// records lock (the records, the modified flag and the last file id).

#ifndef VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_FILE_REGISTRY_H_
#define VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_FILE_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/module/tmworker/project/project_data_file.h"
#include "shared/file_info.h"

namespace vorn {

constexpr uint32_t kFileRecordPending = 0;
constexpr uint32_t kFileRecordActive = 1;

// A pending upload that is not confirmed within this time is dropped at the
// next upload of the group (ms).
constexpr uint32_t kPendingUploadLifetimeMs = 3600000;
// A changed document or registry is saved by the autosave no sooner than
// this after its last due save (ms)...
constexpr uint32_t kDueSaveIntervalMs = 300000;
// ...and a document only when no job has opened it for this long (ms).
constexpr uint32_t kDocumentQuietMs = 10000;

struct ProjectFileRecord {
  uint32_t State = kFileRecordPending;
  uint32_t Stamp = 0;     // tick at which a pending record was added
  bool Modified = false;  // changed since the registry file was written
  FileInfo Info;
};

class CProjectFileRegistry {
 public:
  // `program_folder` ends in '/'; the registry lives in its "database/"
  // folder and the documents in its "files/" folder.
  CProjectFileRegistry(std::string program_folder, uint32_t group);
  ~CProjectFileRegistry();
  CProjectFileRegistry(const CProjectFileRegistry&) = delete;
  CProjectFileRegistry& operator=(const CProjectFileRegistry&) = delete;

  // "<program folder>database/GROUP<n>.PRJ".
  std::string GetPath() const;
  // "<program folder>files/".
  const std::string& files_folder() const { return files_folder_; }
  uint32_t group() const { return group_; }

  // ---- start, autosave and quit

  // Reads the registry file. A missing file is an empty registry (true).
  // A damaged one (wrong magic or version, a list that does not read whole)
  // is first copied aside as "<path>.damaged-<date>-<time>" (reported on
  // stderr), so the next save cannot destroy what may still be rescued;
  // then "<path>.BAK" is loaded in its place (true). When that fails too
  // the registry stays empty and the result is false. After a damaged
  // file, the first save that succeeds leaves "<path>.BAK" as it is.
  bool Load();

  // Writes the active records safely; with none, deletes the file.
  bool Save();

  // The autosave step (every ten seconds): saves each changed document
  // that has been left alone long enough, then the registry if due.
  void SaveDueFiles();

  // Saves every changed document and the registry if it needs it; at
  // save-and-quit and when the module stops. False when any save failed.
  bool SaveAll();

  // Runs `change`, a request that may change the record of `file_id` and
  // returns whether it did, then writes the registry file if it needs it,
  // with the autosave held off. When the request changed the record and
  // the write failed, the record is put back as it was and the result is
  // false: a change that is not on disk is not kept.
  bool ChangeAndSave(uint32_t file_id, const std::function<bool()>& change);

  // ---- project files

  // 0 when the file has no record or the user no assignment on it;
  // otherwise the Task of the user's first assignment plus 1.
  uint32_t GetUserTask(uint32_t file_id, uint32_t user_id);

  // True when a record with that id exists (pending or active) and its Key
  // equals `key` exactly; `*task` then gets GetUserTask's value.
  bool CheckFileKey(uint32_t file_id, const std::u16string& key, uint32_t user_id, uint32_t* task);

  // The open document file with one reference for the caller, loading it
  // on first use; null when the file has no active record, the user (when
  // not 0, which callers pass for full rights) has no assignment on it, or
  // the file does not load. Give the reference back with ReleaseDataFile.
  CDataFileManager* OpenDataFile(uint32_t file_id, uint32_t user_id);
  void ReleaseDataFile(uint32_t file_id, CDataFileManager* manager);

  // remove_file: false while a job holds the document, or when no record
  // of that id has that Key. Otherwise the record and the open document
  // (unsaved changes included) are dropped; the document file stays.
  bool RemoveFile(uint32_t file_id, const std::u16string& key);

  // upload_file: records `info` as a pending upload of `user_id` under a
  // new file id and returns the record as stored.
  FileInfo AddUploadedFile(FileInfo info, uint32_t user_id);

  // upload_completed: activates the pending record of that id and Key.
  bool CompleteUpload(uint32_t file_id, const std::u16string& key);

  // get_file_list: the active records by file id; with a user id only
  // those that assign that user.
  std::vector<FileInfo> ListFiles(uint32_t user_id);

  // get_file_info: the active record of that id and Key, which must assign
  // `user_id` unless it is 0.
  bool GetFileInfo(uint32_t file_id, const std::u16string& key, uint32_t user_id, FileInfo* info);

  // update_file_info: replaces the Assignments and the Note of the active
  // record with info.FileId and info.Key; false when there is none.
  bool UpdateFileInfo(const FileInfo& info);

  // ---- for the document managers (records lock only)

  // What the manager of `file_id` needs of the registry.
  DataFileOwner DataFileOwnerFor(uint32_t file_id);
  std::vector<FileAssignment> CopyAssignments(uint32_t file_id);
  // Recomputes the record's statistics from `doc`; marks it when changed.
  void UpdateStatistics(uint32_t file_id, const ProjectDocument& doc);

  // ---- for tests

  // The record of that id; false when there is none.
  bool GetRecord(uint32_t file_id, ProjectFileRecord* record);
  bool NeedsSave();
  size_t OpenDocumentCount();

 private:
  // REQUIRES: records_mu_ held. The next free id above the last one given:
  // not in the records, and without a document file on disk (a restart
  // begins the count again, and a stored document must never be
  // overwritten by an upload).
  uint32_t NextFileIdLocked();
  // REQUIRES: records_mu_ held.
  void MarkModifiedLocked();
  // REQUIRES: save_mu_ held, for the four below.
  bool SaveLocked();
  // Saves the registry when a change is recorded (and, with `check_time`,
  // its last due save is old enough).
  // Both false when a save they tried failed.
  bool SaveRegistryIfNeeded(bool check_time, uint32_t now);
  bool SaveDocuments(bool check_time, uint32_t now);

  const std::string database_folder_;
  const std::string files_folder_;
  const uint32_t group_;

  std::mutex save_mu_;

  std::mutex documents_mu_;
  std::map<uint32_t, std::unique_ptr<CDataFileManager>>
      open_documents_;  // GUARDED_BY(documents_mu_)

  std::mutex records_mu_;
  std::map<uint32_t, ProjectFileRecord> records_;  // GUARDED_BY(records_mu_)
  uint32_t last_file_id_ = 0;                      // GUARDED_BY(records_mu_)
  bool modified_ = false;                          // GUARDED_BY(records_mu_)
  // Counts the changes that set modified_, so a save clears the flag only
  // when nothing changed while it wrote.
  uint64_t change_count_ = 0;  // GUARDED_BY(records_mu_)

  uint32_t last_save_tick_ = 0;  // GUARDED_BY(save_mu_)
  // The registry file existed but did not load in this run; cleared by
  // the first save that succeeds. Set by Load, then GUARDED_BY(save_mu_).
  bool live_file_damaged_ = false;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_FILE_REGISTRY_H_
