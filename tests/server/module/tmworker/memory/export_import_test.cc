// Export and import of memories and term bases through their text files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/export_text_format.h"
#include "server/module/tmworker/memory/term_edit_requests.h"
#include "server/module/tmworker/memory/term_export_import.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

// UTF-16LE bytes of an ASCII text, with \xFEFF written as "^".
std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    // The low byte goes first whatever the byte order of the host, so u'A' gives 0x41 0x00. No
    // byte-order mark is added; callers that need one put "\xFF\xFE" in front themselves.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The high 16 bits hold the source language and the low 16 bits the target, both counted from 0.
// Queries and file headers count from 1, so Create(0, 1), "sl=1&tl=2", the header "1\t2" and this
// key all name one pair, and 0x00010000 is its reverse. Exports add their kind bits to the low
// word, removals to the top of the high word.
constexpr uint32_t kEnZh = 0x00000001;  // pair key English -> Chinese

// GoogleTest builds a new fixture for each test, so each one starts with empty sets and its own
// folder, and file names such as "in.txt" can be reused between tests.
class ExportImportTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return folder_.Path(name); }

  // A successful answer is '>' followed by the decimal id, so the id is parsed from the second
  // character on. The default user 7 is the owner that later turns up in the exported lines.
  uint32_t StoreTerm(const std::string& query, uint32_t user = 7) {
    EditAnswer reply = StoreMT(terms_, user, "sl=1&tl=2&" + query);
    EXPECT_TRUE(reply && (*reply)[0] == '>') << query;
    return static_cast<uint32_t>(std::stoul(reply->substr(1)));
  }
  // Works as StoreTerm does, but on the memories. The fixed "sl=1&tl=2" sends each pair to the
  // memory that tests create or look up as (0, 1).
  uint32_t StorePair(const std::string& query, uint32_t user = 7) {
    EditAnswer reply = StoreTM(memories_, user, "sl=1&tl=2&" + query);
    EXPECT_TRUE(reply && (*reply)[0] == '>') << query;
    return static_cast<uint32_t>(std::stoul(reply->substr(1)));
  }

  test::CTempFolder folder_;
  CTermDatabaseSet terms_;
  CTMDatabaseSet memories_;
};

TEST_F(ExportImportTest, ExactBytesOfATermExport) {
  terms_.Create(0, 1);
  // The query is percent-encoded: %22 is a quote and %2C a comma, so the stored translation is
  // a"b,c.
  StoreTerm("src=Hello&tar=a%22b%2Cc&role=1&type=1");
  ASSERT_EQ(ExportTermDatabase(terms_, kEnZh | 0xC000, Path("t.txt")), kAdminDone);
  // Expected field by field: the translation is quoted because of its quote and comma, with the
  // inner quote doubled; then 1 for confirmed, 7 for the owner, and an empty note that still has
  // its tab before the line break.
  const std::string expected =
      "\xFF\xFE" + Utf16(u"VORN\t\tDICT\t1\t2\r\n") + Utf16(u"Hello\t\"a\"\"b,c\"\t1\t7\t\r\n");
  EXPECT_EQ(folder_.ReadFile("t.txt"), expected);
}

