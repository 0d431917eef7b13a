/*
 * Writes the engine's metrics snapshot to the file the MetricsFile setting names, called by Tick
 * once per engine cycle. Each call first notices a change of path and starts that path's state
 * afresh, then refuses paths that the writer's system cannot take, then spaces writes kIntervalMs
 * apart. The journal gets one line per change: first success or recovery, a refused path, or each
 * new failure cause.
 */
#include "core/app/metrics_publisher.h"

#include "core/settings/setting_table.h"

namespace orlix {

MetricsPublisher::MetricsPublisher(Journal& journal, const Settings& settings,
                                   MetricsFileWriter& writer)
    : journal_(journal), settings_(settings), writer_(writer) {}

void MetricsPublisher::Tick(uint32_t nowMs, const std::function<MetricsSnapshot()>& snapshot) {
  const std::string path = settings_.MetricsFile.Get();
  if (path != path_) {
    // Another file (or none): its own streaks, written at once.
    path_ = path;
    lastWriteMs_.reset();
    kindRefused_ = false;
    failing_ = false;
    error_ = 0;
    written_ = false;
  }
  if (path.empty()) return;

  const bool posix = path.front() == '/';
  const PathSystem system = writer_.System();
  // A writer of no system takes either kind; otherwise a leading '/' must meet a POSIX writer.
  // "C:\m" with a POSIX writer: posix false, system matches kPosix, so refused.
  const bool ours = system == PathSystem::kNone || (system == PathSystem::kPosix) == posix;
  if (!ours || !IsAbsolutePathOfEitherSystem(path)) {
    if (!kindRefused_) {
      kindRefused_ = true;
      journal_.Trace(2, "Metrics: %s is not a path of this system (%s); no metrics are written",
                     path.c_str(),
                     system == PathSystem::kPosix ? "'/...'" : "'C:\\...' or '\\\\...'");
    }
    return;
  }
  // Unsigned difference: right across the tick's wrap-around.
  if (lastWriteMs_ && nowMs - *lastWriteMs_ < kIntervalMs) return;
  // Stamped before writing, so a failed write also waits a full interval before retrying.
  lastWriteMs_ = nowMs;

  const MetricsWriteResult result = writer_.Replace(path, MetricsText(snapshot()));
  if (result.Ok()) {
    if (!written_ || failing_) {
      journal_.Trace(2, "Metrics: %s is written every %u s", path.c_str(),
                     static_cast<unsigned>(kIntervalMs / 1000));
    }
    written_ = true;
    failing_ = false;
    error_ = 0;
    return;
  }
  // One line for each streak of one cause; another cause is a new streak.
  if (failing_ && error_ == result.error) return;
  failing_ = true;
  error_ = result.error;
  const std::string cause = result.detail.empty() ? ErrorText(result.error) : result.detail;
  journal_.Trace(2, "Metrics: %s cannot be written cause %d (%s): tried again in %u s",
                 path.c_str(), static_cast<int>(result.error), cause.c_str(),
                 static_cast<unsigned>(kIntervalMs / 1000));
}

}  // namespace orlix
