// Ports for the servers that tests start as child processes.
//
// A test picks a port, writes it into the child's config.xml and the child
// binds it a moment later. A port taken from the kernel's ephemeral range
// can be handed in between to any outgoing connection on the machine (a
// busy machine opens thousands), so the pick comes from below that range,
// where only explicit binds compete. Test programs running side by side
// reserve their ports with a lock file each (/tmp/vorn-test-ports/<port>),
// so two tests never pick one port; the harnesses still retry with another
// port when the child reports that it cannot listen (a process that is not
// a test bound it).

#ifndef VORN_TESTS_SUPPORT_SERVER_PORTS_H_
#define VORN_TESTS_SUPPORT_SERVER_PORTS_H_

#include <cstdint>

namespace vorn::test {

// The kernel's ephemeral range, from /proc/sys/net/ipv4/ip_local_port_range
// (32768..60999 when it cannot be read).
void EphemeralPortRange(uint16_t* first, uint16_t* last);

// A port outside the ephemeral range that no other test program holds and
// that could be bound a moment ago; 0 when none is left. The reservation
// lasts as long as the calling process.
uint16_t PickServerPort();

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_SERVER_PORTS_H_