TEST_F(ExportImportTest, AwkwardTextsRoundTrip) {
  const std::u16string texts[] = {
      u"plain",
      u"a\"b,c",
      u"comma, only",
      u"quote \" only",
      u"\"starts with a quote",
      u"doubled \"\" quotes",
      u"\"",
      u"tab\tinside",
      u"trailing blank ",
      u" leading blank",
      u"中文，标点“引号”",
  };
  for (const std::u16string& text : texts) {
    std::u16string line;
    AppendExportField(text, &line);
    // A second field shows that the reader stops exactly at the end of the first one. A text with
    // a tab or quote inside that was written unquoted would shift "next" or swallow it.
    line += u"\tnext";
    CExportFieldReader reader(line);
    std::u16string field;
    ASSERT_TRUE(reader.Next(&field));
    // The narrowing copy only serves the failure message; it keeps one byte of each unit, so the
    // Chinese text is not readable there.
    EXPECT_EQ(field, text) << std::string(text.begin(), text.end());
    ASSERT_TRUE(reader.Next(&field));
    EXPECT_EQ(field, u"next");
  }
  // Line breaks cannot live in a line: they become blanks, and the record
  // stays one line.
  std::u16string line;
  // CR and LF each become one blank, hence two blanks in the result, and the field is quoted as
  // well.
  AppendExportField(u"two\r\nlines", &line);
  EXPECT_EQ(line, u"\"two  lines\"");

  // The same texts as translations and notes through a real export and
  // import of a term base.
  CTermDatabase& base = *terms_.Create(0, 1);
  {
    // Records are added directly, without an edit request, so the test takes the lock itself. The
    // inner scope ends before the export, which needs the lock to be free again.
    CExclusiveLockGuard guard(base.lock());
    ASSERT_TRUE(guard.Lock(1000));
    std::vector<uint32_t> key;
    int n = 0;
    for (const std::u16string& text : texts) {
      // The number in the term is the index into texts, so each imported record can be matched
      // with its text whatever order the records come back in.
      std::string word = "word" + std::to_string(n++);
      base.EncodeTerm(std::u16string(word.begin(), word.end()), &key);
      // The text serves both as translation and as note, which sends it through two columns of the
      // line. The record is unconfirmed, with owner 3 and stamp 1.
      base.AddRecord(false, text, key, 3, 1, &text);
    }
  }
  ASSERT_EQ(ExportTermDatabase(terms_, kEnZh | 0xC000, Path("t.txt")), kAdminDone);
  // Importing into an empty set makes the import create the base from the header. Imported into
  // terms_, the lines would only meet the records already there, and the test would prove nothing
  // about the texts.
  CTermDatabaseSet again;
  ASSERT_EQ(ImportTermDatabase(again, Path("t.txt")), kAdminDone);
  CTermDatabase* copy = again.Find(0, 1);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->RecordCount(), std::size(texts));
  for (size_t i = 0; i < copy->RecordCount(); ++i) {
    const TermRecord& record = copy->Record(i);
    const std::u16string word = copy->DecodeTerm(record.key);
    // Skips the four letters of "word", so "word10" gives index 10.
    const size_t n = std::stoul(std::string(word.begin() + 4, word.end()));
    EXPECT_EQ(record.translation, texts[n]) << n;
    EXPECT_EQ(record.note, texts[n]) << n;
    EXPECT_EQ(record.owner, 3u);
  }
}

// CR LF, a lone CR, a lone LF and LF CR all end a line, and empty lines are passed over. Outer
// blanks are dropped, so "  two " gives "two", but a tab is a field separator and stays: "five \t"
// keeps its tab and the blank before it.
TEST_F(ExportImportTest, LineBreaksOfEveryKind) {
  CExportFileReader reader;
  ASSERT_EQ(reader.OpenBytes("\xFF\xFE" + Utf16(u"one\r\n\r\n  two \rthree\nfour\n\rfive \t")),
            ExchangeFileStatus::kOk);
  std::vector<std::u16string> lines;
  std::u16string line;
  while (reader.ReadLine(&line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"one", u"two", u"three", u"four", u"five \t"}));
}

