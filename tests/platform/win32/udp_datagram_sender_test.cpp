// The time broadcast through a real Winsock socket, sent to loopback only.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

#include "core/clock/time_broadcast.h"
#include "platform/datagram_sender.h"
#include "support/pulse_rig.h"

namespace orlix {
namespace {

// A UDP socket bound to 127.0.0.1 on a port the system picks; Winsock is
// started for it and stopped with it.
class LoopbackListener {
 public:
  LoopbackListener() {
    WSADATA data;
    // WSAStartup asks for Winsock 2.2; if it fails, the constructor returns with no socket and
    // port_ still 0, which the test's port check turns into a failure.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!started_) return;
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopbackAddress);
    // Port 0 lets bind pick a free port. getsockname writes the chosen one back into the same
    // address in network byte order, hence ntohs.
    address.sin_port = 0;
    if (socket_ != INVALID_SOCKET &&
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      int length = sizeof address;
      if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
      }
    }
  }
  ~LoopbackListener() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  uint16_t port() const { return port_; }

  // One datagram, or "" when none comes within a generous guard time.
  std::string Receive() {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{10, 0};
    // Winsock ignores select's first argument. The call returns the count of ready sockets, so a
    // timeout (0) or an error both give the empty string after at most ten seconds.
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) return "";
    char buffer[512];
    const int length = recv(socket_, buffer, sizeof buffer, 0);
    // A failed recv returns a negative length, which also maps to the empty string.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
  }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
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
    EXPECT_TRUE(rig.TakeLines().empty());
  }
  // The broadcast's scope closes before receiving. The datagram already waits in the listener's
  // socket buffer, so Receive still finds it after the cleanup line.
  EXPECT_EQ(rig.TakeLines(), std::vector<std::string>{"2|---: Broadcast socket cleaned"});
  const std::string datagram = listener.Receive();
  EXPECT_EQ(datagram, "2017/01/01 00:00:00.000 (UTC)");
  // 29 is 10 for the date, 1 space, 12 for the time with milliseconds, 1 space and 5 for "(UTC)".
  EXPECT_EQ(datagram.size(), 29u);
}

TEST(UdpTimeBroadcast, SendWithoutSocketReportsAnError) {
  // No TimeBroadcast opens this sender, so Send runs without one having created a socket; a
  // nonzero return is the reported error.
  auto sender = MakeUdpDatagramSender(DatagramDestination{kLoopbackAddress, 9});
  EXPECT_NE(sender->Send("x", 1), 0u);
}

}  // namespace
}  // namespace orlix
