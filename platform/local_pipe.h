// Local stream sockets: the stand-in for the named pipes between vornserver
// and its tmworker processes. Both programs use this one file: the worker
// for its end of the link, the server (and the test harness, which plays the
// server) for the other end.
//
// Sockets live in a private runtime folder below the program folder
// ("pipe/", mode 0700). The side that creates a socket accepts exactly one
// peer, and only from the expected process (checked with the kernel's peer
// credentials); then it closes its listener and removes the path, so nobody
// else can connect afterwards. Every descriptor is close-on-exec and every
// write is made so that a vanished peer gives an error, never SIGPIPE.

#ifndef VORN_PLATFORM_LOCAL_PIPE_H_
#define VORN_PLATFORM_LOCAL_PIPE_H_

#include <cstddef>
#include <functional>
#include <string>

namespace vorn {

// Time-out value meaning "no limit".
constexpr int kWaitForever = -1;

// Name of the runtime folder below the program folder.
constexpr const char kPipeFolderName[] = "pipe/";

// "<program folder>pipe/" (the program folder ends in '/').
std::string PipeFolderPath(const std::string& program_folder);

// The socket that the server creates and the worker connects to:
// "<program folder>pipe/<module name>".
std::string RequestPipePath(const std::string& program_folder, const std::string& module_name);

// The socket that the worker creates and the server connects to:
// "<program folder>pipe/<module name>.resp".
std::string ReplyPipePath(const std::string& program_folder, const std::string& module_name);

// True when `path` fits a local socket address (at most 107 bytes).
bool IsUsableSocketPath(const std::string& path);

// Makes `path` a folder that only this user can enter: creates it with mode
// 0700 when missing; an existing one must be a real folder (not a link)
// owned by this user and is set to 0700. The parent must exist.
bool EnsurePrivateFolder(const std::string& path);

// True when `path` is a real folder owned by this user with no access for
// group or others. The worker checks this before it puts its socket there.
bool IsPrivateFolder(const std::string& path);

// One connected stream socket. Owns its descriptor; move-only.
//
// Threads: one thread reads and one thread writes at a time. ShutdownRead
// and ShutdownWrite may be called from any thread while another one is
// blocked in a read or write (that call then fails); Close may not.
class CLocalSocket {
 public:
  CLocalSocket() = default;
  explicit CLocalSocket(int fd) : fd_(fd) {}
  ~CLocalSocket();
  CLocalSocket(CLocalSocket&& other) noexcept;
  CLocalSocket& operator=(CLocalSocket&& other) noexcept;
  CLocalSocket(const CLocalSocket&) = delete;
  CLocalSocket& operator=(const CLocalSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // Writes all `size` bytes. False when the socket is closed, the peer is
  // gone or the write side was shut down.
  bool WriteAll(const void* data, size_t size);
  // Writes `first` and then `second` (each `*_size` bytes) in one call when
  // the socket takes them at once, so that a message's head and body cost
  // one system call and reach the peer together. Same failures as WriteAll.
  bool WriteAll2(const void* first, size_t first_size, const void* second, size_t second_size);
  // One write of `first` and then `second` that never waits for the peer:
  // `*sent` is what the socket took at once (0 when it is full). False
  // when the socket is closed, the peer is gone or the write side was shut
  // down.
  bool WriteNow2(const void* first, size_t first_size, const void* second, size_t second_size,
                 size_t* sent);

  // Reads exactly `size` bytes. False on end of stream before that, on an
  // error, or when the read side was shut down.
  bool ReadExact(void* data, size_t size);

  // Reads what has arrived, at least one byte and at most `capacity`,
  // waiting for the first. The count; 0 on end of stream, a read side shut
  // down, or an error.
  size_t ReadSome(void* data, size_t capacity);

  // Waits until a read would not block (data or end of stream) for at most
  // `timeout_ms` (kWaitForever: no limit). False on time-out or error.
  bool WaitReadable(int timeout_ms);

  // Waits until a write would take at least one byte (or fail) for at most
  // `timeout_ms` (kWaitForever: no limit). False on time-out or error.
  bool WaitWritable(int timeout_ms);

  // Makes a blocked or later read return end of stream.
  void ShutdownRead();
  // Makes a blocked or later write fail; the peer sees end of stream after
  // the bytes already written.
  void ShutdownWrite();
  void Close();

 private:
  int fd_ = -1;
};

// A listening socket bound to a path; accepts one connection.
// Removes its path when it is closed or destroyed. Move-only; used by one
// thread at a time.
class CLocalListener {
 public:
  CLocalListener() = default;
  ~CLocalListener();
  CLocalListener(CLocalListener&& other) noexcept;
  CLocalListener& operator=(CLocalListener&& other) noexcept;
  CLocalListener(const CLocalListener&) = delete;
  CLocalListener& operator=(const CLocalListener&) = delete;

  // Binds and listens on `path`. A stale socket file at the path (left by a
  // process that died) is removed first; any other kind of file makes this
  // fail. False when the path is too long or the socket cannot be made.
  bool Listen(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }

  // Waits for process `peer_pid` (owned by this user) to connect, for at
  // most `timeout_ms` (kWaitForever: no limit). Connections from any other
  // process are closed at once and the wait goes on. `stop`, when given, is
  // asked about every 100 ms and ends the wait when it returns true.
  // On success the listener is closed and its path removed, so no second
  // peer can connect. False on time-out, stop or error.
  bool AcceptFrom(int peer_pid, int timeout_ms, const std::function<bool()>& stop,
                  CLocalSocket* out);

  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Connects to the listener at `path` and checks that it was made by process
// `peer_pid` of this user. False when nothing listens there (yet), the peer
// is another process, or on error; never waits for the path to appear.
bool ConnectLocal(const std::string& path, int peer_pid, CLocalSocket* out);

}  // namespace vorn

#endif  // VORN_PLATFORM_LOCAL_PIPE_H_
