// The metrics file on Windows: a temporary of the file's own directory,
// written and flushed, then moved over the file (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), so that the textfile
// collector reads the old text or the new one. A reparse point (a link, a
// junction) as the directory or at the file's name is refused, as is a
// directory at the file's name. The replaced file's explicit access rights
// are not carried over: the new one takes those its directory gives.
#pragma once

#include <string>

#include "seams/metrics_file_writer.h"

namespace orlix {

class Win32MetricsFileWriter : public MetricsFileWriter {
 public:
  PathSystem System() const override { return PathSystem::kWindows; }
  MetricsWriteResult Replace(const std::string& path, const std::string& text) override;
};

}  // namespace orlix
