#include "platform/win32/startup_hooks_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace orlix {
namespace {

TEST(Win32SingleInstance, TheSecondClaimIsRefused) {
  // A name of this test's own, so that a running program is never disturbed.
  const std::string name = "OrlixTestSemaphore-" + std::to_string(GetCurrentProcessId());
  EXPECT_TRUE(AcquireSingleInstanceSemaphore(name.c_str()));
  EXPECT_FALSE(AcquireSingleInstanceSemaphore(name.c_str()));
}

TEST(Win32StartupFacts, OsVersionIsKnown) {
  const OsVersionInfo info = QueryWindowsVersion();
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_GE(info.major, 5u);
}

}  // namespace
}  // namespace orlix
