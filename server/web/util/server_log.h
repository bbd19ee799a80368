// CServerLog: the server's plain-text log of notable events ("Server
// start", "Server shutdown", logins and logouts, administrative changes).
//
// One file per calendar month in the log folder (the program folder +
// "log"), named "%04d%02d.log" after the month, so December 2012 goes to
// "log/201212.log". Each line is the local time, a blank, the text and
// CR LF:
//
//   2012/12/03 09:05:07 User alice login from 192.168.1.20\r\n
//
// Callers never wait for the disk: Write time-stamps the line and queues it
// in memory; a writer thread appends the queued lines to the month's file
// every ten seconds (kLogWriteIntervalMs) and once more when the log is
// destroyed, which writes every line still queued.
//
// The queue has two month buckets, so at most two months are pending at
// once: a line of a third month, logged while the older bucket still holds
// unwritten lines, is dropped (Write returns false). That can only happen
// when the month changes twice within one writer interval.
//
// Bytes below 0x20 in a text are written as "\xNN" (two upper-case hex
// digits), so a logged value (a user name, an address) can never start a
// line of its own.
//
// A missing log folder or an unwritable file does not stop the server: the
// lines are dropped and error() turns true; the next pass tries again.
//
// Ownership: a member of the server object (CWebServer forwards its Log to
// it). Thread-safety: every public member may be called from any thread;
// mu_ guards the buckets, the folder and the pass counters, and is held only
// to append a line or take a bucket, never while writing the file.

#ifndef VORN_SERVER_WEB_UTIL_SERVER_LOG_H_
#define VORN_SERVER_WEB_UTIL_SERVER_LOG_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "shared/packed_time.h"

namespace vorn {

// How long the writer thread sleeps between passes, in milliseconds.
constexpr uint32_t kLogWriteIntervalMs = 10000;

// Whether the server logs at all. True from construction; nothing clears it
// today, but it lets a build or a test switch logging off in one place.
struct CLogSettings {
  bool enabled = true;
};

// The month key of a time: year * 16 + month.
inline int LogMonthKey(int year, int month) { return year * 16 + month; }

// Writes `time` as "%d/%02d/%02d %02d:%02d:%02d" into `*out` and returns its
// month key.
int FormatLogTime(const CalendarTime& time, std::string* out);
// The same for the current local time.
int FormatLogTime(std::string* out);

// The text as it goes into a line: bytes below 0x20 as "\xNN".
std::string EscapeLogText(std::string_view text);

class CServerLog {
 public:
  // Starts the writer thread. No folder is set yet: lines wait in memory
  // until SetFolder names one.
  CServerLog();
  // Stops the writer thread after a last pass that writes every queued line
  // (both buckets, older first), then closes the file. Waits without limit.
  ~CServerLog();

  CServerLog(const CServerLog&) = delete;
  CServerLog& operator=(const CServerLog&) = delete;

  // The folder of the month files, without a trailing '/' (the program
  // folder + "log"). The folder is not created.
  void SetFolder(const std::string& folder);

  // Time-stamps `text` with the local time and queues the line. False when
  // the line was dropped.
  bool Write(std::string_view text);
  bool WriteString(const std::string& text) { return Write(text); }

  // As Write, with the given time instead of the clock's.
  bool WriteAt(const CalendarTime& time, std::string_view text);

  // Queues a finished line (time stamp, blank, text, CR LF) of the month
  // `month_key`. When the key differs from the current bucket's, the other
  // bucket must be empty, else the line is dropped and the result is false;
  // the other bucket then becomes current with the new key.
  bool QueueLine(int month_key, std::string line);

  // Wakes the writer and returns once every line queued before the call
  // has been handled (written, or dropped by a failure). For tests and for
  // an orderly stop; logging itself never needs it.
  void Flush();

  // True once a file could not be opened or written.
  bool error() const { return error_.load(); }

  // Opens a month file; tests put one in place to make opening fail.
  using FileOpener = std::function<bool(CFile* file, const std::string& path, CFile::Mode mode)>;
  void SetFileOpener(FileOpener opener);

 private:
  struct Bucket {
    std::vector<std::string> lines;
    int month_key = 0;
  };

  void WriterLoop();
  // Takes the lines of one non-empty bucket (the older one first) and
  // writes them. Returns false when there was nothing to take.
  bool WriteOneBucket();
  void WriteLines(int month_key, const std::string& folder, const FileOpener& opener,
                  const std::vector<std::string>& lines);

  // Used by the writer thread only.
  CFile file_;
  int file_month_key_ = 0;

  std::mutex mu_;
  std::condition_variable wake_cv_;  // the writer waits here
  std::condition_variable done_cv_;  // Flush waits here
  Bucket buckets_[2];                // GUARDED_BY(mu_)
  int current_ = 0;                  // GUARDED_BY(mu_)
  std::string folder_;               // GUARDED_BY(mu_)
  FileOpener opener_;                // GUARDED_BY(mu_); empty: CFile::Open
  bool wake_ = false;                // GUARDED_BY(mu_)
  bool stop_ = false;                // GUARDED_BY(mu_)
  uint64_t passes_started_ = 0;      // GUARDED_BY(mu_)
  uint64_t passes_done_ = 0;         // GUARDED_BY(mu_)
  std::atomic<bool> error_{false};

  std::thread writer_;  // last: starts after every other member exists
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_UTIL_SERVER_LOG_H_
