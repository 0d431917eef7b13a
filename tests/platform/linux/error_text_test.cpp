#include "seams/error_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/linux/registry_linux.h"
#include "seams/ntp_feed_sender.h"
#include "support/host_support.h"

namespace orlix {
namespace {

// On Linux a failure the program names itself is an errno value and reads
// as the C library's text, never a Win32 number (50 would read "No CSI
// structure available" here).
TEST(LinuxErrors, FailuresTheProgramNamesReadAsTheCLibrarysText) {
  struct Case {
    SystemFailure failure;
    const char* text;
  };
  const Case cases[] = {
      {SystemFailure::kNotFound, "No such file or directory"},
      {SystemFailure::kAccessDenied, "Permission denied"},
      {SystemFailure::kInvalidData, "Invalid argument"},
      {SystemFailure::kWriteFault, "Input/output error"},
      {SystemFailure::kMoreData, "Value too large for defined data type"},
      {SystemFailure::kNoMoreItems, "No data available"},
      {SystemFailure::kNotSupported, "Operation not supported"},
      {SystemFailure::kWaitBroken, "Operation canceled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(SystemErrorNumber(c.failure)), c.text) << c.text;
  }
}

// The backends hand the system's own number on: a settings file that is not
// there is errno's "not found", and a feeder that feeds nothing answers
// "not supported" in Linux's words.
TEST(LinuxErrors, BackendsReportErrnoValues) {
  test::TempDir dir;
  FileRegistry registry(dir.File("missing/orlix.reg"));
  std::unique_ptr<RegistryKey> key;
  EXPECT_EQ(ErrorText(static_cast<uint32_t>(registry.OpenKey("SOFTWARE", false, key))),
            "No such file or directory");

  const FeedResult fed = NoNtpFeedSender().WriteShmUnit(0, NtpSample{});
  EXPECT_EQ(ErrorText(fed.error), "Operation not supported");
}

}  // namespace
}  // namespace orlix
