#include "platform/win32/system_clock_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/clock/clock_discipline.h"
#include "core/clock/rate_keeper.h"
#include "core/journal/discarding_storage.h"
#include "core/settings/document_registry.h"
#include "platform/sim/memory_journal_storage.h"

namespace orlix {
namespace {

// The real-time reading is UTC in nanoseconds since 1970, on the same base as
// GetSystemTime.
TEST(Win32Clock, RealTimeIsUtcNanoseconds) {
  Win32Clock clock;
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const int64_t expectedNs = (ticks - 116444736000000000) * 100;
  const int64_t ns = clock.RealTimeNs();
  EXPECT_GE(ns, expectedNs);
  EXPECT_LT(ns - expectedNs, int64_t{2000000000});
}

// The adjustment calls with their arguments, as the clock makes them: the
// system's own reading is replaced where a case needs given values, and
// nothing is written (Wine would not move the host clock anyway).
class RecordingAdjustClock : public Win32Clock {
 public:
  bool useReal = false;
  Adjustment given;
  uint32_t readError = 0;
  std::vector<Adjustment> written;

 protected:
  uint32_t ReadAdjustment(Adjustment& current) override {
    if (useReal) return Win32Clock::ReadAdjustment(current);
    current = given;
    return readError;
  }
  uint32_t WriteAdjustment(const Adjustment& wanted) override {
    written.push_back(wanted);
    return 0;
  }
};

TEST(Win32Clock, RateAdjustmentArguments) {
  struct Case {
    uint64_t increment;
    bool precise;
    double ppm;
    uint64_t adjustment;
  };
  const Case cases[] = {
      // The older call: one unit of a 15.625 ms tick is 6.4 ppm.
      {156250, false, 0.0, 156250},
      {156250, false, -20.0, 156247},
      {156250, false, 6.4, 156251},
      // The precise call: an increment of a second in 100 ns units.
      {10000000, true, -18.25, 9999818},
      {10000000, true, 0.06, 10000001},
      // Beyond the limit the rate is held at 500 ppm.
      {10000000, true, 900.0, 10005000},
      {10000000, true, -900.0, 9995000},
  };
  for (const Case& c : cases) {
    RecordingAdjustClock clock;
    clock.given = Win32Clock::Adjustment{c.increment, c.increment, true, c.precise};
    ASSERT_EQ(clock.AdjustRate(c.ppm), 0u) << c.ppm;
    ASSERT_EQ(clock.written.size(), 1u);
    EXPECT_EQ(clock.written[0].adjustment, c.adjustment) << c.increment << " " << c.ppm;
    EXPECT_FALSE(clock.written[0].disabled);
    EXPECT_EQ(clock.written[0].precise, c.precise);
  }
}

TEST(Win32Clock, RateAdjustmentFromTheSystemsOwnIncrement) {
  RecordingAdjustClock clock;
  clock.useReal = true;
  ASSERT_EQ(clock.AdjustRate(10.0), 0u);
  ASSERT_EQ(clock.written.size(), 1u);
  const Win32Clock::Adjustment& a = clock.written[0];
  ASSERT_GT(a.increment, 0u);
  EXPECT_EQ(a.adjustment, Win32Clock::AdjustmentFor(a.increment, 10.0));
  EXPECT_FALSE(a.disabled);
}

TEST(Win32Clock, ReadOnlyClockAndFailedReadingRefuse) {
  Win32Clock readOnly;
  EXPECT_EQ(readOnly.AdjustRate(1.0), static_cast<uint32_t>(ERROR_PRIVILEGE_NOT_HELD));
  RecordingAdjustClock clock;
  clock.readError = ERROR_ACCESS_DENIED;
  EXPECT_EQ(clock.AdjustRate(1.0), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(clock.written.empty());
  clock.readError = 0;
  clock.given = Win32Clock::Adjustment{0, 0, true, false};
  EXPECT_NE(clock.AdjustRate(1.0), 0u);
  EXPECT_TRUE(clock.written.empty());
  // SetSystemTime takes whole milliseconds.
  EXPECT_EQ(readOnly.SettingResolutionNs(), 1000000);
}

// What the program asks of Windows, in order, from the start to the stop:
// the privilege's three calls, then the adjustments. The system's
// adjustment is scripted and follows what is written; nothing reaches the
// real calls.
class ScriptedWindows : public Win32Clock {
 public:
  ScriptedWindows(Adjustment system, uint32_t privilegeError)
      : system_(system), privilegeError_(privilegeError) {}
  std::vector<std::string> calls;

 protected:
  uint32_t ReadAdjustment(Adjustment& current) override {
    current = system_;
    return 0;
  }
  uint32_t WriteAdjustment(const Adjustment& wanted) override {
    calls.push_back(std::string(wanted.precise ? "SetSystemTimeAdjustmentPrecise("
                                               : "SetSystemTimeAdjustment(") +
                    std::to_string(wanted.adjustment) + (wanted.disabled ? ", TRUE)" : ", FALSE)"));
    system_.adjustment = wanted.adjustment;
    system_.disabled = wanted.disabled;
    return 0;
  }
  bool OpenProcessToken(void*& token) override {
    calls.push_back("OpenProcessToken");
    token = this;
    lastError_ = 0;
    return true;
  }
  bool LookupSystemTimePrivilege(uint64_t& luid) override {
    calls.push_back("LookupPrivilegeValue(SeSystemtimePrivilege)");
    luid = 12;
    return true;
  }
  bool EnablePrivilege(void* token, uint64_t luid) override {
    calls.push_back("AdjustTokenPrivileges(" + std::to_string(luid) +
                    (token == this ? ", the token)" : ", another token)"));
    // A token without the privilege: the call succeeds, the last error says.
    lastError_ = privilegeError_;
    return true;
  }
  uint32_t LastError() override { return lastError_; }
  void CloseToken(void* token) override {
    calls.push_back(token == this ? "CloseHandle(the token)" : "CloseHandle(another)");
  }

 private:
  Adjustment system_;
  uint32_t privilegeError_;
  uint32_t lastError_ = 0;
};

TEST(Win32Clock, PrivilegeFirstThenTheAdjustmentThenTheSystemsRateBack) {
  const std::vector<std::string> privilege = {
      "OpenProcessToken", "LookupPrivilegeValue(SeSystemtimePrivilege)",
      "AdjustTokenPrivileges(12, the token)", "CloseHandle(the token)"};
  struct Case {
    const char* name;
    uint32_t privilegeError;
    Win32Clock::Adjustment system;  // as found at the start
    std::vector<std::string> then;  // after the privilege's calls
  };
  const Case cases[] = {
      {"granted, precise",
       0,
       {10000000, 10000000, true, true},
       // -20 ppm of a second's increment; at the stop the flag hands the
       // rate back to the system.
       {"SetSystemTimeAdjustmentPrecise(9999800, FALSE)",
        "SetSystemTimeAdjustmentPrecise(9999800, TRUE)"}},
      {"granted, older call",
       0,
       {156250, 156250, true, false},
       // One unit of a 15.625 ms tick is 6.4 ppm: -20 ppm is 3.125 units.
       {"SetSystemTimeAdjustment(156247, FALSE)", "SetSystemTimeAdjustment(156247, TRUE)"}},
      {"granted, precise, another program's adjustment in force",
       0,
       {9999850, 10000000, false, true},
       // Steered from the -15 ppm found, which the stop puts back as it was.
       {"SetSystemTimeAdjustmentPrecise(9999650, FALSE)",
        "SetSystemTimeAdjustmentPrecise(9999850, FALSE)"}},
      {"refused, precise", ERROR_NOT_ALL_ASSIGNED, {10000000, 10000000, true, true}, {}},
      {"refused, older call", ERROR_NOT_ALL_ASSIGNED, {156250, 156250, true, false}, {}},
  };
  for (const Case& c : cases) {
    ScriptedWindows windows(c.system, c.privilegeError);
    DiscardingJournalStorage storage;
    const std::atomic<uint32_t> level{3};
    const std::atomic<uint32_t> size{1024};
    Journal journal(storage, windows, level, size);
    std::vector<std::string> lines;
    journal.SetTap([&](unsigned l, std::string_view m) {
      lines.push_back(std::to_string(l) + " " + std::string(m));
    });
    MemoryRegistry registry;
    RateKeeper keeper(journal, windows, registry);
    keeper.Start();
    EXPECT_EQ(keeper.Adjust(-20.0), c.privilegeError) << c.name;
    keeper.GiveBack(true);
    std::vector<std::string> expected = privilege;
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(windows.calls, expected) << c.name;
    EXPECT_EQ(registry.Text().find("Steering"), std::string::npos) << c.name;

    // The loop over the same keeper: refused, it says why once at level 2
    // and the clock is stepped.
    ClockDiscipline loop(journal, windows);
    loop.SetRateKeeper(&keeper);
    loop.Start(1000000, std::nullopt);
    const auto result = loop.Update(2000000, 10000);
    loop.Update(3000000, 10000);
    if (c.privilegeError != 0) {
      EXPECT_EQ(result, ClockDiscipline::Result::kFailed) << c.name;
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0].rfind("2 Thread[CRF]: the PC clock's rate could not be adjusted: "
                               "steering is not allowed (the system-time privilege could not "
                               "be enabled) [cause 1300 (",
                               0),
                0u)
          << lines[0];
    } else {
      EXPECT_EQ(result, ClockDiscipline::Result::kSteered) << c.name;
    }
  }
}

// The real calls of this system (Wine under the tests), which move no
// clock: the privilege asked for, and the rate read.
TEST(Win32Clock, ThisSystemsAnswersToThePrivilegeAndTheReading) {
  Win32Clock clock;
  const uint32_t privilege = clock.PrepareRateAdjustment();
  ClockRate rate;
  const uint32_t read = clock.ReadRate(rate);
  std::printf("privilege: %u; rate read: %u, adjustment %lld, system's own %d\n",
              static_cast<unsigned>(privilege), static_cast<unsigned>(read),
              static_cast<long long>(rate.units), rate.systemOwned ? 1 : 0);
  EXPECT_TRUE(privilege == 0 || privilege == ERROR_NOT_ALL_ASSIGNED) << privilege;
  EXPECT_EQ(read, 0u);
}

}  // namespace
}  // namespace orlix
