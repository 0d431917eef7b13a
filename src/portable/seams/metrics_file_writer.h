// Where the metrics file goes: the whole text replaces the file at once, so
// that a reader (node_exporter's or windows_exporter's textfile collector)
// sees the old text or the new one, never a part. The engine decides what
// the text says and when; a backend only puts it in place.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "seams/error_text.h"

namespace orlix {

// What kind of path a backend's system takes.
enum class PathSystem {
  kPosix,    // '/...'
  kWindows,  // 'C:\...' or '\\server\share\...'
  kNone,     // no files here: every path is reported as not available
};

struct MetricsWriteResult {
  uint32_t error = 0;  // 0: in place; else the system's error code
  // Said in place of the system's text where the refusal is this program's
  // own (a link, a directory that others can write, not a regular file).
  std::string detail;

  bool Ok() const { return error == 0; }
};

class MetricsFileWriter {
 public:
  virtual ~MetricsFileWriter() = default;

  // The kind of absolute path this system takes; a path of the other kind
  // is never handed to Replace.
  virtual PathSystem System() const = 0;

  // Writes `text` to a temporary file in the directory of `path`, makes it
  // durable and renames it over `path`: the file is replaced whole or not
  // at all.
  virtual MetricsWriteResult Replace(const std::string& path, const std::string& text) = 0;
};

// Where no file can be written; `why` says so in the journal.
class NoMetricsFileWriter : public MetricsFileWriter {
 public:
  static inline const uint32_t kNotSupported = SystemErrorNumber(SystemFailure::kNotSupported);
  explicit NoMetricsFileWriter(std::string why = "not available here") : why_(std::move(why)) {}
  PathSystem System() const override { return PathSystem::kNone; }
  MetricsWriteResult Replace(const std::string&, const std::string&) override {
    return {kNotSupported, why_};
  }

 private:
  std::string why_;
};

}  // namespace orlix
