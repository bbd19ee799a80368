// CResourceStore: the images users upload for their documents and comments.
//
// Each image is one file, <upload folder><id>.jpg / .png / .gif, and one
// RESOURCE_INDEX_RECORD { id, type } with any number of
// RESOURCE_OWNER_RECORD { id, owner id, owner type } rows. An upload starts
// unattached (owner type 0, owner id 0); saving a document or comment whose
// text names the image attaches it. An image dies, file and index row
// together, when its last owner row goes: by an owner change, by its
// owner's removal, at the end of the uploading session (RemoveUnattached),
// or at the next start (RemoveOrphans) for uploads that a crash left
// unattached.
//
// Owned by the server object; ids come from counter 12, never reused.
//
// Thread-safety: thread-safe. One mutex; the owner changes hold it for their
// whole transaction, AddResource only while taking the id, the lookups not
// at all. Lock order: the document store's lock before this one
// (SetOwnerResources is called under it); ReleaseOwners and
// RemoveUnattached are called with no other store lock held. Callers are
// attached threads.

#ifndef VORN_SERVER_STORE_RESOURCE_STORE_H_
#define VORN_SERVER_STORE_RESOURCE_STORE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

class CSqliteConnection;
class CSystemDatabase;

// Image types.
constexpr int32_t kImageJpeg = 1;
constexpr int32_t kImagePng = 2;
constexpr int32_t kImageGif = 3;

// Owner types.
constexpr int32_t kOwnerNone = 0;      // a fresh upload, owner id 0
constexpr int32_t kOwnerDocument = 1;  // owner id: the document's object id
constexpr int32_t kOwnerComment = 2;   // owner id: the comment's object id

// ReadResourceFile reads only files smaller than this, in bytes.
constexpr int64_t kMaxResourceFileSize = 16 * 1024 * 1024;

// (owner type, owner id)
using ResourceOwner = std::pair<int32_t, int32_t>;

class CResourceStore {
 public:
  // `upload_folder` ends in '/' and must exist.
  CResourceStore(CSystemDatabase* database, std::string upload_folder);
  CResourceStore(const CResourceStore&) = delete;
  CResourceStore& operator=(const CResourceStore&) = delete;

  // RemoveOrphans, then the counter. False when the counter cannot be read.
  bool Initialize();

  // Writes the file and registers the image with one owner row; the new id,
  // 0 on failure (the id stays consumed; no file is left behind).
  int32_t AddResource(const void* data, size_t size, int32_t type, int32_t owner_type,
                      int32_t owner_id);
  // The file path and type of a registered image; false (type 0) when
  // unknown.
  bool GetResourcePath(int32_t id, std::string* path, int32_t* type);
  // The image's bytes; their number, 0 for an unknown image or an
  // unreadable file.
  size_t ReadResource(int32_t id, int32_t* type, std::string* bytes);

  // Makes `ids` the owner's complete set of images: rows for ids no longer
  // named go (and images left without owner die), rows for new ids are
  // added. Afterwards `ids` holds only the newly attached ids.
  bool SetOwnerResources(int32_t owner_id, int32_t owner_type, std::set<int32_t>* ids);
  // Removes the owners from every image; images left without owner die.
  void ReleaseOwners(const std::vector<ResourceOwner>& owners);
  // Drops the unattached rows of the images of an ended session.
  bool RemoveUnattached(const std::set<int32_t>& ids);
  // Drops every unattached row (run at start).
  void RemoveOrphans();

  bool LoadCounter();
  bool SaveCounter();  // REQUIRES: mutex_ held

  const std::string& upload_folder() const { return folder_; }

 private:
  // (image id, type) of images whose index row went in a transaction; their
  // files are deleted once it has committed, so a rollback never leaves an
  // index row without its file.
  using DoomedFiles = std::vector<std::pair<int32_t, int32_t>>;

  // Removes the image's index row when no owner row is left and notes its
  // file in `doomed`. Inside the caller's write transaction; false on a
  // database error.
  bool DropImageIfUnowned(CSqliteConnection* connection, int32_t id, DoomedFiles* doomed);
  void DeleteFiles(const DoomedFiles& doomed);

  CSystemDatabase* const database_;
  const std::string folder_;
  std::mutex mutex_;
  int32_t last_id_ = 0;  // GUARDED_BY(mutex_)
};

// <folder><id> with ".jpg", ".png" or ".gif" by type; no extension for any
// other type.
std::string GetResourceFilePath(const std::string& folder, int32_t id, int32_t type);
// Creates (replacing) the file and writes all bytes; a file that was not
// fully written is removed.
bool WriteResourceFile(const std::string& folder, int32_t id, int32_t type, const void* data,
                       size_t size);
// The whole file when it is smaller than kMaxResourceFileSize; 0 bytes
// otherwise or when it cannot be read.
size_t ReadResourceFile(const std::string& folder, int32_t id, int32_t type, std::string* bytes);
// Removes the file; a missing file counts as removed.
bool DeleteResourceFile(const std::string& folder, int32_t id, int32_t type);

}  // namespace vorn

#endif  // VORN_SERVER_STORE_RESOURCE_STORE_H_
