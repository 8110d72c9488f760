/*
 * Keeps two process-wide function pointers, one that takes failure reports and one that names the
 * running test. Both start null, so reports go to standard error and the name is empty until
 * something is installed.
 */
#include "support/failure.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zurt::test {

namespace {
std::atomic<FailureReporter> reporter{nullptr};
std::atomic<TestNameSource> nameSource{nullptr};
}  // namespace

void SetFailureReporter(FailureReporter r) { reporter = r; }

void ReportFailure(Severity severity, const std::string& message, std::source_location where) {
  // Loaded once into a local, so the pointer tested is the one called.
  if (FailureReporter r = reporter.load())
    return r(severity, where.file_name(), static_cast<int>(where.line()), message);
  std::fprintf(stderr, "%s:%d: %s\n", where.file_name(), static_cast<int>(where.line()), message.c_str());
  if (severity == Severity::Fatal) std::exit(1);
}

void SetTestNameSource(TestNameSource source) { nameSource = source; }

std::string CurrentTestName() {
  TestNameSource s = nameSource.load();
  return s ? s() : "";
}

}  // namespace zurt::test
