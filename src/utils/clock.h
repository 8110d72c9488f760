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

// The value of the `n` ASCII digits of `s` at `at` (a field of a fixed-width
// time text), or -1 when one is missing or not a digit.
int Digits(std::string_view s, size_t at, size_t n);

// The instant an RFC 3339 text names: "2024-03-07T14:05:09-06:00",
// "2024-03-07T20:05:09.25Z" (a fraction is accepted and dropped, a lower-case
// t or z and a blank for the T too). nullopt for anything else.
std::optional<Clock::time_point> ParseRFC3339(std::string_view text);

// "2024-03-07" in local time.
std::string LocalDate(Clock::time_point t);

// 1h2m3.5s, 2m0.25s, 4.5s, 150ms, 12.5µs, 800ns, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);
// The same form, rounded for people to a sensible precision: whole
// milliseconds below a second (41ms), tenths of a second below a minute
// (15.5s), whole seconds above (2m3s).
std::string FormatDurationRounded(std::chrono::nanoseconds d);

}  // namespace zurt
