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

  // What the last reading of the file could not understand.
  std::vector<RegDocument::Problem> Problems();

 protected:
  long Load(RegDocument& doc) override;
  long Store(const RegDocument& doc) override;

 private:
  std::string path_;
  std::mutex problemsLock_;
  std::vector<RegDocument::Problem> problems_;
};

}  // namespace orlix
