/*
 * Packs one shared document and the users' private copies into a single file, and keeps them in
 * memory behind one mutex. Load puts the first document in main_ and the rest in copies_. Views
 * are composed from these on request, while a sync merges an upload and replaces main_ or one copy
 * if the result differs. Serialize turns the state back into bytes for Write and Save. Disk access
 * happens outside the lock, so Save compares change counts to learn whether a sync came in
 * between. Methods ending in Locked expect the caller to hold mu_.
 */
#include "server/module/tmworker/project/project_data_file.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/files.h"
#include "server/module/tmworker/project/document_merge.h"
#include "shared/packed_time.h"

namespace vorn {

namespace {

constexpr char kDataFileMagic[2] = {'D', 'B'};
constexpr char kEntryMagic[4] = {'F', 'I', 'L', 'E'};
// The shortest loadable file: the head, one entry head and a body's first
// byte.
constexpr size_t kMinDataFileBytes = 17;

bool AllUnitsHaveParts(const ProjectDocument& doc) {
  for (const DocUnit& unit : doc.Units) {
    if (unit.Parts.empty()) return false;
  }
  return true;
}

}  // namespace

// A single cursor, pos, walks the file: each entry head moves it by a fixed size and ParseDocument
// moves it past the body. On false, docs may still hold the entries parsed before the bad one.
bool ParseDataFile(std::string_view bytes, std::vector<DocumentPtr>* docs) {
  docs->clear();
  if (bytes.size() < kMinDataFileBytes) return false;
  BinaryReader head(bytes);
  char magic[2];
  uint16_t version = 0;
  uint32_t count = 0;
  head.ReadBytes(sizeof(magic), magic);
  head.ReadInt16(&version);
  head.ReadInt32(&count);
  if (head.failed() || std::memcmp(magic, kDataFileMagic, 2) != 0 || version != kDataFileVersion) {
    return false;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t pos = kDataFileHeadBytes;
  // The count from the head just bounds the loop and reserves no memory, so a count larger than
  // the file's entries fails at the first one that cannot be read.
  for (uint32_t i = 0; i < count; ++i) {
    BinaryReader entry(data + pos, bytes.size() - pos);
    char entry_magic[4];
    uint32_t zero = 1;
    if (entry.ReadBytes(sizeof(entry_magic), entry_magic) == 0 || !entry.ReadInt32(&zero) ||
        std::memcmp(entry_magic, kEntryMagic, 4) != 0 || zero != 0) {
      return false;
    }
    pos += kDataFileEntryHeadBytes;
    auto doc = std::make_unique<ProjectDocument>();
    if (!ParseDocument(data, bytes.size(), &pos, doc.get())) return false;
    docs->push_back(std::move(doc));
  }
  // A count of 0 is refused, so success guarantees the docs[0] that Load takes as the shared
  // document.
  return !docs->empty();
}

bool WriteDataFile(const std::vector<const ProjectDocument*>& docs, BinaryWriter& writer) {
  if (docs.size() > UINT32_MAX) return false;
  writer.WriteBytes(kDataFileMagic, sizeof(kDataFileMagic));
  writer.WriteInt16(kDataFileVersion);
  writer.WriteInt32(static_cast<uint32_t>(docs.size()));
  for (const ProjectDocument* doc : docs) {
    writer.WriteBytes(kEntryMagic, sizeof(kEntryMagic));
    writer.WriteInt32(0);
    if (!WriteDocument(*doc, writer)) return false;
  }
  return !writer.failed();
}

// The shared document goes first because Load relies on that position. Without assignments every
// copy is kept; otherwise a copy stays if its owner's first assignment is kFileTaskOwnCopy. If
// user 7 is listed first with another task and then with kFileTaskOwnCopy, the copy is left out.
// The pointers are borrowed, so the documents must outlive the result.
std::vector<const ProjectDocument*> ChooseDocumentsToKeep(
    const ProjectDocument& shared, const std::vector<DocumentPtr>& copies,
    const std::vector<FileAssignment>& assignments) {
  std::vector<const ProjectDocument*> chosen{&shared};
  for (const DocumentPtr& copy : copies) {
    if (assignments.empty()) {
      chosen.push_back(copy.get());
      continue;
    }
    if (copy->OwnerId == 0) continue;
    for (const FileAssignment& a : assignments) {
      if (a.UserId != copy->OwnerId) continue;
      if (a.Task == kFileTaskOwnCopy) chosen.push_back(copy.get());
      break;  // only the owner's first assignment counts
    }
  }
  return chosen;
}

// ---------------------------------------------------------------------------
// CDataFileManager

CDataFileManager::CDataFileManager(DataFileOwner owner, uint32_t group, uint32_t file_id)
    : owner_(std::move(owner)), group_(group), file_id_(file_id) {}

CDataFileManager::~CDataFileManager() = default;

// No separator is added, so files_folder must end with one. File 12 of group 3 gives the folder
// followed by "VD12.3".
std::string CDataFileManager::GetPath() const {
  return owner_.files_folder + "VD" + std::to_string(file_id_) + "." + std::to_string(group_);
}

// Reading and parsing fill a local list before the lock is taken, so a failed load leaves the
// documents in memory as they were.
bool CDataFileManager::Load() {
  std::vector<DocumentPtr> docs;
  try {
    std::string bytes;
    if (!ReadFileToString(GetPath(), &bytes)) return false;
    if (!ParseDataFile(bytes, &docs)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  main_ = std::move(docs[0]);
  copies_.clear();
  for (size_t i = 1; i < docs.size(); ++i) copies_.push_back(std::move(docs[i]));
  modified_ = false;
  return true;
}

// The assignments callback runs before mu_ is taken, so it does not run under the lock. The bytes
// and the change count are taken under one lock and so describe the same state. Copies left out of
// the bytes remain in copies_.
bool CDataFileManager::Serialize(std::string* bytes, uint64_t* change_count) {
  const std::vector<FileAssignment> assignments =
      owner_.assignments ? owner_.assignments() : std::vector<FileAssignment>();
  std::lock_guard<std::mutex> lock(mu_);
  if (!main_) return false;
  BinaryWriter writer(bytes);
  if (!WriteDataFile(ChooseDocumentsToKeep(*main_, copies_, assignments), writer)) {
    return false;
  }
  *change_count = change_count_;
  return true;
}

// Writes the current state to a path of the caller's choice and leaves modified_ as it is, since
// the file at GetPath() is not updated.
bool CDataFileManager::Write(const std::string& path) {
  try {
    std::string bytes;
    uint64_t change_count = 0;
    if (!Serialize(&bytes, &change_count)) return false;
    CFile file;
    if (!file.Open(path, CFile::Mode::kCreate)) return false;
    return file.Write(bytes.data(), bytes.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CDataFileManager::Save() {
  try {
    std::string bytes;
    uint64_t change_count = 0;
    if (!Serialize(&bytes, &change_count)) return false;
    if (save_hook_) save_hook_();
    if (!SafeReplaceFile(GetPath(), bytes)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // A sync may have run since the snapshot. If it was taken at count 5 and the count is now 6,
    // the file lacks that change and modified_ must stay set for the next save.
    if (change_count_ == change_count) modified_ = false;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CDataFileManager::IsModified() const {
  std::lock_guard<std::mutex> lock(mu_);
  return modified_;
}

size_t CDataFileManager::CopyCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return copies_.size();
}

// Index 0 is the shared document and index i is copies_[i - 1]; anything beyond gives null. The
// caller gets its own copy, usable after the lock is released.
DocumentPtr CDataFileManager::CloneDocument(size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  const ProjectDocument* doc =
      index == 0 ? main_.get() : (index <= copies_.size() ? copies_[index - 1].get() : nullptr);
  return doc ? std::make_unique<ProjectDocument>(*doc) : nullptr;
}

std::vector<DocumentPtr>::iterator CDataFileManager::FindCopyLocked(uint32_t owner) {
  for (auto it = copies_.begin(); it != copies_.end(); ++it) {
    if ((*it)->OwnerId == owner) return it;
  }
  return copies_.end();
}

// The statistics callback runs with mu_ held, so it must not call back into methods that lock it.
void CDataFileManager::NoteChangeLocked(const ProjectDocument& doc) {
  modified_ = true;
  ++change_count_;
  if (owner_.statistics) owner_.statistics(doc);
}

// The lock is needed even for a view, because ComposeDocument rewrites the offsets stored in main_
// and the copies.
DocumentPtr CDataFileManager::BuildSharedView() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!main_) return nullptr;
  std::vector<ProjectDocument*> others;
  for (DocumentPtr& copy : copies_) others.push_back(copy.get());
  auto view = std::make_unique<ProjectDocument>();
  if (!ComposeDocument(main_.get(), view.get(), others, kSegmentReviewed)) {
    return nullptr;
  }
  return view;
}

DocumentPtr CDataFileManager::BuildUserView(uint32_t user_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!main_) return nullptr;
  std::vector<ProjectDocument*> others;
  auto copy = FindCopyLocked(user_id);
  if (copy != copies_.end()) others.push_back(copy->get());
  auto view = std::make_unique<ProjectDocument>();
  if (!ComposeDocument(main_.get(), view.get(), others, kSegmentReviewed)) {
    return nullptr;
  }
  // CopyUnit has stamped each segment with the owner of the document it came from. For user 7,
  // units from their copy carry 7 and stay, while unreviewed units from a shared document with
  // OwnerId 0 lose their target.
  WithholdForeignWork(view.get(), user_id);
  return view;
}

// Both compositions build new documents, and main_ is replaced after they succeed, so a null
// result leaves the stored state unchanged.
DocumentPtr CDataFileManager::SyncShared(ProjectDocument* uploaded) {
  if (!AllUnitsHaveParts(*uploaded)) return nullptr;
  for (DocSegment& segment : uploaded->Segments) {
    segment.Flags &= ~kSegmentClientMarks;
  }

  std::lock_guard<std::mutex> lock(mu_);
  if (!main_) return nullptr;
  // The units the client marked as changed win; everything else comes from
  // the shared document where it covers the same text.
  auto merged = std::make_unique<ProjectDocument>();
  if (!ComposeDocument(uploaded, merged.get(), {main_.get()}, kSegmentChanged)) {
    return nullptr;
  }
  // Then the translators' copies fill whatever is not reviewed. The
  // uploader's own copy is older than what they send now (and is dropped
  // when this changes the shared document), so it must not undo it.
  const bool owner_had_copy = FindCopyLocked(uploaded->OwnerId) != copies_.end();
  std::vector<ProjectDocument*> others;
  for (DocumentPtr& copy : copies_) {
    if (copy->OwnerId != uploaded->OwnerId) others.push_back(copy.get());
  }
  if (!others.empty()) {
    auto with_copies = std::make_unique<ProjectDocument>();
    if (!ComposeDocument(merged.get(), with_copies.get(), others, kSegmentReviewed)) {
      return nullptr;
    }
    merged = std::move(with_copies);
  }

  // The comparison ignores times and header words, so sending the same content again neither
  // counts as a change nor drops the uploader's copy.
  if (!DocumentsEqual(*merged, *main_)) {
    auto shared = std::make_unique<ProjectDocument>();
    if (!CopyDocument(*merged, shared.get())) return nullptr;
    // OwnerId 0 marks the shared document; AddDocument counts reviewed units as finished work just
    // for such a document.
    shared->SyncTime = 0;
    shared->OwnerId = 0;
    main_ = std::move(shared);
    NoteChangeLocked(*merged);
    if (owner_had_copy) copies_.erase(FindCopyLocked(uploaded->OwnerId));
  }
  return merged;
}

// The upload's OwnerId must be set beforehand: it selects the copy to replace and becomes the
// EditorId by which WithholdForeignWork recognises the user's own units.
DocumentPtr CDataFileManager::SyncCopy(ProjectDocument* uploaded) {
  if (!AllUnitsHaveParts(*uploaded)) return nullptr;
  const PackedTime now = GetPackedTime();
  uploaded->SyncTime = now;

  std::lock_guard<std::mutex> lock(mu_);
  if (!main_) return nullptr;
  // Reviewed units come from the shared document, everything else from the
  // upload where it covers the text.
  auto merged = std::make_unique<ProjectDocument>();
  if (!ComposeDocument(main_.get(), merged.get(), {uploaded}, kSegmentReviewed)) {
    return nullptr;
  }
  const uint32_t owner = uploaded->OwnerId;
  merged->OwnerId = owner;
  WithholdForeignWork(merged.get(), owner);

  auto existing = FindCopyLocked(owner);
  // An unchanged copy keeps its stored SyncTime and so its rank among the copies. If it dates from
  // 100 and is sent again at 200, another copy from 150 is still searched first.
  if (existing != copies_.end() && DocumentsEqual(**existing, *merged)) {
    return merged;
  }
  merged->SyncTime = now;
  auto copy = std::make_unique<ProjectDocument>();
  if (!CopyDocument(*merged, copy.get())) return nullptr;
  // CopyDocument carries over the SyncTime but not the OwnerId, without which FindCopyLocked would
  // not find this copy again.
  copy->OwnerId = owner;
  if (existing != copies_.end()) {
    *existing = std::move(copy);
  } else {
    copies_.push_back(std::move(copy));
  }
  NoteChangeLocked(*merged);
  return merged;
}

}  // namespace vorn