// An import reads its file a piece (1 MiB) at a time: the lines must be
// those of the whole image, also where a piece ends between CR and LF or
// inside a line, and a file that shrinks meanwhile must be reported.
TEST_F(ExportImportTest, PiecewiseReadingGivesTheLinesOfTheWholeFile) {
  // 2^19 units of two bytes are 1 MiB, one piece. The text starts with the byte-order mark, so an
  // index into it is also the unit's position in the file.
  constexpr size_t kPieceUnits = 1 << 19;
  std::u16string text = u"\xFEFF";
  int n = 0;
  auto add_line = [&](const std::u16string& line, const std::u16string& end) {
    text += line + end;
  };
  // A CR at the last unit of the first piece, its LF first in the second.
  while (text.size() + 40 < kPieceUnits - 1) {
    // Each of these lines takes 19 or 20 units, and the loop stops within 40 units of its goal.
    // That leaves 21 to 40 units for the filler, so the unsigned subtraction after the loop cannot
    // wrap.
    ++n;
    add_line(u"line " + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) + u" with\tfields",
             n % 3 == 0 ? u"\n" : u"\r\n");
  }
  // Brings the text to exactly kPieceUnits - 1 units, so the CR lands at index kPieceUnits - 1 and
  // the LF at index kPieceUnits.
  text += std::u16string(kPieceUnits - 1 - text.size(), u'x');
  text += u"\r\n";
  // A long line across the end of the second piece, then LF CR breaks and
  // blank lines, and a last line without a break.
  while (text.size() < 2 * kPieceUnits - 100) add_line(u"  short  ", u"\n\r");
  // The short lines take 11 units each and stop between 100 and 90 units before the end of the
  // second piece, so 300 units surely reach across it. The breaks that follow add an empty line
  // and one of blanks only, both of which must vanish.
  add_line(std::u16string(300, u'y'), u"\r\n\r\n   \r\n");
  text += u"last line \t";
  // A single byte is half a unit. It must be dropped without spoiling the last line, which is
  // checked below as "last line \t".
  const std::string bytes = Utf16(text) + std::string(1, 'z');  // odd byte
  const std::string path = Path("pieces.txt");
  ASSERT_TRUE(SafeReplaceFile(path, bytes));

  auto lines_of = [](CExportFileReader& reader) {
    std::vector<std::u16string> lines;
    std::u16string line;
    while (reader.ReadLine(&line)) lines.push_back(line);
    return lines;
  };
  // The image read from memory is the reference: it involves no file and no pieces, so any
  // difference below comes from the way the file is read.
  CExportFileReader whole;
  ASSERT_EQ(whole.OpenBytes(bytes), ExchangeFileStatus::kOk);
  const std::vector<std::u16string> expected = lines_of(whole);
  // Guards against an empty comparison: if the reference were nearly empty, the equalities below
  // would hold for the wrong reason.
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(expected.back(), u"last line \t");
  for (bool piecewise : {false, true}) {
    CExportFileReader reader;
    ASSERT_EQ(reader.Open(path, piecewise), ExchangeFileStatus::kOk);
    EXPECT_EQ(lines_of(reader), expected) << piecewise;
    EXPECT_FALSE(reader.failed());
  }

  CExportFileReader shrinking;
  ASSERT_EQ(shrinking.Open(path, /*piecewise=*/true), ExchangeFileStatus::kOk);
  // The size is in bytes here, so 512 KiB remain of a file of just over 2 MiB, which ends inside
  // what was the first piece.
  std::filesystem::resize_file(path, kPieceUnits);  // half of it gone
  // ReadLine returns false both at the end of the file and on a failed read. Only failed(), asked
  // after the loop, tells a short file from a complete one.
  std::vector<std::u16string> read = lines_of(shrinking);
  EXPECT_TRUE(shrinking.failed());
  EXPECT_LT(read.size(), expected.size());
}

