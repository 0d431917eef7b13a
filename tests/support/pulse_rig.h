// Everything the pulse handling needs, on a virtual clock, with the journal
// lines collected as the user would read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock/pulse_handler.h"
#include "core/clock/pulse_state.h"
#include "core/clock/time_broadcast.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"
#include "support/recording_fakes.h"

namespace orlix::test {

struct PulseRig : test::JournalRig<> {
  // Every journal message that passed the level, as "level|message". First,
  // so that it outlives the broadcast, which writes a line as it goes.
  std::vector<std::string> lines;

  GnssData gnss;
  RecordingStateChanger state;
  RecordingStatusWindow window;
  RecordingDatagramSender sender;
  TimeBroadcast broadcast{journal, settings, sender};
  std::atomic<int> internetTimeState{0};
  PulseState pulse;
  PulseHandler handler{journal, clock,     settings,          gnss, state,
                       window,  broadcast, internetTimeState, pulse};

  PulseRig() : test::JournalRig<>(SystemTime{2026, 1, 4, 1, 12, 0, 0, 0}, -60) {
    settings.TraceLevel = 3;
    settings.Broadcast = 1;
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + "|" + std::string(message));
    });
    broadcast.Open();
    handler.Start();
    lines.clear();
  }

  // The receiver has a valid time and talks; utcTime names `utc`.
  void ReceiverReports(const SystemTime& utc) {
    gnss.receiverSilent = false;
    gnss.timeValid = true;
    gnss.timeMarkedInvalid = false;
    // Stamped with the counter when the test moves it; otherwise not
    // stamped, and taken as the second before the next pulse.
    gnss.StoreTime(utc, clock.PerformanceCounter());
  }

  // Lines logged since the last call.
  std::vector<std::string> TakeLines() {
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }
};

}  // namespace orlix::test
