// The settings registry on Linux: a text file in the ".reg" export format.
// Every change rewrites the file atomically (temporary file, fsync, rename),
// keeping every line that the program does not own.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/journal/journal.h"
#include "core/settings/document_registry.h"

namespace orlix {

class FileRegistry : public DocumentRegistry {
 public:
  explicit FileRegistry(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // What the last reading of the file could not understand. A problem of
  // line 0 is about the file as a whole (refused, not read or not written).
  // At most RegDocument::kProblemsKept; ProblemCount() counts them all.
  std::vector<RegDocument::Problem> Problems();
  size_t ProblemCount();
  // Why the last write failed, as a sentence's end ("a symbolic link; not
  // followed, not written"); empty after a write that succeeded.
  std::string WriteProblem();

 protected:
  long Load(RegDocument& doc) override;
  long Store(const RegDocument& doc) override;

 private:
  static constexpr const char* kNotRegularFile =
      "not a regular file (a FIFO, a device or a directory)";
  static constexpr const char* kNotRegular =
      "not a regular file (a FIFO, a device or a directory); not used, the defaults are used";
  // What a refused reading leaves in force, in words.
  std::string NotUsed() const;
  void Refuse(std::string message);
  // The last write's refusal, kept apart from what the readings found (each
  // reading starts afresh, and a write reads first); a write that succeeds
  // clears it.
  void RefuseWrite(std::string message);
  // The status of a failed reading; a cause other than "no such file" is
  // kept as a problem of line 0.
  long Unreadable(int error);

  std::string path_;
  std::mutex problemsLock_;
  std::vector<RegDocument::Problem> problems_;
  size_t problemCount_ = 0;
  std::string writeProblem_;
  // A reading has succeeded since the start.
  std::atomic<bool> readOnce_{false};
};

// Journals at level 2 what the last reading of the settings file could not
// use, as the program does at its start and at each re-reading: the
// problems the reader kept (the first RegDocument::kProblemsKept), then one
// line that counts the rest. Four megabytes of bad lines once took a minute
// and filled both journal files.
void JournalSettingsProblems(FileRegistry& registry, Journal& journal);

}  // namespace orlix
