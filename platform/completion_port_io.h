// The I/O performers of the completion port (completion_port.h): each
// tries one operation once, without blocking. An operation that finishes
// gets its error (0 on success) and its byte counts set; one that would
// block is left as it was, for the port to try again when epoll reports
// its descriptor ready.
//
// Thread-safe for different operations; the port never runs one operation
// on two threads at once.

#ifndef VORN_PLATFORM_COMPLETION_PORT_IO_H_
#define VORN_PLATFORM_COMPLETION_PORT_IO_H_

#include "platform/completion_port.h"

namespace vorn {

enum class PortOutcome { kDone, kWouldBlock };

// Accept: the next connection of the backlog (accepted_fd, peer_ipv4,
// peer_port). Receive: up to `capacity` bytes. Drain: reads and discards
// until the peer closes. Send and send-file: both segments, then the file
// range by sendfile. A posted operation is not performed (EINVAL).
PortOutcome PerformPortOp(PortOp* op);

}  // namespace vorn

#endif  // VORN_PLATFORM_COMPLETION_PORT_IO_H_
