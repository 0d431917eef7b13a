#pragma once

#include "platform/sim/memory_journal_storage.h"

namespace orlix::test {
using orlix::MemoryJournalStorage;
}  // namespace orlix::test
