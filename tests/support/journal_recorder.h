// A journal on a virtual clock whose lines are kept as the user reads them,
// "level message", for golden-line tests of one component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "support/memory_journal_storage.h"

namespace orlix::test {

struct JournalRecorder {
  std::vector<std::string> lines;
  Settings settings;
  sim::VirtualClock clock;
  sim::MemoryJournalStorage storage;
  Journal journal{storage, clock, settings.TraceLevel, settings.JournalMaxSize};

  explicit JournalRecorder(unsigned level = 9) {
    settings.TraceLevel = level;
    journal.SetTap([this](unsigned lineLevel, std::string_view message) {
      lines.push_back(std::to_string(lineLevel) + " " + std::string(message));
    });
  }

  // The lines so far, forgetting them.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }
};

}  // namespace orlix::test
