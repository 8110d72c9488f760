// Time formatting shared by the logs and the event code.
//
// A `ZonedTime` is a point in time together with the zone it is to be shown
// in: the machine's local zone or UTC. RFC 3339 text has whole seconds and
// the offset as +hh:mm / -hh:mm, or Z when the offset is zero.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zurt {

using Clock = std::chrono::system_clock;

struct ZonedTime {
  Clock::time_point when{};
  bool utc = false;  // false: the local zone of this machine

  static ZonedTime Local(Clock::time_point t) { return {t, false}; }
  static ZonedTime Utc(Clock::time_point t) { return {t, true}; }
  // The zero time (year 1, January 1, 00:00:00 UTC), used when a time is unreadable.
  static ZonedTime Zero();
  bool IsZero() const;
};

// Broken-down calendar time in the zone of a ZonedTime.
struct CivilTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offsetSeconds = 0;  // east of UTC
};

CivilTime ToCivil(const ZonedTime& t);

// "2024-03-07T14:05:09-06:00", "2024-03-07T20:05:09Z".
std::string FormatRFC3339(const ZonedTime& t);
inline std::string NowRFC3339() { return FormatRFC3339(ZonedTime::Local(Clock::now())); }

// The value of the `n` ASCII digits of `s` at `at`, or -1 when one is not a
// digit or the text is too short. For readers of fixed-width time text.
int FixedDigits(std::string_view s, size_t at, size_t n);

// The point in time of RFC 3339 text as FormatRFC3339 writes it (whole
// seconds, "Z" or an offset; fractional seconds are accepted and dropped);
// nullopt when the text does not read as such.
std::optional<Clock::time_point> ParseRFC3339(std::string_view text);

// "2024-03-07" in local time.
std::string LocalDate(Clock::time_point t);

// 1h2m3.5s, 2m0.25s, 4.5s, 150ms, 12.5µs, 800ns, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace zurt
