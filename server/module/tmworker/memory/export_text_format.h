// The text file in which memories and term bases are exported and
// imported.
//
// UTF-16 little-endian, beginning with the byte-order mark FF FE. Lines end
// in CR LF when written; a reader also takes a lone CR, a lone LF or LF CR.
//
//   header   "VORN\t\tTM\t" (memories) or "VORN\t\tDICT\t" (term bases),
//            the source language number (1-8), TAB, the target number
//   records  source TAB target TAB "1"|"0" (confirmed) TAB owner id TAB note
//
// Example (a memory of English to Chinese with one confirmed record of
// owner 7 whose target is a"b,c), as text:
//   <FEFF>VORN<TAB><TAB>TM<TAB>1<TAB>2<CR><LF>
//   Hello<TAB>"a""b,c"<TAB>1<TAB>7<TAB><CR><LF>
//
// Writing a text field: an empty text writes nothing. A text is written
// quoted when it holds a double quote, a character below U+0020, or a
// blank at either end: a double quote, each unit (a double quote twice,
// CR and LF as a blank, U+0000 left out, every other unit as it is), a
// closing double quote. Any other text is written as it is. Quoting every
// double quote (not only those next to a comma), and texts whose control
// characters or edge blanks would otherwise change what the line reads
// back as, makes every text read back as written, except that CR and LF
// become blanks.
//
// Reading a line: the units up to CR or LF (CR LF and LF CR count as one
// break), trimmed of blank, TAB, CR, LF, VT and FF at both ends; a line
// empty after trimming is passed over; a last line without a break is
// taken untrimmed.
//
// Reading a field: a field that begins with a double quote is quoted (that
// quote is dropped). Then unit by unit: TAB ends the field unless it is
// still quoted; two double quotes give one; a single double quote in a
// quoted field ends the quoting and is dropped; any other unit belongs to
// the field. The end of the line ends the field; at the end of the line
// there is no further field.
//
// Files are read whole into memory, never mapped (a file cut short by
// another program under a mapping would kill the worker); a file above
// kMaxExchangeFileBytes is refused.
//
// Not thread-safe; one object per command.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_EXPORT_TEXT_FORMAT_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_EXPORT_TEXT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "shared/binary_io.h"

namespace vorn {

// The largest file an import reads, in bytes.
constexpr int64_t kMaxExchangeFileBytes = int64_t{2} << 30;

constexpr char16_t kMemoryFileTag[] = u"VORN\t\tTM\t";
constexpr char16_t kTermFileTag[] = u"VORN\t\tDICT\t";

// Appends one field as the writing rule says.
void AppendExportField(std::u16string_view text, std::u16string* line);

// Writes an export file: Create, WriteHeader, WriteRecord..., then Finish.
// The lines go to "<path>.$$$", which Finish flushes to disk and renames
// over the path, so an export that fails or gives up (a lock time-out)
// leaves an older file of that name as it was. A writer not finished
// removes its temporary file when it is destroyed.
class CExportFileWriter {
 public:
  CExportFileWriter() = default;
  ~CExportFileWriter();
  CExportFileWriter(const CExportFileWriter&) = delete;
  CExportFileWriter& operator=(const CExportFileWriter&) = delete;

  // Starts the file for the UTF-8 path; false when the path is a folder
  // or the temporary file cannot be created.
  bool Create(const std::string& path);
  // The byte-order mark and the header line; `tag` is one of the two tags.
  bool WriteHeader(std::u16string_view tag, int source_number, int target_number);
  bool WriteRecord(std::u16string_view source, std::u16string_view target, bool confirmed,
                   uint32_t owner, std::u16string_view note);
  // Writes what is gathered, flushes it to disk and puts the file in
  // place. True when every write so far succeeded and the file is there.
  bool Finish();
  // Removes the temporary file; the path is left as it was.
  void Discard();

 private:
  bool WriteUnits(std::u16string_view units);

  std::unique_ptr<CSafeFileWriter> file_;
  std::unique_ptr<BinaryFileWriter> writer_;
  bool finished_ = false;
};

// Outcome of reading an exchange file; the numbers are the result codes of
// the import commands.
enum class ExchangeFileStatus {
  kOk = 0,
  kCannotOpen = 2,       // missing, unreadable, empty or too large
  kNotExchangeFile = 3,  // too short, or no byte-order mark
};

// The units of a file after its byte-order mark, up to the size it had
// when opened. An odd last byte is ignored.
class CExportFileReader {
 public:
  CExportFileReader() = default;

  // Reads the whole file, or with `piecewise` only its first piece: the
  // rest then follows as the lines are taken (an import of a million lines
  // never holds the whole file next to what it parsed), and a caller must
  // check failed() after the last line before it trusts what it read.
  ExchangeFileStatus Open(const std::string& path, bool piecewise = false);
  // For tests: reads from bytes held by the caller instead of a file.
  ExchangeFileStatus OpenBytes(std::string bytes);

  // The next line that is not empty after trimming; false at the end, or
  // when reading the file failed (failed() then says so).
  bool ReadLine(std::u16string* line);
  bool failed() const { return failed_; }

 private:
  // Appends the next piece of the file to the window; false when nothing
  // is left to read (or reading failed).
  bool ReadMore();

  char16_t Unit(size_t index) const {
    return static_cast<char16_t>(static_cast<uint8_t>(bytes_[2 * index]) |
                                 (static_cast<uint8_t>(bytes_[2 * index + 1]) << 8));
  }

  std::string bytes_;            // the window: units from an earlier point on
  size_t units_ = 0;             // whole units in the window
  size_t position_ = 1;          // in the window; after the byte-order mark
  std::unique_ptr<CFile> file_;  // null once everything is in the window
  uint64_t unread_ = 0;          // bytes of the file not read yet
  bool failed_ = false;
};

// Reads fields from one line.
class CExportFieldReader {
 public:
  explicit CExportFieldReader(std::u16string_view line) : line_(line) {}

  // The next field; false when the line has ended.
  bool Next(std::u16string* field);
  // Skips `count` units (the header's tag).
  void Skip(size_t count);

 private:
  std::u16string_view line_;
  size_t position_ = 0;
};

// Reads the header line: `tag`, then the two language numbers. False
// unless both are languages (1 to 8) and differ.
bool ReadExchangeHeader(CExportFileReader& reader, std::u16string_view tag, int32_t* source_number,
                        int32_t* target_number);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EXPORT_TEXT_FORMAT_H_
