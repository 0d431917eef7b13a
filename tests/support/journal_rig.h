// The wiring that most rigs start from: the settings, a clock and a journal
// kept in memory. A rig derives from it and adds its own parts.
#pragma once

#include <utility>

#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "support/memory_journal_storage.h"

namespace orlix::test {

template <typename Clock = sim::VirtualClock>
struct JournalRig {
  JournalRig() = default;
  // The clock made from these arguments (a start time, a zone).
  template <typename... ClockArguments>
  explicit JournalRig(ClockArguments&&... arguments)
      : clock(std::forward<ClockArguments>(arguments)...) {}

  Settings settings;
  Clock clock;
  sim::MemoryJournalStorage storage;
  Journal journal{storage, clock, settings.TraceLevel, settings.JournalMaxSize};
};

}  // namespace orlix::test
