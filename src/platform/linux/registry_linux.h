// The settings registry on Linux: a text file in the ".reg" export format.
// Every change rewrites the file atomically (temporary file, fsync, rename),
// keeping every line that the program does not own.
#pragma once

#include <string>
#include <vector>

#include "core/settings/document_registry.h"

namespace orlix {

class FileRegistry : public DocumentRegistry {
 public:
  explicit FileRegistry(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // What the last reading of the file could not understand. A problem of
  // line 0 is about the file as a whole (refused, not read or not written).
  std::vector<RegDocument::Problem> Problems();

 protected:
  long Load(RegDocument& doc) override;
  long Store(const RegDocument& doc) override;

 private:
  static constexpr const char* kNotRegular =
      "not a regular file (a FIFO, a device or a directory); not used, the defaults are used";
  void Refuse(std::string message);

  std::string path_;
  std::mutex problemsLock_;
  std::vector<RegDocument::Problem> problems_;
};

}  // namespace orlix
