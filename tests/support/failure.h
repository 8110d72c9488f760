// How the kit reports a step that went wrong. The kit runs under gtest in
// the tests and in plain programs in the benchmarks, so it never names a
// test framework: it calls ReportFailure, and the reporter installed decides.
// The tests' reporter (gtest_reporter.cpp) turns a report into a gtest
// failure at the kit's source line; without one, the message goes to
// standard error and a fatal report ends the program with code 1.
//
// A fatal report means the step could not go on (the helper returns at
// once, as after ASSERT); an error lets it go on (as EXPECT).
#pragma once

#include <source_location>
#include <string>

namespace zurt::test {

enum class Severity { Error, Fatal };

using FailureReporter = void (*)(Severity, const char* file, int line, const std::string& message);
using TestNameSource = std::string (*)();

void SetFailureReporter(FailureReporter reporter);
void ReportFailure(Severity severity, const std::string& message,
                   std::source_location where = std::source_location::current());

// The running test's name ("" outside a test), for names made per test.
void SetTestNameSource(TestNameSource source);
std::string CurrentTestName();

}  // namespace zurt::test
