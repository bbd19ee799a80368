/*
 * Turns translation records into lines of UTF-16 text and reads them back. Going out, the writer
 * builds one line at a time with the field quoting below and pushes its units through a buffer
 * into a temporary file, which replaces the target only at the end. Coming in, the reader keeps a
 * window of raw bytes, refills it on demand and hands out trimmed lines, which the field reader
 * then splits at tabs. The quoting exists for that reader: what trimming or splitting would damage
 * must be quoted.
 */
#include "server/module/tmworker/memory/export_text_format.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "server/module/tmworker/link/request_parameters.h"

namespace vorn {
namespace {

bool IsLineSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Requires a text that is not empty, since it looks at both ends; AppendExportField returns before
// this call otherwise. A TAB inside a text counts as a control character, so it gets quoted and
// does not split the field.
bool NeedsQuotes(std::u16string_view text) {
  if (text.front() == u' ' || text.back() == u' ') return true;
  for (char16_t c : text) {
    if (c == u'"' || c < 0x20) return true;
  }
  return false;
}

// Digits are ASCII, so widening each char gives the same character in UTF-16.
std::u16string Decimal(uint32_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

void AppendExportField(std::u16string_view text, std::u16string* line) {
  if (text.empty()) return;
  if (!NeedsQuotes(text)) {
    line->append(text);
    return;
  }
  line->push_back(u'"');
  for (char16_t c : text) {
    if (c == 0) continue;
    if (c == u'"') {
      line->append(u"\"\"");
    } else if (c == u'\r' || c == u'\n') {
      // A line break would end the record; every other control character
      // is safe inside quotes.
      line->push_back(u' ');
    } else {
      line->push_back(c);
    }
  }
  line->push_back(u'"');
}

CExportFileWriter::~CExportFileWriter() {
  if (!finished_) Discard();
}

// On failure writer_ stays unset on a fresh object, so later writes and Finish return false.
bool CExportFileWriter::Create(const std::string& path) {
  // Renaming the finished file over a folder would fail only at the end.
  if (FolderExists(path)) return false;
  file_ = std::make_unique<CSafeFileWriter>();
  if (!file_->Open(path)) {
    file_.reset();
    return false;
  }
  writer_ = std::make_unique<BinaryFileWriter>(file_.get());
  return true;
}

bool CExportFileWriter::WriteUnits(std::u16string_view units) {
  if (!writer_) return false;
  for (char16_t unit : units) writer_->WriteInt16(unit);
  return !writer_->failed();
}

bool CExportFileWriter::WriteHeader(std::u16string_view tag, int source_number, int target_number) {
  std::u16string line(1, u'\xFEFF');
  line.append(tag);
  line += Decimal(static_cast<uint32_t>(source_number));
  line += u'\t';
  line += Decimal(static_cast<uint32_t>(target_number));
  line += u"\r\n";
  return WriteUnits(line);
}

bool CExportFileWriter::WriteRecord(std::u16string_view source, std::u16string_view target,
                                    bool confirmed, uint32_t owner, std::u16string_view note) {
  std::u16string line;
  // Tabs, flag, up to ten owner digits and CR LF take at most 17 units. Doubled quotes can exceed
  // the reserve; the string then simply grows.
  line.reserve(source.size() + target.size() + note.size() + 24);
  AppendExportField(source, &line);
  line += u'\t';
  AppendExportField(target, &line);
  line += confirmed ? u"\t1\t" : u"\t0\t";
  line += Decimal(owner);
  line += u'\t';
  AppendExportField(note, &line);
  line += u"\r\n";
  return WriteUnits(line);
}

// The buffered units must reach file_ before it is committed, so the flush comes first and its
// result decides whether the commit is tried at all. A second call returns false because writer_
// is gone.
bool CExportFileWriter::Finish() {
  if (!writer_ || !file_) return false;
  const bool flushed = writer_->Flush();
  writer_.reset();
  // An export is no backup: the file it replaces is not kept.
  const bool ok = flushed && file_->Commit(/*replace_backup=*/false);
  if (!ok) Discard();
  finished_ = ok;
  return ok;
}

// writer_ goes first because it holds a plain pointer to file_. Calling this again does nothing
// more, which lets the destructor repeat it after a failed Finish.
void CExportFileWriter::Discard() {
  writer_.reset();
  file_.reset();  // an uncommitted writer removes its temporary file
  finished_ = true;
}

namespace {

// The piece of an exchange file read at a time, and how far the lines
// taken may run ahead before the window drops them.
constexpr size_t kReadPieceBytes = 1 << 20;
// Counted in units, so this is 1 MiB of bytes, the size of one piece. Dropping in such steps
// avoids moving the rest of the window for every line.
constexpr size_t kDropTakenUnits = 1 << 19;

}  // namespace

ExchangeFileStatus CExportFileReader::Open(const std::string& path, bool piecewise) {
  // Opening a pipe or a device could block the job thread for good.
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
    return ExchangeFileStatus::kCannotOpen;
  }
  auto file = std::make_unique<CFile>();
  if (!file->Open(path, CFile::Mode::kRead)) {
    return ExchangeFileStatus::kCannotOpen;
  }
  const int64_t size = file->Size();
  if (size <= 0 || size > kMaxExchangeFileBytes) {
    return ExchangeFileStatus::kCannotOpen;
  }
  bytes_.clear();
  units_ = 0;
  position_ = 1;
  failed_ = false;
  file_ = std::move(file);
  unread_ = static_cast<uint64_t>(size);
  if (!piecewise) bytes_.reserve(static_cast<size_t>(size));
  // The byte-order mark and the check below need the first four bytes.
  while ((!piecewise || bytes_.size() < 4) && ReadMore()) {
  }
  if (failed_ || bytes_.empty()) return ExchangeFileStatus::kCannotOpen;
  // The bytes FF FE give 0xFF | 0xFE << 8 = 0xFEFF. A big-endian file (FE FF) gives 0xFFFE and is
  // refused.
  if (bytes_.size() < 4 || Unit(0) != 0xFEFF) {
    return ExchangeFileStatus::kNotExchangeFile;
  }
  return ExchangeFileStatus::kOk;
}

ExchangeFileStatus CExportFileReader::OpenBytes(std::string bytes) {
  bytes_ = std::move(bytes);
  units_ = bytes_.size() / 2;
  position_ = 1;
  file_.reset();
  unread_ = 0;
  failed_ = false;
  if (bytes_.empty()) return ExchangeFileStatus::kCannotOpen;
  if (bytes_.size() < 4 || Unit(0) != 0xFEFF) {
    return ExchangeFileStatus::kNotExchangeFile;
  }
  return ExchangeFileStatus::kOk;
}

bool CExportFileReader::ReadMore() {
  if (file_ == nullptr) return false;
  // Bounded by the size taken at opening, so bytes appended to the file later are not read.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(unread_, kReadPieceBytes));
  if (piece == 0) {
    file_.reset();
    return false;
  }
  const size_t old_size = bytes_.size();
  bytes_.resize(old_size + piece);
  const int64_t got = file_->Read(bytes_.data() + old_size, piece);
  if (got <= 0) {
    // Shorter than it was when opened, or unreadable: nothing more comes,
    // and an import must not take a partial file for the whole.
    bytes_.resize(old_size);
    failed_ = true;
    file_.reset();
    return false;
  }
  bytes_.resize(old_size + static_cast<size_t>(got));
  unread_ -= static_cast<uint64_t>(got);
  // A piece may end in the middle of a unit. The odd byte stays in the window uncounted, and the
  // next piece completes it.
  units_ = bytes_.size() / 2;
  return true;
}

bool CExportFileReader::ReadLine(std::u16string* line) {
  for (;;) {
    // Done only here, before any index into the window is taken. ReadMore only appends, so the
    // indexes below stay valid while a long line pulls in more pieces.
    if (file_ != nullptr && position_ >= kDropTakenUnits) {
      bytes_.erase(0, 2 * position_);
      units_ = bytes_.size() / 2;
      position_ = 0;
    }
    while (position_ >= units_) {
      if (!ReadMore()) return false;
    }
    size_t end = position_;
    for (;;) {
      while (end < units_ && Unit(end) != u'\r' && Unit(end) != u'\n') ++end;
      // The search resumes at `end` after each refill, so a line spanning several pieces is not
      // scanned again from its start.
      if (end < units_ || !ReadMore()) break;
    }
    if (failed_) return false;
    const bool has_break = end < units_;
    size_t next = end;
    if (has_break) {
      const char16_t first = Unit(end);
      ++next;
      while (next >= units_ && ReadMore()) {
      }
      if (failed_) return false;
      // Only two different units make one break: CR LF is one, CR CR is two, the second ending an
      // empty line. The loop above fetches the second unit when the first is the last in the
      // window.
      if (next < units_ && (Unit(next) == u'\r' || Unit(next) == u'\n') && Unit(next) != first) {
        ++next;
      }
    }
    size_t begin = position_;
    position_ = next;
    if (has_break) {
      while (begin < end && IsLineSpace(Unit(begin))) ++begin;
      while (end > begin && IsLineSpace(Unit(end - 1))) --end;
      if (begin == end) continue;
    }
    line->resize(end - begin);
    for (size_t i = begin; i < end; ++i) (*line)[i - begin] = Unit(i);
    return true;
  }
}

// A TAB at the very end of a line leaves no further field: "a", TAB gives "a" and then false, with
// *field cleared. Callers thus see an empty last field as a missing one.
bool CExportFieldReader::Next(std::u16string* field) {
  field->clear();
  if (position_ >= line_.size()) return false;
  bool quoted = line_[position_] == u'"';
  if (quoted) ++position_;
  while (position_ < line_.size()) {
    const char16_t c = line_[position_++];
    if (c == u'\t' && !quoted) return true;
    if (c == u'"') {
      // The pair is tested before the closing quote. For "a""b,c" the opening quote is dropped,
      // the pair gives one quote, and the last one closes, leaving a"b,c. Pairs shrink in unquoted
      // fields too, which is why NeedsQuotes asks for quoting on any double quote.
      if (position_ < line_.size() && line_[position_] == u'"') {
        field->push_back(u'"');
        ++position_;
      } else if (quoted) {
        quoted = false;
      } else {
        field->push_back(u'"');
      }
      continue;
    }
    field->push_back(c);
  }
  // The line's end also closes a field whose quote was never closed; such a field has taken the
  // rest of the line, tabs included.
  return true;
}

void CExportFieldReader::Skip(size_t count) {
  position_ = std::min(line_.size(), position_ + count);
}

bool ReadExchangeHeader(CExportFileReader& reader, std::u16string_view tag, int32_t* source_number,
                        int32_t* target_number) {
  std::u16string line;
  // A line shorter than the tag compares unequal, so it needs no length check.
  if (!reader.ReadLine(&line) || line.compare(0, tag.size(), tag) != 0) {
    return false;
  }
  CExportFieldReader fields(line);
  // The tag holds tabs of its own, so it is skipped by length: after the 9 units of the memory
  // tag, the next field is the source number.
  fields.Skip(tag.size());
  std::u16string source;
  std::u16string target;
  if (!fields.Next(&source) || !fields.Next(&target)) return false;
  *source_number = ReadDecimalText(source);
  *target_number = ReadDecimalText(target);
  return IsLanguagePair(*source_number, *target_number);
}

}  // namespace vorn