// The table states the codes as plain numbers, so a change of the values behind the named
// constants shows up here. A missing and an empty file both give 2; a file with contents but
// without a valid header gives 3; a bare valid header is a successful import of nothing.
TEST_F(ExportImportTest, ImportResultCodes) {
  const std::string memory_file = "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t2\r\n");
  // The "three bytes" entry splits its literal because a hex escape takes all hex digits that
  // follow: "\xFEa" would be read as one escape. "no Chinese" is refused for a memory, although a
  // term base accepts the same pair 1 and 3.
  const struct {
    std::string name;
    std::string bytes;  // "<none>": the file does not exist
    uint32_t code;
  } cases[] = {
      {"missing", "<none>", 2},
      {"empty", "", 2},
      {"two bytes", "\xFF\xFE", 3},
      {"three bytes",
       "\xFF\xFE"
       "a",
       3},
      {"no mark", Utf16(u"VORN\t\tTM\t1\t2\r\n"), 3},
      {"big-endian mark", "\xFE\xFF" + Utf16(u"VORN\t\tTM\t1\t2\r\n"), 3},
      {"no Chinese", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t3\r\n"), 3},
      {"same twice", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t2\t2\r\n"), 3},
      {"out of range", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t2\t9\r\n"), 3},
      {"one number", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t2\r\n"), 3},
      {"term header", "\xFF\xFE" + Utf16(u"VORN\t\tDICT\t1\t2\r\n"), 3},
      {"header only", memory_file, 1},
  };
  for (const auto& c : cases) {
    if (c.bytes != "<none>") {
      // The cases share one file name, and the last case written is the valid header. The checks
      // after the loop rely on finding that file.
      ASSERT_TRUE(folder_.WriteFile("in.txt", c.bytes));
    }
    EXPECT_EQ(
        ImportSentences(memories_, folder_.Path(c.bytes == "<none>" ? "missing.txt" : "in.txt")),
        c.code)
        << c.name;
  }
  // The explicit length 2 keeps the leading NUL in the path; without it the string would be empty.
  // Such a path gets no answer at all rather than a result code.
  EXPECT_FALSE(ImportSentences(memories_, std::string("\0x", 2)));
  // A memory file is not a term-base file.
  EXPECT_EQ(ImportTermDatabase(terms_, Path("in.txt")), kAdminBadFile);
  // Above the size limit (a sparse file): refused before it is read.
  std::filesystem::resize_file(Path("in.txt"), kMaxExchangeFileBytes + 1);
  // The file still begins with the valid header that was accepted above, so its size alone leads
  // to the refusal.
  EXPECT_EQ(ImportSentences(memories_, Path("in.txt")), kAdminFileNotOpened);
  EXPECT_EQ(ImportTermDatabase(terms_, Path("in.txt")), kAdminFileNotOpened);
  // A folder is not a file.
  EXPECT_EQ(ImportSentences(memories_, folder_.path()), kAdminFileNotOpened);
}

TEST_F(ExportImportTest, LockTimeOutAnswersFive) {
  CTMDatabase& memory = *memories_.Create(0, 1);
  StorePair("src=cat&tar=mao");
  ASSERT_TRUE(folder_.WriteFile("in.txt", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t2\r\ndog\tgou\r\n")));
  // Two promises order the threads: held reports that the lock is taken, and release tells the
  // holder to give it up. Without the first, the import could run before the lock is held and
  // succeed.
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    memory.lock().LockExclusive(kInfinite);
    held.set_value();
    release.get_future().wait();
    memory.lock().UnlockExclusive();
  });
  held.get_future().wait();
  // The last argument limits the wait for the lock. A short limit keeps the test quick, as each of
  // the refused calls waits it out.
  EXPECT_EQ(ImportSentences(memories_, Path("in.txt"), 20), kAdminLockTimeout);
  EXPECT_EQ(ExportSentences(memories_, kEnZh | 0xC000, Path("out.txt"), 20), kAdminLockTimeout);
  EXPECT_FALSE(folder_.Exists("out.txt"));
  // An older export of the same name is still there, whole.
  ASSERT_TRUE(folder_.WriteFile("older.txt", "older contents"));
  EXPECT_EQ(ExportSentences(memories_, kEnZh | 0xC000, Path("older.txt"), 20), kAdminLockTimeout);
  EXPECT_EQ(folder_.ReadFile("older.txt"), "older contents");
  // The export must not leave a half-written neighbour of the target behind either.
  EXPECT_FALSE(folder_.Exists("older.txt.$$$"));
  // Unlike import and export, a removal that cannot get the lock answers kAdminNotDone, not
  // kAdminLockTimeout.
  EXPECT_EQ(RemoveSentences(memories_, kEnZh | 0xC0000000u, 20), kAdminNotDone);
  // The holder waits for this value, so it must be set before the join or the join would never
  // return.
  release.set_value();
  holder.join();
  // Only "cat" is left: the import did not add "dog" and the removal took nothing.
  EXPECT_EQ(memory.RecordCount(), 1u);
}

TEST_F(ExportImportTest, MemoryExportWithRemovalAndReimport) {
  CTMDatabase& memory = *memories_.Create(0, 1);
  for (const char* pair : {"src=one&tar=yi", "src=two&tar=er", "src=three&tar=san"}) {
    StorePair(std::string(pair) + "&role=1&type=1");
  }
  // Without role and type the pair is stored unconfirmed, so the memory now holds three confirmed
  // and two unconfirmed records.
  StorePair("src=four&tar=si");
  StorePair("src=five&tar=wu&note=n");
  // Neither 0x8000 (confirmed) nor 0x4000 (unconfirmed) is set, so the request names no kind of
  // record and gets no answer. The next call names a kind but a pair without a memory, and that is
  // answered with kAdminNotDone.
  EXPECT_FALSE(ExportSentences(memories_, kEnZh, Path("x.txt")));
  EXPECT_EQ(ExportSentences(memories_, 0x00020003 | 0x8000, Path("x.txt")), kAdminNotDone);
  EXPECT_FALSE(folder_.Exists("x.txt"));
  EXPECT_EQ(ExportSentences(memories_, kEnZh | 0x8000 | kExportAndRemove, Path("confirmed.txt")),
            kAdminDone);
  // The three confirmed records were written and then removed, 5 - 3 = 2. The unconfirmed ones
  // were not asked for and stay.
  EXPECT_EQ(memory.RecordCount(), 2u);
  // The reversed pair names the same memory.
  EXPECT_EQ(ExportSentences(memories_, 0x00010000 | 0x4000, Path("rest.txt")), kAdminDone);
  // Although asked for by the reversed key, the file keeps the direction of the memory: header 1,
  // 2 and the English text first.
  EXPECT_EQ(folder_.ReadFile("rest.txt"),
            "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t2\r\nfour\tsi\t0\t7\t\r\n"
                               u"five\twu\t0\t7\tn\r\n"));
  // Exported into a folder that does not exist, or onto a folder: 2, and
  // nothing that was there is removed.
  EXPECT_EQ(ExportSentences(memories_, kEnZh | 0xC000, Path("no/x.txt")), kAdminFileNotOpened);
  ASSERT_TRUE(CreateFolder(Path("folder")));
  EXPECT_EQ(ExportSentences(memories_, kEnZh | 0xC000, Path("folder")), kAdminFileNotOpened);
  EXPECT_TRUE(FolderExists(Path("folder")));

  // Importing the confirmed records back, twice, adds them once.
  EXPECT_EQ(ImportSentences(memories_, Path("confirmed.txt")), kAdminDone);
  // The two remaining records plus the three from the file make five.
  EXPECT_EQ(memory.RecordCount(), 5u);
  EXPECT_EQ(ImportSentences(memories_, Path("confirmed.txt")), kAdminDone);
  EXPECT_EQ(ImportSentences(memories_, Path("rest.txt")), kAdminDone);
  EXPECT_EQ(memory.RecordCount(), 5u);
  // A confirmed line replaces the unconfirmed copy.
  ASSERT_TRUE(
      folder_.WriteFile("c.txt", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t2\r\nfour\tsi\t1\t9\r\n")));
  EXPECT_EQ(ImportSentences(memories_, Path("c.txt")), kAdminDone);
  EXPECT_EQ(memory.RecordCount(), 5u);
  uint32_t confirmed = 0;
  uint32_t unconfirmed = 0;
  // The three confirmed records brought back and "four" make 4 confirmed; only "five" is still
  // unconfirmed.
  memory.CountRecords(0, &confirmed, &unconfirmed);
  EXPECT_EQ(confirmed, 4u);
  EXPECT_EQ(unconfirmed, 1u);
}

TEST_F(ExportImportTest, MemoryImportMergeRules) {
  // Chinese first: the columns are exchanged into the memory of English ->
  // Chinese.
  ASSERT_TRUE(
      folder_.WriteFile("in.txt",
                        "\xFF\xFE" + Utf16(u"VORN\t\tTM\t2\t1\r\n"
                                           u"mao\tcat\r\n"              // owner 0, unconfirmed
                                           u"mao\tcat\t0\t0\r\n"        // same owner: once
                                           u"mao\tcat\t0\t5\tnote\r\n"  // other owner: added
                                           u"gou\tdog\t0\t5\r\n"
                                           u"gou\tdog\t1\t6\r\n"  // confirmed wins
                                           u"only one field\r\n"  // passed over
                                           u"\t\t1\r\n")));       // no words
  EXPECT_EQ(ImportSentences(memories_, Path("in.txt")), kAdminDone);
  CTMDatabase* memory = memories_.Find(0, 1);
  ASSERT_NE(memory, nullptr);
  std::vector<std::string> rows;
  for (size_t i = 0; i < memory->RecordCount(); ++i) {
    std::u16string s;
    std::u16string t;
    memory->GetSourceText(i, &s);
    memory->GetTargetText(i, &t);
    const TMRecord& r = memory->Record(i);
    // Each record becomes one string, source|target|confirmed|owner|note. Sorting the strings
    // afterwards makes the check independent of the order of the records.
    rows.push_back(std::string(s.begin(), s.end()) + "|" + std::string(t.begin(), t.end()) + "|" +
                   (r.IsConfirmed() ? "1" : "0") + "|" + std::to_string(r.owner) + "|" +
                   std::string(r.note.text().begin(), r.note.text().end()));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"cat|mao|0|0|", "cat|mao|0|5|note", "dog|gou|1|6|"}));
}

// Term bases merge by pair alone: the fourth line has another owner, but the pair is already
// there, so it adds nothing. The confirmed field must be exactly "1", which leaves "tape"
// unconfirmed.
TEST_F(ExportImportTest, TermImportAndClear) {
  ASSERT_TRUE(
      folder_.WriteFile("in.txt",
                        "\xFF\xFE" + Utf16(u"VORN\t\tDICT\t1\t3\r\n"
                                           u"disk\tdisuku\t1\t7\ta note\r\n"
                                           u"file\tfairu\r\n"
                                           u"tape\tteepu\t1 \t7\r\n"      // "1 " is not "1"
                                           u"disk\tdisuku\t0\t8\r\n")));  // held by the first
  EXPECT_EQ(ImportTermDatabase(terms_, Path("in.txt")), kAdminDone);
  // The header numbers 1 and 3 become the indices 0 and 2, and the import has created the base.
  CTermDatabase* base = terms_.Find(0, 2);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->RecordCount(), 3u);
  EXPECT_EQ(ImportTermDatabase(terms_, Path("in.txt")), kAdminDone);
  EXPECT_EQ(base->RecordCount(), 3u);
  uint32_t confirmed = 0;
  uint32_t unconfirmed = 0;
  base->CountRecords(0, &confirmed, &unconfirmed);
  EXPECT_EQ(confirmed, 1u);
  EXPECT_EQ(unconfirmed, 2u);
  // A confirmed line confirms the unconfirmed term of the first import.
  ASSERT_TRUE(folder_.WriteFile(
      "c.txt", "\xFF\xFE" + Utf16(u"VORN\t\tDICT\t1\t3\r\nfile\tfairu\t1\t9\r\n")));
  EXPECT_EQ(ImportTermDatabase(terms_, Path("c.txt")), kAdminDone);
  base->CountRecords(0, &confirmed, &unconfirmed);
  EXPECT_EQ(confirmed, 2u);
  EXPECT_EQ(base->RecordCount(), 3u);

  EXPECT_EQ(RemoveTerms(terms_, 0x00000002 | kClearConfirmed), kAdminDone);
  // "disk" and "file" were the confirmed terms; "tape" is the one left.
  EXPECT_EQ(base->RecordCount(), 1u);
  EXPECT_EQ(RemoveTerms(terms_, 0x00000002), kAdminDone);
  // Without a kind bit the request succeeds but removes nothing. A pair without a base and a base
  // already empty, both tried below, also answer kAdminDone.
  EXPECT_EQ(base->RecordCount(), 1u);
  EXPECT_EQ(RemoveTerms(terms_, 0x00050006 | 0xC0000000u), kAdminDone);
  EXPECT_EQ(RemoveTerms(terms_, 0x00000002 | 0xC0000000u), kAdminDone);
  EXPECT_EQ(base->RecordCount(), 0u);
  EXPECT_EQ(RemoveTerms(terms_, 0x00000002 | 0xC0000000u), kAdminDone);
  EXPECT_EQ(ExportTermDatabase(terms_, 0x00010000 | 0xC000, Path("no.txt")), kAdminNotDone);
  EXPECT_FALSE(folder_.Exists("no.txt"));
}

TEST_F(ExportImportTest, AMemorysOwnExportImportsAsNothingNew) {
  // Texts whose decoded form normalises to other words (a separator before
  // punctuation comes back as a blank, which the normaliser drops), and
  // control characters in texts and notes, plus a few thousand random
  // texts over an alphabet of such units.
  std::vector<std::u16string> texts = {
      u"b\t!",    u"a\n)\t,",  u"1a\t?\f",     u"\x01)':\n;", u"!\n\uFF1F 1",
      u"\x0B\n;", u"(\t:1\t!", u"tab\tinside", u"plain text", u"x\x01y",
  };
  // Letters, digits, punctuation, line breaks, control characters, quotes and two full-width
  // signs. Short texts of these often put a separator next to punctuation, the case where decoded
  // text differs from what was stored.
  const char16_t alphabet[] = u"ab 1.,?!:;\t\n\r\x0B\x0C\x01\"'()-\u3000\uFF1F";
  // A fixed seed with a hand-written generator gives the same texts on every run and platform, so
  // a failure can be repeated.
  uint32_t seed = 12345;
  for (int n = 0; n < 3000; ++n) {
    std::u16string text;
    for (int length = 1 + n % 6; length > 0; --length) {
      // Unsigned arithmetic wraps modulo 2^32 by definition. The index comes from the upper half
      // because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      // The array ends with the NUL of the literal; subtracting 1 keeps it from being picked.
      text += alphabet[(seed >> 16) % (std::size(alphabet) - 1)];
    }
    texts.push_back(text);
  }
  CTMDatabase& memory = *memories_.Create(0, 1);
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    uint32_t owner = 0;
    // One record per pair, as the edits keep it: the merge rules of equal
    // pairs are another matter.
    std::set<std::vector<uint32_t>> pairs;
    // Skipped are texts that cannot be encoded, texts that leave no words, and those whose encoded
    // form was seen before. Source and target are the same text, so checking the source key alone
    // is enough.
    for (const std::u16string& text : texts) {
      std::vector<uint32_t> s;
      std::vector<uint32_t> t;
      if (!memory.EncodeSentencePair(&text, &text, &s, &t) || s.empty() || t.empty() ||
          !pairs.insert(s).second) {
        continue;
      }
      const std::u16string note = u"n\x01\x0B" + text;
      ++owner;
      memory.AddRecord(1, owner % 3, owner % 5 == 0, s, t, &note);
    }
  }
  // Taken after the skips, as the number of usable texts is not known beforehand. The lower bound
  // makes sure enough of them were stored for the test to mean something.
  const size_t stored = memory.RecordCount();
  ASSERT_GT(stored, 1000u);
  // Copies are kept because the import could overwrite notes in place without changing the number
  // of records.
  std::vector<std::u16string> notes;
  for (size_t i = 0; i < stored; ++i) notes.push_back(memory.Record(i).note);

  ASSERT_EQ(ExportSentences(memories_, kEnZh | 0xC000, Path("own.txt")), kAdminDone);
  // Each exported line must find the record it came from, though its text is the decoded form. One
  // record that is not recognised raises the count at once.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ImportSentences(memories_, Path("own.txt")), kAdminDone);
    ASSERT_EQ(memory.RecordCount(), stored) << "round " << round;
  }
  for (size_t i = 0; i < stored; ++i) EXPECT_EQ(memory.Record(i).note, notes[i]);

  // A file written by hand with such texts: the second import adds nothing.
  ASSERT_TRUE(folder_.WriteFile("hand.txt", "\xFF\xFE" + Utf16(u"VORN\t\tTM\t1\t2\r\n"
                                                               u"\"c\t!\"\t\"d\t?\"\t0\t4\r\n"
                                                               u"\"e\x0B f\"\tg\x01h\t1\t4\r\n"
                                                               // Two texts of which one decodes to
                                                               // the other, owned by two users.
                                                               u"k !\tm !\t0\t5\r\n"
                                                               u"\"k\t!\"\t\"m\t!\"\t0\t6\r\n")));
  ASSERT_EQ(ImportSentences(memories_, Path("hand.txt")), kAdminDone);
  // Each of the four lines is stored once. The last two may decode to the same words, but they
  // belong to owners 5 and 6 and must neither merge nor multiply on the second import.
  ASSERT_EQ(memory.RecordCount(), stored + 4);
  ASSERT_EQ(ImportSentences(memories_, Path("hand.txt")), kAdminDone);
  EXPECT_EQ(memory.RecordCount(), stored + 4);
}

