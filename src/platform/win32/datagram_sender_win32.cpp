// The time broadcast's socket on Windows: Winsock 2.2, started with the
// socket and stopped with it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "seams/datagram_sender.h"

namespace orlix {

namespace {

// Resolves the destination into a socket address once, then sends every datagram to it through one
// broadcast-enabled UDP socket.
class UdpDatagramSender : public DatagramSender {
 public:
  // The destination's address and port arrive in host byte order and are converted here once, so
  // each Send reuses the same sockaddr_in.
  explicit UdpDatagramSender(const DatagramDestination& destination) {
    target_.sin_family = AF_INET;
    target_.sin_port = htons(destination.port);
    target_.sin_addr.s_addr = htonl(destination.address);
  }
  ~UdpDatagramSender() override { Close(); }

  OpenResult Open() override {
    // A second Open does nothing, so WSAStartup runs at most once per open socket and matches
    // Close's single WSACleanup.
    if (socket_ != INVALID_SOCKET) return OpenResult::kOk;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return OpenResult::kStartupFailed;
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) {
      // Startup succeeded, so it is undone here; Close would not do it, because socket_ is still
      // INVALID_SOCKET.
      WSACleanup();
      return OpenResult::kSocketFailed;
    }
    const BOOL on = TRUE;
    if (setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                   sizeof on) == SOCKET_ERROR) {
      // Close both closes the socket and calls WSACleanup, undoing everything Open did so far.
      Close();
      return OpenResult::kOptionFailed;
    }
    return OpenResult::kOk;
  }

  void Close() override {
    if (socket_ == INVALID_SOCKET) return;
    closesocket(socket_);
    // Resetting the handle makes a later Close, such as the destructor's after an explicit one,
    // stop at the check above.
    socket_ = INVALID_SOCKET;
    WSACleanup();
  }

  uint32_t Send(const char* data, size_t length) override {
    // With no open socket the Winsock "not a socket" code is returned and sendto is never called.
    if (socket_ == INVALID_SOCKET) return WSAENOTSOCK;
    const int sent = ::sendto(socket_, data, static_cast<int>(length), 0,
                              reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
    return sent == SOCKET_ERROR ? static_cast<uint32_t>(WSAGetLastError()) : 0;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in target_{};
};

}  // namespace

std::unique_ptr<DatagramSender> MakeUdpDatagramSender(const DatagramDestination& destination) {
  return std::make_unique<UdpDatagramSender>(destination);
}

}  // namespace orlix
