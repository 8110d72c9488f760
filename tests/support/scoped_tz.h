// Sets the process's time zone for one test (a zone name, or a POSIX TZ rule
// that needs no tz database) and puts the previous one back afterwards.
// POSIX-only: the Windows test build leaves out the tests that use it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zurt::test {

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    Set(tz);
  }
  ~ScopedTZ() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

  void Set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace zurt::test
