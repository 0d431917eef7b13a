// Where the time broadcast goes when nobody names a destination: seen by a
// listener in a private network namespace, whose only interface is its own
// loopback, so the datagram cannot leave the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "seams/datagram_sender.h"
#include "support/private_namespaces.h"

namespace orlix {
namespace {

// What the listener on port 8585 got: the datagram, and the address it
// was sent to.
struct Heard {
  char text[64] = {};
  uint32_t address = 0;  // host byte order
};

// In the child: loopback up, with the limited broadcast routed onto it.
bool PrivateLoopbackWithBroadcastRoute() {
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ready = ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ready = ready && ioctl(control, SIOCSIFFLAGS, &request) == 0;
  rtentry route{};
  sockaddr_in everyone{};
  everyone.sin_family = AF_INET;
  everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  std::memcpy(&route.rt_dst, &everyone, sizeof everyone);
  std::memcpy(&route.rt_genmask, &everyone, sizeof everyone);
  route.rt_flags = RTF_UP | RTF_HOST;
  char device[] = "lo";
  route.rt_dev = device;
  ready = ready && ioctl(control, SIOCADDRT, &route) == 0;
  close(control);
  return ready;
}

// Listens on every address, port 8585, and sends one datagram through a
// sender made without a destination; the exit code names the step that
// failed.
int ListenAndSend(int resultPipe) {
  if (!PrivateLoopbackWithBroadcastRoute()) return 2;
  const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(8585);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return 3;

  auto sender = MakeUdpDatagramSender();
  if (sender->Open() != DatagramSender::OpenResult::kOk) return 4;
  const char datagram[] = "2017/01/01 00:00:00.000 (UTC)";
  if (sender->Send(datagram, sizeof datagram - 1) != 0) return 5;

  Heard heard;
  pollfd wait{listener, POLLIN, 0};
  if (poll(&wait, 1, 5000) != 1) return 6;
  char control[256];
  iovec part{heard.text, sizeof heard.text - 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(listener, &message, 0) < 0) return 7;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(item), sizeof info);
      heard.address = ntohl(info.ipi_addr.s_addr);
    }
  }
  return write(resultPipe, &heard, sizeof heard) == sizeof heard ? 0 : 8;
}

TEST(UdpTimeBroadcast, WithoutADestinationItGoesToTheLimitedBroadcastOnPort8585) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int exitCode = test::RunInPrivateNamespaces(CLONE_NEWNET, [&ends] {
    close(ends[0]);
    return ListenAndSend(ends[1]);
  });
  close(ends[1]);
  Heard heard;
  const ssize_t got = exitCode == 0 ? read(ends[0], &heard, sizeof heard) : -1;
  close(ends[0]);
  if (exitCode == -1) GTEST_SKIP() << "no private network namespace on this machine";
  // 6: nothing reached port 8585 within 5 s.
  ASSERT_EQ(exitCode, 0) << "step that failed in the namespace";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof heard));
  EXPECT_STREQ(heard.text, "2017/01/01 00:00:00.000 (UTC)");
  EXPECT_EQ(heard.address, 0xFFFFFFFFu);  // 255.255.255.255
}

}  // namespace
}  // namespace orlix
