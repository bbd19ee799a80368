/*
 * Gives the log lines with fixed times, then reads the month files back and compares them byte for
 * byte. WriteAt only queues a line, and a flush or the log's destruction takes it to disk, so a
 * file is read only after one of those. Each fixture test works in its own temporary folder, where
 * a line's year and month pick the file it lands in.
 */
#include "server/web/util/server_log.h"

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"

namespace vorn {
namespace {

CalendarTime At(int year, int month, int day, int hour, int minute, int second) {
  CalendarTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

// The log folder sits one level below the root, so a test can also name a sibling that does not
// exist yet, and removing the root clears both.
class ServerLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeTempFolder("/tmp/vorn_log_", &root_));
    folder_ = root_ + "/log";
    ASSERT_TRUE(CreateFolder(folder_));
  }
  void TearDown() override { RemoveTree(root_); }

  // A failed read is not reported here; it has to show up as a mismatch with the text the caller
  // expects.
  std::string Read(const std::string& name) {
    std::string contents;
    ReadFileToString(folder_ + "/" + name, &contents);
    return contents;
  }

  std::string root_;
  std::string folder_;
};

TEST(FormatLogTimeTest, FormatAndMonthKey) {
  std::string text;
  // The key is year * 16 + month, here 32204. A month fits in the low four bits, so key / 16 gives
  // back 2012 and key % 16 gives 12.
  EXPECT_EQ(FormatLogTime(At(2012, 12, 3, 9, 5, 7), &text), 2012 * 16 + 12);
  EXPECT_EQ(text, "2012/12/03 09:05:07");
  // The clock's form has the same shape.
  FormatLogTime(&text);
  EXPECT_EQ(text.size(), 19u);
  EXPECT_EQ(text[4], '/');
  EXPECT_EQ(text[10], ' ');
}

TEST(FormatLogTimeTest, ControlBytesCannotStartALine) {
  EXPECT_EQ(EscapeLogText("alice"), "alice");
  // CR and LF each become four visible characters, so a name holding a line break cannot forge a
  // second, correctly stamped entry.
  EXPECT_EQ(EscapeLogText("a\r\n2012/12/03 09:05:07 User root login"),
            "a\\x0D\\x0A2012/12/03 09:05:07 User root login");
  // The explicit length is needed because the text begins with a zero byte. Only bytes below 0x20
  // are escaped; 0x7F and high bytes pass through, which keeps UTF-8 names readable.
  EXPECT_EQ(EscapeLogText(std::string("\0\t\x1f\x7f\xe4", 5)), "\\x00\\x09\\x1F\x7f\xe4");
}

TEST_F(ServerLogTest, MonthRolloverGoesToTwoFiles) {
  CServerLog log;
  log.SetFolder(folder_);
  EXPECT_TRUE(log.WriteAt(At(2012, 12, 31, 23, 59, 59), "Server start"));
  EXPECT_TRUE(log.WriteAt(At(2013, 1, 1, 0, 0, 0), "Happy new year"));
  EXPECT_TRUE(log.WriteAt(At(2013, 1, 1, 0, 0, 1), "User \xE5\xBC\xA0 login from 10.0.0.1"));
  log.Flush();
  EXPECT_FALSE(log.error());
  EXPECT_EQ(Read("201212.log"), "2012/12/31 23:59:59 Server start\r\n");
  EXPECT_EQ(Read("201301.log"),
            "2013/01/01 00:00:00 Happy new year\r\n"
            "2013/01/01 00:00:01 User \xE5\xBC\xA0 login from 10.0.0.1\r\n");
}

TEST_F(ServerLogTest, AppendsToAnExistingFileInOrder) {
  {
    // The block ends this CFile's life before the log opens the same path.
    CFile file;
    ASSERT_TRUE(file.Open(folder_ + "/201212.log", CFile::Mode::kCreate));
    ASSERT_TRUE(file.Write("old\r\n", 5));
  }
  CServerLog log;
  log.SetFolder(folder_);
  log.WriteAt(At(2012, 12, 3, 9, 5, 7), "one");
  log.WriteAt(At(2012, 12, 3, 9, 5, 7), "two");
  log.Flush();
  log.WriteAt(At(2012, 12, 3, 9, 5, 8), "three\nfake");
  log.Flush();
  EXPECT_EQ(Read("201212.log"),
            "old\r\n"
            "2012/12/03 09:05:07 one\r\n"
            "2012/12/03 09:05:07 two\r\n"
            "2012/12/03 09:05:08 three\\x0Afake\r\n");
}

TEST_F(ServerLogTest, AFailedOpenNeverCostsTheMonthsLines) {
  {
    CFile file;
    ASSERT_TRUE(file.Open(folder_ + "/201212.log", CFile::Mode::kCreate));
    ASSERT_TRUE(file.Write("old\r\n", 5));
  }
  // The first open fails as it would with every descriptor in use; later
  // ones open as asked.
  int opens = 0;
  CServerLog log;
  // The count is captured by reference, so it is declared before the log and outlives it. On the
  // first call the && stops before Open, leaving the file untouched.
  log.SetFileOpener([&opens](CFile* file, const std::string& path, CFile::Mode mode) {
    return ++opens > 1 && file->Open(path, mode);
  });
  log.SetFolder(folder_);
  log.WriteAt(At(2012, 12, 3, 9, 5, 7), "lost");
  log.Flush();
  EXPECT_TRUE(log.error());
  log.WriteAt(At(2012, 12, 3, 9, 5, 8), "kept");
  log.Flush();
  // The line caught by the failed open is dropped, not retried, and the later open must append, or
  // "old" would be gone.
  EXPECT_EQ(Read("201212.log"),
            "old\r\n"
            "2012/12/03 09:05:08 kept\r\n");
}

