/*
 * Windows versions of the same test host helpers: numbered temporary directories under the system
 * temp path, the real registry backend after the program's key under HKEY_LOCAL_MACHINE is
 * removed, file and working-directory wrappers over the ANSI Win32 calls, and a loopback UDP
 * listener on Winsock. Each listener starts Winsock itself and stops it in its destructor, so
 * several listeners can exist at once. TempDir's path ends with a backslash that the destructor
 * strips before the recursive removal.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fstream>
#include <sstream>

#include "platform/win32/journal_storage_win32.h"
#include "platform/win32/registry_win32.h"
#include "seams/datagram_sender.h"
#include "support/host_support.h"

namespace orlix::test {

namespace {
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string full = path + "\\" + name;
      // Resets attributes first, since DeleteFileA and RemoveDirectoryA refuse entries marked
      // read-only.
      SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  // Runs after the loop, so the directory is already empty when it is removed.
  RemoveDirectoryA(path.c_str());
}
}  // namespace

TempDir::TempDir() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  // Shared by all TempDir objects in the process; with the process id it keeps names apart, e.g.
  // the third directory made by process 4242 is "orlix-test-4242-3".
  static unsigned counter = 0;
  for (;;) {
    path_ = std::string(base) + "orlix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    // When the name already exists, CreateDirectoryA fails and the loop tries the next counter
    // value.
    if (CreateDirectoryA(path_.c_str(), nullptr)) break;
  }
  path_ += "\\";
}

TempDir::~TempDir() {
  RemoveTree(path_.substr(0, path_.size() - 1));
}

std::unique_ptr<JournalStorage> MakeHostJournalStorage(const std::string& directory) {
  return std::make_unique<Win32JournalStorage>(directory);
}

std::unique_ptr<Registry> MakeHostRegistry(const TempDir&) {
  // Removing the key first gives each rig empty settings; the result is ignored, so a key that is
  // not there is fine.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmor\\ORLIX");
  return std::make_unique<Win32Registry>();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool FileExists(const std::string& path) {
  // Also true for directories, not only for files.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  return std::string(buffer, length);
}

bool ChangeDirectory(const std::string& path) {
  return SetCurrentDirectoryA(path.c_str()) != 0;
}

}  // namespace orlix::test

namespace orlix::test {

// Winsock is started for the listener and stopped with it.
LoopbackListener::LoopbackListener() {
  WSADATA data;
  // WSAStartup is counted per call, so each successful start is matched by one WSACleanup, here
  // when the socket fails or else in the destructor.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) {
    WSACleanup();
    return;
  }
  socket_ = static_cast<uintptr_t>(handle);
  open_ = true;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopbackAddress);
  address.sin_port = 0;
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    int length = sizeof address;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
}

LoopbackListener::~LoopbackListener() {
  if (!open_) return;
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

std::string LoopbackListener::Receive() {
  if (!open_) return "";
  const SOCKET handle = static_cast<SOCKET>(socket_);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle, &readable);
  timeval wait{10, 0};
  // Winsock ignores the first argument; waits at most 10 seconds, and a timeout or error gives the
  // empty string.
  if (select(0, &readable, nullptr, nullptr, &wait) != 1) return "";
  char buffer[512];
  // A datagram larger than the 512-byte buffer makes recv report an error, which also gives the
  // empty string.
  const int length = recv(handle, buffer, sizeof buffer, 0);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
}

}  // namespace orlix::test
