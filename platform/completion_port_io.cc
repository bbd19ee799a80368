#include "platform/completion_port_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vorn {
namespace {

constexpr size_t kDrainChunk = 4096;  // bytes read and discarded per call

PortOutcome Finish(PortOp* op, int error) {
  op->error = error;
  return PortOutcome::kDone;
}

PortOutcome PerformAccept(PortOp* op) {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    int fd =
        accept4(op->fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      op->accepted_fd = fd;
      op->peer_ipv4 = addr.sin_addr.s_addr;  // network order keeps the first octet lowest
      op->peer_port = ntohs(addr.sin_port);
      return Finish(op, 0);
    }
    switch (errno) {
      case EAGAIN:
        return PortOutcome::kWouldBlock;
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        continue;  // the next connection in the backlog may be fine
      default:
        return Finish(op, errno);
    }
  }
}

PortOutcome PerformReceive(PortOp* op) {
  for (;;) {
    ssize_t n = recv(op->fd, op->buffer, op->capacity, 0);
    if (n >= 0) {
      op->transferred = static_cast<uint64_t>(n);
      return Finish(op, 0);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return PortOutcome::kWouldBlock;
    return Finish(op, errno);
  }
}

PortOutcome PerformDrain(PortOp* op) {
  char sink[kDrainChunk];
  for (;;) {
    ssize_t n = recv(op->fd, sink, sizeof(sink), 0);
    if (n > 0) {
      op->transferred += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return Finish(op, 0);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return PortOutcome::kWouldBlock;
    return Finish(op, errno);
  }
}

// The last byte is with the socket: a send that ends its stream shuts the
// writing side down at once, so the peer sees the end without waiting for
// the completion to be taken and the descriptor closed. The shutdown also
// sends what the send held back (see PerformSend), with the end.
PortOutcome FinishSend(PortOp* op) {
  if (op->end_stream) shutdown(op->fd, SHUT_WR);
  return Finish(op, 0);
}

PortOutcome PerformSend(PortOp* op) {
  // A send that ends its stream keeps its last partial segment back, so the
  // end of the stream goes out in that segment instead of one of its own:
  // on loopback each segment is delivered, and its reader woken, inside the
  // sending call, so this spares the peer a wake-up and the sender the
  // delivery of a segment. FinishSend's shutdown right after the last byte
  // sends the segment. A file's head likewise waits for the file's first
  // bytes, which sendfile then sends with it: one segment, not two.
  const bool held = op->kind == PortOpKind::kSend ? op->end_stream : op->file_remaining > 0;
  const int flags = MSG_NOSIGNAL | (held ? MSG_MORE : 0);
  for (;;) {
    iovec iov[2];
    int count = 0;
    for (int i = 0; i < 2; ++i) {
      if (op->segment_length[i] > 0) {
        iov[count].iov_base = const_cast<char*>(op->segment[i]);
        iov[count].iov_len = op->segment_length[i];
        ++count;
      }
    }
    if (count == 0) break;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(op->fd, &msg, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return PortOutcome::kWouldBlock;
      return Finish(op, errno);
    }
    op->transferred += static_cast<uint64_t>(n);
    size_t left = static_cast<size_t>(n);
    for (int i = 0; i < 2 && left > 0; ++i) {
      size_t step = left < op->segment_length[i] ? left : op->segment_length[i];
      op->segment[i] += step;
      op->segment_length[i] -= step;
      left -= step;
    }
  }
  if (op->kind != PortOpKind::kSendFile) return FinishSend(op);
  while (op->file_remaining > 0) {
    off_t offset = static_cast<off_t>(op->file_offset);
    size_t want = op->file_remaining > (uint64_t{1} << 30)
                      ? (size_t{1} << 30)
                      : static_cast<size_t>(op->file_remaining);
    ssize_t n = sendfile(op->fd, op->file_fd, &offset, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return PortOutcome::kWouldBlock;
      return Finish(op, errno);
    }
    if (n == 0) return Finish(op, EIO);  // the file is shorter than announced
    op->file_offset += static_cast<uint64_t>(n);
    op->file_remaining -= static_cast<uint64_t>(n);
    op->transferred += static_cast<uint64_t>(n);
  }
  return FinishSend(op);
}

}  // namespace

PortOutcome PerformPortOp(PortOp* op) {
  switch (op->kind) {
    case PortOpKind::kAccept:
      return PerformAccept(op);
    case PortOpKind::kReceive:
      return PerformReceive(op);
    case PortOpKind::kDrain:
      return PerformDrain(op);
    case PortOpKind::kSend:
    case PortOpKind::kSendFile:
      return PerformSend(op);
    case PortOpKind::kPosted:
      break;
  }
  return Finish(op, EINVAL);
}

}  // namespace vorn
