// The time broadcast's socket on Linux: a plain UDP socket; there is no
// socket layer to start or stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "seams/datagram_sender.h"

namespace orlix {

namespace {

class UdpDatagramSender : public DatagramSender {
 public:
  // The destination's address and port are in host order here and are converted to network order
  // once, for every later send.
  explicit UdpDatagramSender(const DatagramDestination& destination) {
    target_.sin_family = AF_INET;
    target_.sin_port = htons(destination.port);
    target_.sin_addr.s_addr = htonl(destination.address);
  }
  ~UdpDatagramSender() override { Close(); }

  // Opening again while open keeps the first socket. If SO_BROADCAST cannot be set, the socket is
  // closed so that a later Open starts afresh.
  OpenResult Open() override {
    if (socket_ >= 0) return OpenResult::kOk;
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket_ < 0) return OpenResult::kSocketFailed;
    const int on = 1;
    if (setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      Close();
      return OpenResult::kOptionFailed;
    }
    return OpenResult::kOk;
  }

  void Close() override {
    if (socket_ < 0) return;
    ::close(socket_);
    socket_ = -1;
  }

  // Returns 0 on success or the errno value. Before Open or after Close it returns EBADF without a
  // system call.
  uint32_t Send(const char* data, size_t length) override {
    if (socket_ < 0) return EBADF;
    const ssize_t sent = ::sendto(socket_, data, length, 0,
                                  reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
    // A UDP datagram goes out whole or not at all, so any non-negative count counts as success.
    return sent < 0 ? static_cast<uint32_t>(errno) : 0;
  }

 private:
  int socket_ = -1;
  sockaddr_in target_{};
};

}  // namespace

std::unique_ptr<DatagramSender> MakeUdpDatagramSender(const DatagramDestination& destination) {
  return std::make_unique<UdpDatagramSender>(destination);
}

}  // namespace orlix
