// tmworker: the project worker. vornserver starts one per project group,
// with the group number as the only argument, and talks to it over the two
// sockets of CModuleServiceInterface.
//
// Exit status: 0 when the link was up and has ended in order (quit,
// save-and-quit, the server gone, or SIGTERM/SIGINT/SIGHUP) and the final
// save succeeded; 1 when it ended in order but the final save failed;
// 255 (-1) in every other case: a bad argument, no program folder, the
// group held by another worker for longer than kGroupLockWaitMs, or a link
// that could not be established. In those cases nothing of the group was
// read or written (its lock file, GROUP<n>.LCK, may have been made). A
// group whose lock cannot be taken at all is linked but not served: the
// worker refuses every request and ends with 0 when the link ends.
//
// The one setting it reads is the journal's flush rule, from the program
// folder's config.xml (ReadJournalOptions below).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/files.h"
#include "platform/freed_memory.h"
#include "platform/instance_lock.h"
#include "platform/large_pages.h"
#include "platform/signals.h"
#include "server/module/tmworker/project_manager_module.h"
#include "shared/char_tables.h"

namespace {

constexpr int kExitFailure = -1;
// The link ended in order but the final save failed: the changes since
// the last good save are only in the group's journal, which the next
// start applies, and the server should say so.
constexpr int kExitSaveFailed = 1;
// How long a worker waits for another one to let go of its group (ms).
// The other is normally a worker whose server ended and which is still
// saving a large group; the server kills a worker that takes longer than a
// minute to end after it was asked to, so this covers that and more.
constexpr int kGroupLockWaitMs = 120000;

// The group number: decimal digits only (no sign, blank or anything else),
// not 0, and within a signed 32-bit value. Leading zeros are allowed.
// The journal's flush rule, from the server's config.xml: the element
// <JOURNAL_SYNC> (anywhere) holding "answer" flushes every edit before its
// answer; a number of milliseconds (10 to 1000) sets the longest time an
// answered edit waits for its flush. Anything else, or no file, keeps the
// default (once a second). Read by a plain search: the worker has no XML
// reader, and this one element is all it needs.
vorn::JournalOptions ReadJournalOptions(const std::string& program_folder) {
  vorn::JournalOptions options;
  std::string config;
  if (!vorn::ReadRegularFileToString(program_folder + "config.xml", &config)) {
    return options;
  }
  const std::string open = "<JOURNAL_SYNC>";
  const size_t begin = config.find(open);
  const size_t end = config.find("</JOURNAL_SYNC>");
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return options;
  }
  std::string value = config.substr(begin + open.size(), end - begin - open.size());
  const size_t first = value.find_first_not_of(" \t\r\n");
  const size_t last = value.find_last_not_of(" \t\r\n");
  value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  if (value == "answer") {
    options.sync_every_answer = true;
  } else if (!value.empty() && value.size() <= 4 &&
             value.find_first_not_of("0123456789") == std::string::npos) {
    const int ms = std::stoi(value);
    if (ms >= 10 && ms <= 1000) options.sync_interval_ms = static_cast<uint32_t>(ms);
  }
  return options;
}

bool ParseGroupNumber(const std::string& text, int32_t* group) {
  if (text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return false;
  }
  if (value == 0) return false;
  *group = static_cast<int32_t>(value);
  return true;
}