// A confirmed line sets the confirmed state of an existing term but leaves its owner, note and
// stamp alone, even beside a copy that is confirmed already. An unconfirmed line changes nothing
// when the pair exists. Only a new pair takes owner and note from the line.
TEST_F(ExportImportTest, TermImportConfirmsTheExistingTermInPlace) {
  // Two stamps that differ from each other and from the one an import gives, so the stamp shows
  // whether a record was kept or written anew.
  constexpr uint32_t kOld = 0x0962DB5E;
  constexpr uint32_t kLater = 0x0962DB7E;
  struct Existing {
    bool confirmed;
    uint32_t owner;
    uint32_t stamp;
    const char16_t* note;
  };
  const struct {
    const char* name;
    std::vector<Existing> existing;  // "apple" / "苹果", in this order
    std::u16string line;
    // translation|confirmed|owner|note|stamp is old, later or the import's
    std::vector<std::string> expected;
  } cases[] = {
      {"confirmed line, a confirmed copy too",
       {{false, 5, kOld, u"note"}, {true, 6, kLater, nullptr}},
       u"apple\t苹果\t1\t9\r\n",
       {"1|5|note|old", "1|6||later"}},
      {"confirmed line",
       {{false, 5, kOld, u"note"}},
       u"apple\t苹果\t1\t9\tother\r\n",
       {"1|5|note|old"}},
      {"unconfirmed line held by a confirmed term",
       {{true, 6, kLater, nullptr}},
       u"apple\t苹果\t0\t9\r\n",
       {"1|6||later"}},
      {"unconfirmed line held by an unconfirmed term",
       {{false, 5, kOld, u"note"}},
       u"apple\t苹果\t0\t9\r\n",
       {"0|5|note|old"}},
      {"new pair", {}, u"apple\t苹果\t1\t9\tn\r\n", {"1|9|n|import"}},
  };
  for (const auto& c : cases) {
    // A set for each case, hiding nothing from earlier ones: the expected rows list the whole
    // base, so records left over from another case would break them.
    CTermDatabaseSet terms;
    CTermDatabase* base = terms.Create(0, 1);
    {
      CExclusiveLockGuard guard(base->lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      std::vector<uint32_t> key;
      ASSERT_GT(base->EncodeTerm(u"apple", &key), 0);
      for (const Existing& e : c.existing) {
        const std::u16string note = e.note == nullptr ? u"" : e.note;
        base->AddRecord(e.confirmed, u"苹果", key, e.owner, e.stamp,
                        e.note == nullptr ? nullptr : &note);
      }
    }
    ASSERT_TRUE(
        folder_.WriteFile("in.txt", "\xFF\xFE" + Utf16(u"VORN\t\tDICT\t1\t2\r\n" + c.line)));
    ASSERT_EQ(ImportTermDatabase(terms, Path("in.txt")), kAdminDone) << c.name;
    std::vector<std::string> rows;
    for (size_t i = 0; i < base->RecordCount(); ++i) {
      const TermRecord& r = base->Record(i);
      ASSERT_EQ(r.translation, u"苹果") << c.name;
      // The stamp given by an import is not known beforehand, so any value other than the two
      // constants is reported as "import".
      rows.push_back(std::string(r.IsConfirmed() ? "1" : "0") + "|" + std::to_string(r.owner) +
                     "|" + std::string(r.note.begin(), r.note.end()) + "|" +
                     (r.stamp == kOld     ? "old"
                      : r.stamp == kLater ? "later"
                                          : "import"));
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.expected) << c.name;
  }
  // A translation holding a NUL is stored cut there; a second import of
  // the same line finds it.
  ASSERT_TRUE(
      folder_.WriteFile("nul.txt", "\xFF\xFE" + Utf16(u"VORN\t\tDICT\t1\t2\r\n") +
                                       Utf16(std::u16string(u"pear\t梨\0x\t0\t9\r\n", 14))));
  // The set lives outside the loop so that the second round meets the record of the first. In the
  // file text above, the length 14 counts the NUL and the line break; without it the literal would
  // end at the NUL. The lookup has to use the cut translation too, or the second round would add a
  // record.
  CTermDatabaseSet terms;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ImportTermDatabase(terms, Path("nul.txt")), kAdminDone);
    ASSERT_EQ(terms.Find(0, 1)->RecordCount(), 1u) << round;
  }
  EXPECT_EQ(terms.Find(0, 1)->Record(0).translation, u"梨");
}

