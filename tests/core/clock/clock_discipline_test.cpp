// The discipline loop's own guards, without the rest of the pulse path.
#include <gtest/gtest.h>

#include "core/clock/clock_discipline.h"
#include "support/journal_rig.h"

namespace orlix {
namespace {

using Result = ClockDiscipline::Result;

TEST(ClockDiscipline, AfterTenMinutesWithoutPulsesTheNextOffsetIsStepped) {
  // While the pulses were gone the clock ran on its own: however small the
  // offset looks when they come back, the time behind it is new.
  struct Case {
    int64_t gapUs;
    int64_t offsetNs;
    Result result;
  };
  const Case cases[] = {
      {1000000, 50000000, Result::kSteered},
      {599000000, 50000000, Result::kSteered},
      {600000000, 50000000, Result::kSteered},
      {600000001, 50000000, Result::kStep},
      {3600000000, 1000, Result::kStep},
      {1000000, 128000001, Result::kStep},  // beyond 128 ms, whatever the gap
      {1000000, -128000001, Result::kStep},
  };
  for (const Case& c : cases) {
    test::JournalRig<> rig(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}, 0);
    ClockDiscipline discipline(rig.journal, rig.clock);
    const int64_t start = 5000000;
    discipline.Start(start, 0.0);
    ASSERT_EQ(discipline.Update(start + 1000000, 20000), Result::kSteered);
    EXPECT_EQ(discipline.Update(start + 1000000 + c.gapUs, c.offsetNs), c.result)
        << c.gapUs << " us, " << c.offsetNs << " ns";
    EXPECT_EQ(discipline.Steering(), c.result == Result::kSteered);
  }
}

}  // namespace
}  // namespace orlix