// Takes the group's lock file, beside the group file, so that one worker
// at a time reads and writes the group's files: a second worker (a server
// started again while the first one's worker still saves) loading the
// group file meanwhile would answer edits that the first one's save then
// replaces. kHeld when another worker kept the group for the whole wait;
// kFailed, with *failure naming the file and the error, when the lock
// cannot be taken at all (a network file system without its lock service,
// a folder or a file of another account at the lock's name): such a
// worker cannot tell whether another one serves the group, so it serves
// none of it (CProjectManagerModule::RefuseUnlockedGroup).
enum class GroupLock { kLocked, kHeld, kFailed };
GroupLock LockGroup(const std::string& program_folder, int32_t group, vorn::CInstanceLock* lock,
                    std::string* failure) {
  const std::string path = program_folder + "database/GROUP" + std::to_string(group) + ".LCK";
  const auto waiting = [&] {
    std::fprintf(stderr,
                 "tmworker: group %d is held by another worker (%s is locked; an earlier "
                 "worker may still be saving); waiting up to %d s for it to end\n",
                 static_cast<int>(group), path.c_str(), kGroupLockWaitMs / 1000);
  };
  switch (lock->AcquireWaiting(path, kGroupLockWaitMs, waiting)) {
    case vorn::CInstanceLock::Result::kAcquired:
      return GroupLock::kLocked;
    case vorn::CInstanceLock::Result::kHeldElsewhere:
      std::fprintf(stderr,
                   "tmworker: group %d is still held by another worker after %d s (%s is "
                   "locked); not serving it, so that two workers never write its files at "
                   "once\n",
                   static_cast<int>(group), kGroupLockWaitMs / 1000, path.c_str());
      return GroupLock::kHeld;
    case vorn::CInstanceLock::Result::kFailed:
      break;
  }
  *failure = "its lock file " + path + " cannot be locked (" + lock->failure() + ")";
  std::fprintf(stderr,
               "tmworker: group %d is not served: %s; another worker may be serving it, so this "
               "one reads and writes none of its files and refuses every request until it ends "
               "(the next worker of the group tries the lock again)\n",
               static_cast<int>(group), failure->c_str());
  return GroupLock::kFailed;
}

int RunWorker(int argc, char** argv) {
  if (argc != 2) return kExitFailure;
  const std::string argument = argv[1];
  int32_t group = 0;
  if (!ParseGroupNumber(argument, &group)) return kExitFailure;

  std::string program_folder;
  if (!vorn::GetProgramFolder(&program_folder)) return kExitFailure;

  // Before the signals are blocked, so that a stop while it waits ends the
  // process at once (nothing is read yet); held until the process ends,
  // after the last save.
  vorn::CInstanceLock group_lock;
  std::string lock_failure;
  const GroupLock locked = LockGroup(program_folder, group, &group_lock, &lock_failure);
  if (locked == GroupLock::kHeld) return kExitFailure;

  // Signals next: every thread made later inherits the blocked mask.
  vorn::CTerminationSignals signals;

  // Read without locks by every thread later on: built before any exists.
  vorn::InitAllCharTables();

  // After the load, the index builds run on threads of their own and free
  // arrays of one entry per record (several MiB at a million records);
  // left to the allocator's default, those would stay resident in the
  // builders' heaps for as long as the worker runs.
  vorn::ReturnLargeFreedBlocksAtOnce();

  // The digits go into the name exactly as given ("007" stays "007"): the
  // server built its socket names from the same text.
  vorn::CProjectManagerModule module("vorn_tmworkr#" + argument, program_folder, group, -1,
                                     ReadJournalOptions(program_folder));
  // Still linked, so that every request gets its refusal instead of the
  // server waiting for a worker that never comes.
  if (locked == GroupLock::kFailed) module.RefuseUnlockedGroup(lock_failure);
  // The signal thread calls into the module, so it must end before the
  // module does: this guard is destroyed first.
  struct SignalsStopper {
    vorn::CTerminationSignals& signals;
    ~SignalsStopper() { signals.Stop(); }
  } stopper{signals};
  if (!signals.Start([&module](int) { module.RequestStop(); })) {
    return kExitFailure;
  }
  if (!module.StartJobThreads()) return kExitFailure;
  if (!module.Run()) {
    module.StopJobThreads();
    return kExitFailure;
  }
  return module.final_save_failed() ? kExitSaveFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, as a restart begins the program again: a start
  // fills the records and the indexes of its memories, arrays of tens of
  // MiB that on small pages cost a page fault every 4 KiB (about a sixth
  // of the start at a million records).
  vorn::RestartWithLargePagesForMappedBlocks(argv);
  try {
    return RunWorker(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tmworker: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tmworker: unexpected failure\n");
  }
  return kExitFailure;
}
