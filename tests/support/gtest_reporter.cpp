// Installs the tests' failure reporter before main: the kit's reports
// become gtest failures at the kit's own source line (fatal ones as after
// ASSERT, the others as after EXPECT), and per-test names come from gtest.
#include <gtest/gtest.h>

#include "support/failure.h"

namespace zurt::test {
namespace {

void ReportToGtest(Severity severity, const char* file, int line, const std::string& message) {
  const auto kind = severity == Severity::Fatal ? ::testing::TestPartResult::kFatalFailure
                                                : ::testing::TestPartResult::kNonFatalFailure;
  ::testing::internal::AssertHelper(kind, file, line, message.c_str()) = ::testing::Message();
}

std::string RunningTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? info->name() : "";
}

const bool installed = [] {
  SetFailureReporter(ReportToGtest);
  SetTestNameSource(RunningTestName);
  return true;
}();

}  // namespace
}  // namespace zurt::test
