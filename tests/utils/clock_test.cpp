/*
 * Checks the conversions between instants, RFC 3339 text, civil dates and duration text. At()
 * builds the instants in UTC, and ScopedTZ sets the local zone where a result depends on it, so
 * expectations hold on machines in other zones. Most tests walk a table of inputs and print the
 * failing row's input.
 */
#include "utils/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include "support/scoped_tz.h"

namespace zurt {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

using test::ScopedTZ;

// Reads the fields as UTC, whatever the local zone is.
Clock::time_point At(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(Clock, RFC3339InLocalZoneCarriesTheOffset) {
  const auto t = At(2024, 3, 7, 20, 5, 9) + 999ms;  // fractions are cut, never rounded
  // POSIX zone strings give the hours to add to local time to reach UTC, so their sign is opposite
  // to the printed offset. XXX6 turns 20:05:09Z into 14:05:09-06:00, and XXX-5:30 passes midnight
  // to 01:35:09 on the 8th.
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"XXX6", "2024-03-07T14:05:09-06:00"},
      {"XXX-5:30", "2024-03-08T01:35:09+05:30"},
      {"UTC0", "2024-03-07T20:05:09Z"},
      {"XXX3:45", "2024-03-07T16:20:09-03:45"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatRFC3339(ZonedTime::Local(t)), c.want) << c.tz;
    EXPECT_EQ(FormatRFC3339(ZonedTime::Utc(t)), "2024-03-07T20:05:09Z") << c.tz;
  }
}

// Half a second before the epoch belongs to second -1; cutting toward zero would print
// 1970-01-01T00:00:00Z instead.
TEST(Clock, BeforeTheEpochSecondsRoundDown) {
  EXPECT_EQ(FormatRFC3339(ZonedTime::Utc(At(1970, 1, 1, 0, 0, 0) - 500ms)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRFC3339(ZonedTime::Utc(At(1900, 2, 28, 23, 59, 59))), "1900-02-28T23:59:59Z");
}

TEST(Clock, ZeroTime) {
  ZonedTime zero = ZonedTime::Zero();
  EXPECT_TRUE(zero.IsZero());
  EXPECT_FALSE(ZonedTime::Utc(Clock::time_point{}).IsZero());  // the epoch is not the zero time
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  CivilTime c = ToCivil(zero);
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
}

TEST(Clock, LocalDateFollowsTheLocalZone) {
  // Six hours behind UTC: 03:00Z is still 21:00 the day before, and 06:00Z is exactly local
  // midnight, the first instant of the 8th.
  ScopedTZ tz("XXX6");
  EXPECT_EQ(LocalDate(At(2024, 3, 8, 3, 0, 0)), "2024-03-07");
  EXPECT_EQ(LocalDate(At(2024, 3, 8, 6, 0, 0)), "2024-03-08");
  CivilTime c = ToCivil(ZonedTime::Local(At(2024, 1, 1, 5, 59, 59)));
  EXPECT_EQ(c.year, 2023);
  EXPECT_EQ(c.day, 31);
  EXPECT_EQ(c.hour, 23);
  EXPECT_EQ(c.offsetSeconds, -6 * 3600);
}

TEST(Clock, RFC3339TextBackToTheInstant) {
  const auto t = At(2024, 3, 7, 20, 5, 9);
  // Accepted forms include a lower-case t and z, a space as separator and a fraction, which is
  // dropped: .750 still gives t. An offset without its colon or a dot without digits is refused.
  struct Case {
    const char* text;
    std::optional<Clock::time_point> want;
  } cases[] = {
      {"2024-03-07T14:05:09-06:00", t},
      {"2024-03-07T20:05:09Z", t},
      {"2024-03-08T01:35:09+05:30", t},
      {"2024-03-07t20:05:09.750z", t},
      {"2024-03-07 20:05:09Z", t},
      {"2024-03-07T20:05:09", std::nullopt},  // no zone: the instant is unknown
      {"2024-03-07 20:05:09", std::nullopt},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-03-07T24:00:00Z", std::nullopt},
      {"2024-03-07T20:05:09+0600", std::nullopt},
      {"2024-03-07T20:05:09.Z", std::nullopt},
      {"", std::nullopt},
      {"hace un rato", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRFC3339(c.text), c.want) << c.text;
  ScopedTZ tz("XXX6");
  // The round trip is exact only because t has whole seconds; formatting cuts fractions.
  EXPECT_EQ(ParseRFC3339(FormatRFC3339(ZonedTime::Local(t))), t);
}

TEST(Clock, DurationText) {
  // Below a second one unit carries the decimals; from a second up, the smaller units stay even at
  // zero, as in 1h0m0s. The bytes C2 B5 are the micro sign in UTF-8.
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {800ns, "800ns"},
      {1ns, "1ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {12500ns, "12.5\xC2\xB5s"},
      {150ms, "150ms"},
      {1500us, "1.5ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {4500ms, "4.5s"},
      {1s + 1us, "1.000001s"},
      {2min + 250ms, "2m0.25s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {1h, "1h0m0s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-3us, "-3\xC2\xB5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(Clock, RoundedDurationsKeepAPrecisionForPeople) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Milliseconds round to whole ones, seconds to tenths, and from a minute up to whole seconds.
  // Rounding can carry into the next unit: 999.6ms becomes 1s, and 59.96s becomes 60.0s, so 1m0s.
  const Case cases[] = {
      {0ns, "0s"},          {12500ns, "12.5\xC2\xB5s"},  // below a millisecond: as it is
      {41004410ns, "41ms"}, {999600us, "1s"},           {15511533841ns, "15.5s"},
      {59960ms, "1m0s"},    {2min + 3400ms, "2m3s"},    {-1540ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDurationRounded(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace zurt