TEST_F(ServerLogTest, ThirdMonthIsDroppedWhileTwoArePending) {
  CServerLog log;
  log.SetFolder(folder_);
  EXPECT_TRUE(log.WriteAt(At(2012, 11, 30, 23, 59, 59), "november"));
  EXPECT_TRUE(log.WriteAt(At(2012, 12, 1, 0, 0, 0), "december"));
  // Two months are already waiting, so a third is refused, while December, one of the two, still
  // takes lines.
  EXPECT_FALSE(log.WriteAt(At(2013, 1, 1, 0, 0, 0), "january"));
  EXPECT_TRUE(log.WriteAt(At(2012, 12, 1, 0, 0, 1), "december again"));
  log.Flush();
  // Once the older month is written, the new month is accepted again.
  EXPECT_TRUE(log.WriteAt(At(2013, 1, 1, 0, 0, 2), "january later"));
  log.Flush();
  EXPECT_EQ(Read("201211.log"), "2012/11/30 23:59:59 november\r\n");
  EXPECT_EQ(Read("201212.log"),
            "2012/12/01 00:00:00 december\r\n2012/12/01 00:00:01 december again\r\n");
  EXPECT_EQ(Read("201301.log"), "2013/01/01 00:00:02 january later\r\n");
}

TEST_F(ServerLogTest, DestructionWritesBothPendingMonths) {
  {
    CServerLog log;
    log.SetFolder(folder_);
    log.WriteAt(At(2012, 12, 31, 23, 59, 59), "a");
    // There is no flush here: the destructor alone must write both months.
    log.WriteAt(At(2013, 1, 1, 0, 0, 0), "Server shutdown");
  }
  EXPECT_EQ(Read("201212.log"), "2012/12/31 23:59:59 a\r\n");
  EXPECT_EQ(Read("201301.log"), "2013/01/01 00:00:00 Server shutdown\r\n");
}

TEST_F(ServerLogTest, MissingFolderDropsLinesAndRecovers) {
  CServerLog log;
  log.SetFolder(root_ + "/absent");
  // True means the line was queued, not that it reached the disk.
  EXPECT_TRUE(log.WriteAt(At(2012, 12, 3, 9, 0, 0), "lost"));
  log.Flush();
  EXPECT_TRUE(log.error());
  // The server runs on; once the folder exists, lines reach it again.
  ASSERT_TRUE(CreateFolder(root_ + "/absent"));
  log.WriteAt(At(2012, 12, 3, 9, 0, 1), "kept");
  log.Flush();
  std::string contents;
  ASSERT_TRUE(ReadFileToString(root_ + "/absent/201212.log", &contents));
  EXPECT_EQ(contents, "2012/12/03 09:00:01 kept\r\n");
}

TEST_F(ServerLogTest, LinesWaitUntilAFolderIsSet) {
  CServerLog log;
  log.WriteAt(At(2012, 12, 3, 9, 0, 0), "early");
  // With no folder set, a flush keeps the lines and reports no error, unlike a folder that is set
  // but missing.
  log.Flush();
  EXPECT_FALSE(log.error());
  log.SetFolder(folder_);
  log.Flush();
  EXPECT_EQ(Read("201212.log"), "2012/12/03 09:00:00 early\r\n");
}

TEST_F(ServerLogTest, ManyThreadsLoseNoLine) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  {
    CServerLog log;
    log.SetFolder(folder_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) {
          log.WriteAt(At(2012, 12, 3, 9, 0, 0), "t" + std::to_string(t) + " " + std::to_string(i));
          // Each thread flushes five times, so flushes overlap with writes and with each other;
          // the destructor writes what is left after the joins.
          if (i % 100 == 0) log.Flush();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const std::string contents = Read("201212.log");
  std::set<std::string> seen;
  size_t start = 0;
  int last[kThreads] = {-1, -1, -1, -1};
  while (start < contents.size()) {
    const size_t end = contents.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // The stamp and its blank take 20 characters. From "t2 137" the thread is then 2 and the index
    // 137, which holds only for one-digit thread numbers.
    const std::string text = contents.substr(start + 20, end - start - 20);
    const int thread = text[1] - '0';
    const int index = std::stoi(text.substr(3));
    // A lost, repeated or swapped line breaks this step of one; lines missing at a thread's end
    // are caught by the final count of 2000.
    EXPECT_EQ(index, last[thread] + 1) << "lines of one thread keep their order";
    last[thread] = index;
    seen.insert(text);
    start = end + 2;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(ServerLogTest, WriteUsesTheLocalClock) {
  CServerLog log;
  log.SetFolder(folder_);
  std::string stamp;
  const int key = FormatLogTime(&stamp);
  ASSERT_TRUE(log.Write("Server start"));
  log.Flush();
  char name[32];
  std::snprintf(name, sizeof(name), "%04d%02d.log", key / 16, key % 16);
  const std::string contents = Read(name);
  // Without this check, substr(19) would throw on an empty file.
  ASSERT_GE(contents.size(), 21u);
  EXPECT_EQ(contents.substr(19), " Server start\r\n");
}

}  // namespace
}  // namespace vorn
