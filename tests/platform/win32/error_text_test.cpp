#include "seams/error_text.h"

#include <gtest/gtest.h>

namespace orlix {
namespace {

// On Windows the failures the program names itself keep the Win32 numbers
// its journal lines have always carried.
TEST(Win32Errors, FailuresTheProgramNamesAreTheWin32Codes) {
  struct Case {
    SystemFailure failure;
    uint32_t code;
  };
  const Case cases[] = {
      {SystemFailure::kNotFound, 2},      {SystemFailure::kAccessDenied, 5},
      {SystemFailure::kInvalidData, 13},  {SystemFailure::kWriteFault, 29},
      {SystemFailure::kMoreData, 234},    {SystemFailure::kNoMoreItems, 259},
      {SystemFailure::kNotSupported, 50}, {SystemFailure::kWaitBroken, 996},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemErrorNumber(c.failure), c.code) << c.code;
}

}  // namespace
}  // namespace orlix
