// The document file of one project file, "files/VD<file id>.<group>", and
// CDataFileManager, which keeps that file's documents in memory while the
// worker runs: the shared document and the private copies of the users who
// work on copies of their own.
//
// File format (integers little-endian):
//
//   offset 0   "DB" (44 42)
//   offset 2   u16 version 256 (00 01)
//   offset 4   u32 number of documents N
//   offset 8   N entries: "FILE" (46 49 4C 45), u32 0, then a document body
//              (project_document.h)
//
// The first document is the shared one; the others are copies, each known
// by its OwnerId. The server writes a new upload's file with one document:
//   44 42 00 01 01 00 00 00 46 49 4C 45 00 00 00 00 <body>
//
// Lock order of the project files: the registry's documents lock, then a
// manager's lock, then the registry's records lock (project_file_registry.h).

#ifndef VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_DATA_FILE_H_
#define VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_DATA_FILE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/module/tmworker/project/project_document.h"
#include "shared/binary_io.h"
#include "shared/file_info.h"

namespace vorn {

using DocumentPtr = std::unique_ptr<ProjectDocument>;

// Size of the file head before the first entry: "DB", version, count.
constexpr size_t kDataFileHeadBytes = 8;
// Size of an entry's head: "FILE" and its zero word.
constexpr size_t kDataFileEntryHeadBytes = 8;
constexpr uint16_t kDataFileVersion = 256;

// Reads a whole document file: its documents in file order. False when the
// file is shorter than 17 bytes, has another magic or version, an entry
// head other than "FILE" and 0, a body that does not parse, or no document.
bool ParseDataFile(std::string_view bytes, std::vector<DocumentPtr>* docs);

// Appends a document file holding `docs` in order. False when a document
// cannot be written or the writer fails.
bool WriteDataFile(const std::vector<const ProjectDocument*>& docs, BinaryWriter& writer);

// Which documents a file keeps: the shared one; with no assignments every
// copy; otherwise only copies whose owner's first assignment is a copy of
// their own (a copy is pointless once its owner works on the shared
// document or has left the file).
std::vector<const ProjectDocument*> ChooseDocumentsToKeep(
    const ProjectDocument& shared, const std::vector<DocumentPtr>& copies,
    const std::vector<FileAssignment>& assignments);

// What a data file needs of the registry that opens it, handed over as
// values and callbacks so that the file never includes the registry.
struct DataFileOwner {
  std::string files_folder;  // ends in '/'
  // A snapshot of the file's assignments, taken each time it is written.
  std::function<std::vector<FileAssignment>()> assignments;
  // Called with the manager's lock held after every change, to update the
  // file record's statistics from the changed document.
  std::function<void(const ProjectDocument&)> statistics;
};

// A base with a virtual destructor, so that managers are destroyed through
// it.
class CDataFileManagerBase {
 public:
  virtual ~CDataFileManagerBase() = default;
};

// One open document file. Created and owned by the registry's map of open
// documents; jobs hold counted references (CProjectFileRegistry::
// OpenDataFile / ReleaseDataFile).
//
// Thread-safe: the documents are guarded by the manager's own lock; the
// views and synchronisations hold it for a whole merge, and take the
// registry's records lock inside it (through the statistics callback) to
// update the file's statistics.
class CDataFileManager : public CDataFileManagerBase {
 public:
  CDataFileManager(DataFileOwner owner, uint32_t group, uint32_t file_id);
  ~CDataFileManager() override;
  CDataFileManager(const CDataFileManager&) = delete;
  CDataFileManager& operator=(const CDataFileManager&) = delete;

  // "<files folder>VD<file id>.<group>".
  std::string GetPath() const;

  // Replaces the documents with those of the file. False, with no
  // documents, when the file is missing or damaged.
  bool Load();

  // Writes the documents to a file at `path` (plain, not replaced safely).
  bool Write(const std::string& path);

  // Writes the file safely (".$$$", then ".BAK", then the rename). The
  // modified mark is cleared only when nothing changed since the documents
  // were taken for writing, so a synchronisation that lands during a save
  // is written by the next one.
  bool Save();

  // The document a user working on the shared document gets: the shared
  // document with every copy's finished work merged in. Null on failure.
  DocumentPtr BuildSharedView();

  // The document a user working on a copy gets: the shared document with
  // their copy merged in, and other users' unreviewed targets withheld.
  DocumentPtr BuildUserView(uint32_t user_id);

  // Merges an upload (OwnerId = the requester) into the shared document and
  // returns the merged document; null (nothing changed) when the upload has
  // a unit without parts or cannot be merged. The upload's client marks
  // are cleared.
  DocumentPtr SyncShared(ProjectDocument* uploaded);

  // Merges an upload into the requester's copy and returns the merged
  // document with others' unreviewed work withheld; null as above.
  DocumentPtr SyncCopy(ProjectDocument* uploaded);

  bool IsModified() const;

  // References; changed by the registry under its documents lock.
  int32_t AddRef() { return ++refs_; }
  int32_t Release() { return --refs_; }
  int32_t RefCount() const { return refs_.load(); }

  uint32_t file_id() const { return file_id_; }
  uint32_t last_access() const { return last_access_.load(); }
  void set_last_access(uint32_t tick) { last_access_.store(tick); }
  uint32_t last_save_tick() const { return last_save_tick_.load(); }
  void set_last_save_tick(uint32_t tick) { last_save_tick_.store(tick); }

  // For tests: the number of copies kept, and a copy of one document
  // (0 the shared one, 1.. the copies in order); null when there is none.
  size_t CopyCount() const;
  DocumentPtr CloneDocument(size_t index) const;
  // For tests: runs between taking the documents for a save and writing
  // them, without the manager's lock.
  void SetSaveHookForTest(std::function<void()> hook) { save_hook_ = std::move(hook); }

 private:
  // The file's bytes as Save and Write write them, and the change count
  // they reflect.
  bool Serialize(std::string* bytes, uint64_t* change_count);
  // REQUIRES: mu_ held. Marks the documents changed and updates the file
  // record's statistics from `doc`.
  void NoteChangeLocked(const ProjectDocument& doc);
  // REQUIRES: mu_ held. The first copy owned by `owner`, or copies_.end().
  std::vector<DocumentPtr>::iterator FindCopyLocked(uint32_t owner);

  std::atomic<int32_t> refs_{0};
  mutable std::mutex mu_;
  DocumentPtr main_;                 // GUARDED_BY(mu_)
  std::vector<DocumentPtr> copies_;  // GUARDED_BY(mu_)
  bool modified_ = false;            // GUARDED_BY(mu_)
  uint64_t change_count_ = 0;        // GUARDED_BY(mu_)
  const DataFileOwner owner_;
  const uint32_t group_;
  const uint32_t file_id_;
  std::atomic<uint32_t> last_access_{0};     // tick of the last open
  std::atomic<uint32_t> last_save_tick_{0};  // tick of the last due save
  std::function<void()> save_hook_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_DATA_FILE_H_
