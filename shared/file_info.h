// FileInfo: the record of one project file. The server forwards it when a
// file is uploaded or its information changes, the worker answers it for
// file requests, and the project registry file holds a counted list of it.
//
// Wire form (offsets from the record's start; integers u32 little-endian;
// strings and lists in the encoding of shared/binary_io.h):
//
//   0   Reserved          20  UploadTime        40  ReviewedCount
//   4   HeaderSize        24  DataSize          44  Name  (UTF-16 string)
//   8   FileId            28  Revision              Key   (UTF-16 string)
//   12  ProjectId         32  UnitCount             Note  (UTF-16 string)
//   16  UserId            36  TranslatedCount       Assignments: counted
//                                                   list of (Task, UserId)
//
// Revision travels eighth, between DataSize and UnitCount, although it is
// the last number in memory; both programs depend on exactly this order.
// A record with empty texts and no assignments is 48 bytes: the 44 fixed
// bytes, 00 00 00 for the texts and 00 for the list.
//
// The code that reads and writes the record is BinaryReader::ReadFileInfo,
// BinaryReader::ReadFileInfoList, BinaryWriter::WriteFileInfo and
// BinaryWriter::WriteFileInfoList, defined in file_info.cc.

#ifndef VORN_SHARED_FILE_INFO_H_
#define VORN_SHARED_FILE_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "shared/binary_io.h"

namespace vorn {

// What a user does with a project file.
constexpr uint32_t kFileTaskOwnCopy = 0;  // works on a copy of their own
constexpr uint32_t kFileTaskShared = 1;   // works on the shared document

struct FileAssignment {
  uint32_t Task = kFileTaskOwnCopy;
  uint32_t UserId = 0;

  bool operator==(const FileAssignment&) const = default;
};

struct FileInfo {
  // Carried unchanged; 0 for a newly recorded upload.
  uint32_t Reserved = 0;
  // Bytes of the upload's header part (the server keeps it as its own file).
  uint32_t HeaderSize = 0;
  // The file's id within the group, given by the worker; 0 in a new
  // upload's record. The key of the project registry.
  uint32_t FileId = 0;
  // The group number of the project.
  uint32_t ProjectId = 0;
  // The user who uploaded the file.
  uint32_t UserId = 0;
  // Packed time at which the worker recorded the upload.
  uint32_t UploadTime = 0;
  // Bytes of the upload's document part as the client announced it.
  uint32_t DataSize = 0;
  // Statistics of the stored document.
  uint32_t UnitCount = 0;
  uint32_t TranslatedCount = 0;
  uint32_t ReviewedCount = 0;
  // The upload's revision as the client gives it; upload slots match on it.
  uint32_t Revision = 0;
  std::u16string Name;
  // The client's key of the file ("rid" in requests).
  std::u16string Key;
  std::u16string Note;
  std::vector<FileAssignment> Assignments;

  bool operator==(const FileInfo&) const = default;
};

// Bytes of the record before its first string.
constexpr size_t kFileInfoFixedBytes = 44;

}  // namespace vorn

#endif  // VORN_SHARED_FILE_INFO_H_
