// The seam for the time broadcast: one UDP socket, created once, that sends
// short datagrams to one fixed destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orlix {

// An IPv4 address and UDP port, both in host byte order.
struct DatagramDestination {
  uint32_t address = 0xFFFFFFFFu;  // 255.255.255.255, the limited broadcast
  uint16_t port = 8585;
};

inline constexpr uint32_t kLoopbackAddress = 0x7F000001u;  // 127.0.0.1

class DatagramSender {
 public:
  enum class OpenResult {
    kOk,             // the socket exists with the broadcast option set
    kStartupFailed,  // the socket layer could not be started (Winsock)
    kSocketFailed,   // no socket; the socket layer has been stopped again
    kOptionFailed,   // the broadcast option was refused; socket closed, layer stopped
  };

  virtual ~DatagramSender() = default;

  // Starts the socket layer, creates the socket and enables broadcasting.
  // Whatever fails is undone before returning.
  virtual OpenResult Open() = 0;
  // Closes the socket and stops the socket layer; harmless when not open.
  virtual void Close() = 0;
  // Sends one datagram without waiting beyond the call itself. Returns 0, or
  // the socket layer's error code.
  virtual uint32_t Send(const char* data, size_t length) = 0;
};

// The host's UDP sender (POSIX sockets or Winsock).
std::unique_ptr<DatagramSender> MakeUdpDatagramSender(const DatagramDestination& destination = {});

}  // namespace orlix
