#include "server/web/util/server_log.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace vorn {
namespace {

CalendarTime LocalNow() {
  CalendarTime t;  // all zero when the clock cannot be read
  GetLocalCalendarTime(&t);
  return t;
}

std::string MonthFileName(const std::string& folder, int month_key) {
  char name[32];
  std::snprintf(name, sizeof(name), "/%04d%02d.log", month_key / 16, month_key % 16);
  return folder + name;
}

}  // namespace

int FormatLogTime(const CalendarTime& time, std::string* out) {
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%d/%02d/%02d %02d:%02d:%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  *out = stamp;
  return LogMonthKey(time.year, time.month);
}

int FormatLogTime(std::string* out) { return FormatLogTime(LocalNow(), out); }

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

CServerLog::CServerLog()
    : writer_([this] {
        // The top of the writer thread: the loop starts again after an
        // exception, so that no exception ends the process and Flush is
        // always answered.
        for (;;) {
          try {
            WriterLoop();
            return;
          } catch (const std::exception& e) {
            std::fprintf(stderr, "vornserver: log writer: %s\n", e.what());
          } catch (...) {
            std::fprintf(stderr, "vornserver: log writer: unknown exception\n");
          }
        }
      }) {}

CServerLog::~CServerLog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    wake_ = true;
  }
  wake_cv_.notify_one();
  writer_.join();
  file_.Close();
}

void CServerLog::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  folder_ = folder;
}

void CServerLog::SetFileOpener(FileOpener opener) {
  std::lock_guard<std::mutex> lock(mu_);
  opener_ = std::move(opener);
}

bool CServerLog::Write(std::string_view text) { return WriteAt(LocalNow(), text); }

bool CServerLog::WriteAt(const CalendarTime& time, std::string_view text) {
  std::string line;
  const int month_key = FormatLogTime(time, &line);
  line += ' ';
  line += EscapeLogText(text);
  line += "\r\n";
  return QueueLine(month_key, std::move(line));
}

bool CServerLog::QueueLine(int month_key, std::string line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (buckets_[current_].month_key != month_key) {
    Bucket& other = buckets_[1 - current_];
    if (!other.lines.empty()) return false;
    current_ = 1 - current_;
    other.month_key = month_key;
  }
  buckets_[current_].lines.push_back(std::move(line));
  return true;
}

void CServerLog::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  // A pass already running may have taken its bucket before the caller's
  // lines were queued, and one pass writes one bucket: two more passes
  // after the running one cover both buckets.
  const uint64_t target = passes_started_ + 2;
  while (passes_done_ < target) {
    wake_ = true;
    wake_cv_.notify_one();
    done_cv_.wait(lock);
  }
}

void CServerLog::WriterLoop() {
  for (;;) {
    bool stopping;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_cv_.wait_for(lock, std::chrono::milliseconds(kLogWriteIntervalMs),
                        [this] { return wake_; });
      wake_ = false;
      stopping = stop_;
    }
    if (stopping) {
      // Both buckets, so that nothing queued is lost at shutdown.
      while (WriteOneBucket()) {
      }
      return;
    }
    WriteOneBucket();
  }
}

bool CServerLog::WriteOneBucket() {
  std::vector<std::string> lines;
  int month_key = 0;
  std::string folder;
  FileOpener opener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++passes_started_;
    if (!folder_.empty()) {
      Bucket& older = buckets_[1 - current_];
      Bucket& chosen = older.lines.empty() ? buckets_[current_] : older;
      lines.swap(chosen.lines);
      month_key = chosen.month_key;
      folder = folder_;
      opener = opener_;
    }
  }
  const bool took = !lines.empty();
  if (took) {
    // No exception may end the writer thread, and the pass must be counted
    // whatever happens, or Flush would wait for ever; the lines of a pass
    // that throws (out of memory) are lost.
    try {
      WriteLines(month_key, folder, opener, lines);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vornserver: writing the log failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "vornserver: writing the log failed\n");
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++passes_done_;
  }
  done_cv_.notify_all();
  return took;
}

void CServerLog::WriteLines(int month_key, const std::string& folder, const FileOpener& opener,
                            const std::vector<std::string>& lines) {
  if (file_.IsOpen() && file_month_key_ != month_key) file_.Close();
  if (!file_.IsOpen()) {
    const std::string path = MonthFileName(folder, month_key);
    // One open that appends, creating the file when missing: a second try
    // that creates would truncate the month's lines whenever the first
    // failed for another reason (descriptors used up, for example).
    const bool opened = opener ? opener(&file_, path, CFile::Mode::kAppend)
                               : file_.Open(path, CFile::Mode::kAppend);
    if (!opened) {
      file_.Close();
      error_ = true;
      return;
    }
    file_month_key_ = month_key;
  }
  for (const std::string& line : lines) {
    if (!file_.Write(line.data(), line.size())) {
      error_ = true;
      return;
    }
  }
}

}  // namespace vorn
