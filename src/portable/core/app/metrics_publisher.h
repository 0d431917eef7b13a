// Writes the metrics file that the MetricsFile setting names, every 10 s of
// the program's time (the supervisor's once-a-second turn drives it, so the
// simulation does too). The file is replaced whole by the platform's writer.
// A path of the other system's kind (a Windows path on Linux, a '/' path on
// Windows) is never written, with one journal line; a write that fails is
// said once per streak of one cause, and tried again 10 s later.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app/metrics_text.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "seams/metrics_file_writer.h"

namespace orlix {

class MetricsPublisher {
 public:
  static constexpr uint32_t kIntervalMs = 10000;

  MetricsPublisher(Journal& journal, const Settings& settings, MetricsFileWriter& writer);

  // Once a second; nowMs: the tick (milliseconds, wrapping). A path set or
  // changed is written at once; `snapshot` is asked only when a write is
  // due.
  void Tick(uint32_t nowMs, const std::function<MetricsSnapshot()>& snapshot);

 private:
  Journal& journal_;
  const Settings& settings_;
  MetricsFileWriter& writer_;
  std::string path_;  // the path the state below is about
  std::optional<uint32_t> lastWriteMs_;
  bool kindRefused_ = false;  // said for path_
  bool failing_ = false;
  uint32_t error_ = 0;
  bool written_ = false;  // said for path_
};

}  // namespace orlix
