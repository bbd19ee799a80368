// A disk whose flush fails, for the worker tests: loaded into the real
// tmworker with LD_PRELOAD, it stands in for fdatasync on the group's
// journal (a file whose name ends in ".JNL"). The test names a trigger
// file in VORN_FAIL_FLUSH_TRIGGER; while that file is there a flush of the
// journal waits, once it holds "fail" the flush fails with EIO, as a
// failing disk reports it; without the file the flush is the real one.
// So a test can let stores pile up behind one flush and then fail it.
//
// It also holds a save: while the file named in VORN_HOLD_GROUP_FLUSH
// exists, fsync of a new group file (a name ending in ".DBF.$$$") waits,
// as the flush of a large group on a busy disk does, so a test can act
// while a worker saves.
//
// And a file system without its lock service: while VORN_FAIL_FLOCK names
// the end of a file name (".LCK", "__vorn_server_is_running__"), flock on
// such a file fails with ENOLCK, as on a network file system whose lock
// daemon does not run.
//
// Built without sanitizers and allocates nothing: it runs inside whatever
// the worker was built with.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool NameEndsIn(int fd, const char* end) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof(path) - 1);
  const size_t size = std::strlen(end);
  return n >= static_cast<ssize_t>(size) && std::memcmp(path + n - size, end, size) == 0;
}

bool IsJournal(int fd) { return NameEndsIn(fd, ".JNL"); }

void Pause() {
  const timespec pace = {0, 1000000};  // the disk's answer comes later
  nanosleep(&pace, nullptr);
}

// The trigger's first bytes into `word`; false when there is no trigger
// file.
bool ReadTrigger(const char* trigger, char* word, size_t size) {
  word[0] = '\0';
  const int fd = open(trigger, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, word, size - 1);
  close(fd);
  word[n > 0 ? n : 0] = '\0';
  return true;
}

}  // namespace

extern "C" int fdatasync(int fd) {
  using Flush = int (*)(int);
  static const Flush real = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "fdatasync"));
  const char* trigger = std::getenv("VORN_FAIL_FLUSH_TRIGGER");
  if (trigger != nullptr && IsJournal(fd)) {
    for (;;) {
      char word[8];
      if (!ReadTrigger(trigger, word, sizeof(word))) break;
      if (std::strncmp(word, "fail", 4) == 0) {
        errno = EIO;
        return -1;
      }
      Pause();
    }
  }
  return real(fd);
}

extern "C" int fsync(int fd) {
  using Flush = int (*)(int);
  static const Flush real = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "fsync"));
  const char* hold = std::getenv("VORN_HOLD_GROUP_FLUSH");
  if (hold != nullptr && NameEndsIn(fd, ".DBF.$$$")) {
    while (access(hold, F_OK) == 0) Pause();
  }
  return real(fd);
}

extern "C" int flock(int fd, int operation) {
  using Lock = int (*)(int, int);
  static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "flock"));
  const char* name_end = std::getenv("VORN_FAIL_FLOCK");
  if (name_end != nullptr && NameEndsIn(fd, name_end)) {
    errno = ENOLCK;
    return -1;
  }
  return real(fd, operation);
}
