#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/file_journal_storage.h"
#include "platform/linux/file_registry.h"
#include "support/host_support.h"

namespace orlix::test {

namespace {
void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string full = path + "/" + name;
      struct stat info {};
      if (lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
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

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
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
  return std::make_unique<FileRegistry>(directory.File("orlix.reg"));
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
