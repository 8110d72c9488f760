/*
 * Turns instants into calendar fields and text, and reads RFC 3339 text back into instants. Going
 * out, an instant is floored to whole seconds, split into a CivilTime by the UTC or local
 * conversion, and written as fixed-width digits. Coming in, separators, digits and ranges are
 * checked before any calendar arithmetic. Durations take a separate path: their text grows from
 * the smallest unit leftwards, and the rounded form only adjusts the count before using the same
 * formatter.
 */
#include "utils/clock.h"

#include <cstdint>
#include <ctime>

#include "platform/system.h"

namespace zurt {

// Year 1 lies outside the range of a nanosecond time_point, so the zero
// time is kept as the smallest representable point and printed specially.
ZonedTime ZonedTime::Zero() { return {Clock::time_point::min(), true}; }
bool ZonedTime::IsZero() const { return when == Clock::time_point::min(); }

namespace {

// Floors instead of truncating, so an instant half a second before the epoch gives -1, not 0, and
// times before 1970 do not land a second late.
std::time_t ToTimeT(Clock::time_point t) {
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

CivilTime FromTm(const std::tm& tm, int offset) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

// `v` (0 to 10^digits - 1) as exactly `digits` decimal digits.
void AppendDigits(std::string& out, int v, int digits) {
  // Four bytes bound `digits`: the widest field written is the year.
  char buf[4];
  for (int i = digits - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  out.append(buf, static_cast<size_t>(digits));
}

// "2024-03-07"
void AppendDate(std::string& out, const CivilTime& c) {
  AppendDigits(out, c.year, 4);
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
}

}  // namespace

CivilTime ToCivil(const ZonedTime& t) {
  // The default CivilTime is year 1 with offset 0, so the zero time prints as 0001-01-01T00:00:00Z
  // and its sentinel instant never reaches the conversions below.
  if (t.IsZero()) return {};
  std::time_t secs = ToTimeT(t.when);
  if (t.utc) return FromTm(UtcTm(secs), 0);
  return FromTm(LocalTm(secs), static_cast<int>(LocalUtcOffset(secs)));
}

std::string FormatRFC3339(const ZonedTime& t) {
  const CivilTime c = ToCivil(t);
  std::string out;
  out.reserve(25);
  AppendDate(out, c);
  out += 'T';
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
  // Decided by the offset alone, so a local time in a zone that is at zero offset also ends in Z.
  if (c.offsetSeconds == 0) return out + 'Z';
  int off = c.offsetSeconds;
  out += off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // The sign is already written, so only the magnitude is split: -21600 becomes 21600 and prints
  // as -06:00. Odd seconds of an offset are dropped.
  AppendDigits(out, off / 3600 % 100, 2);
  out += ':';
  AppendDigits(out, off / 60 % 60, 2);
  return out;
}

int Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::optional<Clock::time_point> ParseRFC3339(std::string_view t) {
  using namespace std::chrono;
  // The shortest accepted text is 19 characters of date and time plus a zone letter. Testing the
  // size first keeps the fixed indexes that follow in bounds.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
  const int h = Digits(t, 11, 2), mi = Digits(t, 14, 2), s = Digits(t, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // A nanosecond time_point spans about 1678 to 2261.
  if (!date.ok() || h > 23 || mi > 59 || s > 60 || y < 1678 || y > 2261) return std::nullopt;
  size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const size_t digitsStart = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == digitsStart) return std::nullopt;
  }
  int offsetMinutes = 0;
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
    offsetMinutes = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const int oh = Digits(zone, 1, 2), om = Digits(zone, 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // The offset is east of UTC, hence subtracted: 14:05:09-06:00 has offsetMinutes -360 and yields
  // 20:05:09 UTC. A second of 60 passes the range check and simply carries into the next minute.
  const auto local = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
  return time_point_cast<Clock::duration>(local - minutes(offsetMinutes));
}

std::string LocalDate(Clock::time_point t) {
  const CivilTime c = FromTm(LocalTm(ToTimeT(t)), 0);
  std::string out;
  AppendDate(out, c);
  return out;
}

namespace {

// Prints the low `prec` decimal digits of v as a fraction after a point,
// leaving out trailing zeros (and the point when nothing is left); returns v
// without those digits.
uint64_t AppendFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  // Latches at the first non-zero digit from the right, so inner zeros are kept. With v 12500 and
  // prec 3, two zeros are skipped, ".5" is written and 12 is returned.
  bool printing = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    printing = printing || digit != 0;
    if (printing) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (printing) out = "." + digits + out;
  return v;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating in unsigned arithmetic keeps the most negative count well defined, where negating n
  // itself would overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  // Built right to left: unit, fraction, whole part, then the larger units.
  std::string out;
  if (u < 1000000000ull) {
    int prec;
    if (u < 1000ull) {
      prec = 0;
      out = "ns";
    } else if (u < 1000000ull) {
      prec = 3;
      out = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      out = "ms";
    }
    std::string frac;
    u = AppendFraction(frac, u, prec);
    out = std::to_string(u) + frac + out;
  } else {
    std::string frac;
    u = AppendFraction(frac, u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string FormatDurationRounded(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const nanoseconds size = d < 0ns ? -d : d;
  // The unit follows the size before rounding, so 59.96s rounds by tenths to 60s and prints as
  // 1m0s.
  const int64_t unit = size < 1ms ? 1 : size < 1s ? 1000000 : size < 1min ? 100000000 : 1000000000;
  const int64_t n = d.count();
  // Halves round away from zero on both sides: 41.5ms gives 42ms and -41.5ms gives -42ms.
  const int64_t rounded = (n >= 0 ? (n + unit / 2) / unit : -((unit / 2 - n) / unit)) * unit;
  return FormatDuration(nanoseconds(rounded));
}

}  // namespace zurt