TEST_F(ExportImportTest, ClearingSentences) {
  CTMDatabase& memory = *memories_.Create(0, 1);
  StorePair("src=one&tar=yi&role=1&type=1");
  StorePair("src=two&tar=er");
  // No kind bit is set, so the request is answered as done and both records stay.
  EXPECT_EQ(RemoveSentences(memories_, kEnZh), kAdminDone);
  EXPECT_EQ(memory.RecordCount(), 2u);
  // The clearing takes the exact pair only.
  EXPECT_EQ(RemoveSentences(memories_, 0x00010000 | 0xC0000000u), kAdminDone);
  // An export accepts the reversed pair for the same memory, but a removal does not: it answers
  // kAdminDone and leaves the records of the other direction alone.
  EXPECT_EQ(memory.RecordCount(), 2u);
  EXPECT_EQ(RemoveSentences(memories_, kEnZh | kClearUnconfirmed), kAdminDone);
  EXPECT_EQ(memory.RecordCount(), 1u);
  EXPECT_EQ(RemoveSentences(memories_, kEnZh | kClearConfirmed), kAdminDone);
  EXPECT_EQ(memory.RecordCount(), 0u);
  EXPECT_EQ(StorePair("src=again&tar=zai"), 1u);  // ids start again
}

}  // namespace
}  // namespace vorn
