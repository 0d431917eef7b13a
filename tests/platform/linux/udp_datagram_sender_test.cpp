// The time broadcast through a real UDP socket, sent to loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/clock/time_broadcast.h"
#include "platform/datagram_sender.h"
#include "support/pulse_rig.h"

namespace orlix {
namespace {

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class LoopbackListener {
 public:
  // Binds with port 0 so the system picks a free port, then reads it back with getsockname. If the
  // socket, bind or lookup fails, port_ stays 0, which the test asserts against.
  LoopbackListener() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopbackAddress);
    address.sin_port = 0;
    // The same address struct is reused as getsockname's output, so sin_port is overwritten with
    // the chosen port.
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      socklen_t length = sizeof address;
      if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
      }
    }
  }
  // Closes only a socket that was actually opened.
  ~LoopbackListener() {
    if (socket_ >= 0) ::close(socket_);
  }
  uint16_t port() const { return port_; }

  // One datagram, or "" when none comes within a generous guard time.
  std::string Receive() {
    pollfd wait{socket_, POLLIN, 0};
    // Waits up to 10000 ms. A timeout (0) or an error (-1) returns "", and so does anything other
    // than exactly one ready descriptor.
    if (poll(&wait, 1, 10000) != 1) return "";
    char buffer[512];
    const ssize_t length = recv(socket_, buffer, sizeof buffer, 0);
    // A datagram longer than 512 bytes is cut to fit the buffer. A length of 0 or -1 gives "".
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
  }

 private:
  // -1 until the constructor opens a socket.
  int socket_ = -1;
  // Stays 0 when binding or the port lookup failed.
  uint16_t port_ = 0;
};

TEST(UdpTimeBroadcast, DatagramReceivedOnLoopbackHasExactly29Bytes) {
  LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  test::PulseRig rig;
  auto sender = MakeUdpDatagramSender(DatagramDestination{kLoopbackAddress, listener.port()});
  {
    TimeBroadcast broadcast(rig.journal, rig.settings, *sender);
    broadcast.Open();
    EXPECT_EQ(rig.TakeLines(), std::vector<std::string>{"2|---: Broadcast socket created"});
    broadcast.Send(SystemTime{2017, 1, 0, 1, 0, 0, 0, 0});
    // A successful send writes nothing to the journal.
    EXPECT_TRUE(rig.TakeLines().empty());
  }
  EXPECT_EQ(rig.TakeLines(), std::vector<std::string>{"2|---: Broadcast socket cleaned"});
  // The datagram was queued in the listener's socket buffer while the broadcast was open, so it
  // can be read after the broadcast is closed.
  const std::string datagram = listener.Receive();
  EXPECT_EQ(datagram, "2017/01/01 00:00:00.000 (UTC)");
  // "2017/01/01" (10) + space (1) + "00:00:00.000" (12) + space (1) + "(UTC)" (5) = 29 bytes, with
  // no terminator sent.
  EXPECT_EQ(datagram.size(), 29u);
}

TEST(UdpTimeBroadcast, DefaultDestinationIsTheLimitedBroadcastOnPort8585) {
  const DatagramDestination destination;
  EXPECT_EQ(destination.address, 0xFFFFFFFFu);
  EXPECT_EQ(destination.port, 8585);
}

// Open is never called, so the sender has no socket; a nonzero return from Send is the error.
TEST(UdpTimeBroadcast, SendWithoutSocketReportsAnError) {
  auto sender = MakeUdpDatagramSender(DatagramDestination{kLoopbackAddress, 9});
  EXPECT_NE(sender->Send("x", 1), 0u);
}

}  // namespace
}  // namespace orlix
