#pragma once

#include "platform/sim/memory_journal_storage.h"

namespace orlix::test {
using orlix::sim::MemoryJournalStorage;
}  // namespace orlix::test
