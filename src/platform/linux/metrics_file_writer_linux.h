// The metrics file on Linux, under the rules of paths.h: its directory
// opened once and trusted (no link, nobody else can write in it), a link
// or anything but a regular file at its name refused, the file replaced by
// a temporary of its own directory (made with O_EXCL, written, synced,
// renamed over it) that keeps the owner, group and mode of the file it
// replaces (0644 for a new one).
#pragma once

#include <string>

#include "seams/metrics_file_writer.h"

namespace orlix {

class LinuxMetricsFileWriter : public MetricsFileWriter {
 public:
  PathSystem System() const override { return PathSystem::kPosix; }
  MetricsWriteResult Replace(const std::string& path, const std::string& text) override;
};

}  // namespace orlix
