/*
 * Linux versions of the test host helpers: temporary directories made with mkdtemp and removed
 * depth-first, a file-backed settings registry and journal storage, small file and
 * working-directory wrappers, and a UDP listener on the loopback address. TempDir's path keeps a
 * trailing slash, which the destructor strips before removal. The listener binds its socket in the
 * constructor and closes it in the destructor, and Receive waits up to ten seconds for one
 * datagram.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/journal_storage_linux.h"
#include "platform/linux/registry_linux.h"
#include "seams/datagram_sender.h"
#include "support/host_support.h"

namespace orlix::test {

namespace {
// Depth-first: entries go before the directory itself, since rmdir succeeds only on an empty
// directory.
void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string full = path + "/" + name;
      struct stat info {};
      // lstat, not stat, so a symbolic link to a directory is unlinked rather than followed into
      // its target.
      if (lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // Read, write and search permission come back first, so a subdirectory a test made
        // unreadable can still be opened and emptied.
        chmod(full.c_str(), 0755);
        RemoveTree(full);
      } else {
        unlink(full.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}
}  // namespace

std::vector<std::string> EntryNames(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives entries in no fixed order, and sorting makes the result comparable in tests.
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and non-empty; mkdtemp rewrites the six X characters of the
  // pattern in place.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orlix-test-XXXXXX";
  path_ = mkdtemp(pattern.data()) ? pattern + "/" : std::string("/tmp/");
}

TempDir::~TempDir() {
  RemoveTree(path_.substr(0, path_.size() - 1));
}

std::unique_ptr<JournalStorage> MakeHostJournalStorage(const std::string& directory) {
  return std::make_unique<FileJournalStorage>(directory, FileJournalStorage::DebugSink::kNone);
}

std::unique_ptr<Registry> MakeHostRegistry(const TempDir& directory) {
  // The settings file lives inside the fresh temporary directory, so each TempDir starts with no
  // settings file.
  return std::make_unique<FileRegistry>(directory.File("orlix.reg"));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Streaming the whole buffer keeps binary content unchanged, and a file that cannot be opened
  // gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream flushes and closes at the end of the statement, and a failed write is not
  // reported.
  std::ofstream(path, std::ios::binary) << content;
}

bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

bool ChangeDirectory(const std::string& path) {
  return chdir(path.c_str()) == 0;
}

}  // namespace orlix::test

namespace orlix::test {

LoopbackListener::LoopbackListener() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return;
  socket_ = static_cast<uintptr_t>(fd);
  open_ = true;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopbackAddress);
  // Port 0 asks the system for a free port, getsockname reads the chosen one back, and port_ stays
  // 0 if binding fails.
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
}

LoopbackListener::~LoopbackListener() {
  if (open_) ::close(static_cast<int>(socket_));
}

std::string LoopbackListener::Receive() {
  if (!open_) return "";
  const int fd = static_cast<int>(socket_);
  pollfd wait{fd, POLLIN, 0};
  // Waits at most 10000 ms, and a timeout or poll error returns the empty string.
  if (poll(&wait, 1, 10000) != 1) return "";
  char buffer[512];
  // A datagram longer than 512 bytes is cut to the buffer size.
  const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
}

}  // namespace orlix::test
