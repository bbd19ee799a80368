/*
 * Converts file records, alone or as counted lists, between memory and their wire form. The list
 * functions handle the count and call the record functions for each element, and the first failure
 * ends the whole operation with false. The field order in the reader and the writer must stay
 * identical, because the fixed fields carry no tags.
 */
#include "shared/file_info.h"

#include <algorithm>

namespace vorn {

namespace {

// The smallest record: the fixed part, three empty strings, an empty list.
constexpr size_t kMinFileInfoBytes = kFileInfoFixedBytes + 4;

}  // namespace

bool BinaryReader::ReadFileInfo(FileInfo* info) {
  if (!ReadInt32(&info->Reserved) || !ReadInt32(&info->HeaderSize) || !ReadInt32(&info->FileId) ||
      !ReadInt32(&info->ProjectId) || !ReadInt32(&info->UserId) || !ReadInt32(&info->UploadTime) ||
      !ReadInt32(&info->DataSize) || !ReadInt32(&info->Revision) || !ReadInt32(&info->UnitCount) ||
      !ReadInt32(&info->TranslatedCount) || !ReadInt32(&info->ReviewedCount) ||
      !ReadWString(&info->Name) || !ReadWString(&info->Key) || !ReadWString(&info->Note)) {
    return false;
  }
  PairList pairs;
  bool ok = ReadPairList(&pairs);
  // ReadFileInfoList passes the same record in for each element; without this clear, a record
  // would also carry the assignments of those before it.
  info->Assignments.clear();
  info->Assignments.reserve(pairs.size());
  for (const U32Pair& pair : pairs) {
    info->Assignments.push_back(FileAssignment{pair.first, pair.second});
  }
  // A failed pair list is reported only here, after Assignments has been replaced, so a caller
  // must not use the record when this returns false.
  return ok;
}

bool BinaryReader::ReadFileInfoList(std::vector<FileInfo>* list) {
  uint32_t count;
  if (!ReadLength(&count)) return false;
  list->clear();
  // The count is input and may exceed the data, so the reservation is limited to what the
  // remaining bytes could hold: a count of 1000000 with 480 bytes left reserves 480 / 48 = 10
  // records.
  list->reserve(std::min<size_t>(count, remaining() / kMinFileInfoBytes));
  FileInfo scratch;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadFileInfo(&scratch)) return false;
    list->push_back(scratch);
  }
  return true;
}

bool BinaryWriter::WriteFileInfo(const FileInfo& info) {
  if (!WriteInt32(info.Reserved) || !WriteInt32(info.HeaderSize) || !WriteInt32(info.FileId) ||
      !WriteInt32(info.ProjectId) || !WriteInt32(info.UserId) || !WriteInt32(info.UploadTime) ||
      !WriteInt32(info.DataSize) || !WriteInt32(info.Revision) || !WriteInt32(info.UnitCount) ||
      !WriteInt32(info.TranslatedCount) || !WriteInt32(info.ReviewedCount) ||
      !WriteWString(info.Name) || !WriteWString(info.Key) || !WriteWString(info.Note)) {
    return false;
  }
  // The count is cast to 32 bits below; a larger size would be cut and no longer match the number
  // of pairs that follow.
  if (info.Assignments.size() > UINT32_MAX) {
    SetFailed();
    return false;
  }
  if (!WriteVarInt(static_cast<uint32_t>(info.Assignments.size()))) {
    return false;
  }
  for (const FileAssignment& a : info.Assignments) {
    if (!WriteInt32(a.Task) || !WriteInt32(a.UserId)) return false;
  }
  return true;
}

bool BinaryWriter::WriteFileInfoList(const std::vector<FileInfo>& list) {
  if (list.size() > UINT32_MAX) {
    SetFailed();
    return false;
  }
  if (!WriteVarInt(static_cast<uint32_t>(list.size()))) return false;
  for (const FileInfo& info : list) {
    if (!WriteFileInfo(info)) return false;
  }
  return true;
}

}  // namespace vorn
