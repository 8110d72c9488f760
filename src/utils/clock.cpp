#include "utils/clock.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/system.h"

namespace zurt {

// Year 1 lies outside the range of a nanosecond time_point, so the zero
// time is kept as the smallest representable point and printed specially.
ZonedTime ZonedTime::Zero() { return {Clock::time_point::min(), true}; }
bool ZonedTime::IsZero() const { return when == Clock::time_point::min(); }

namespace {

std::time_t ToTimeT(Clock::time_point t) {
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

CivilTime FromTm(const std::tm& tm, int offset) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

}  // namespace

CivilTime ToCivil(const ZonedTime& t) {
  if (t.IsZero()) return {};
  std::time_t secs = ToTimeT(t.when);
  if (t.utc) return FromTm(UtcTm(secs), 0);
  std::tm tm = LocalTm(secs);
  return FromTm(tm, static_cast<int>(LocalUtcOffset(secs)));
}

std::string FormatRFC3339(const ZonedTime& t) {
  CivilTime c = ToCivil(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                        c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (c.offsetSeconds == 0) return out + "Z";
  int off = c.offsetSeconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
  return out + buf;
}

std::string LocalDate(Clock::time_point t) {
  std::tm tm = LocalTm(ToTimeT(t));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

namespace {

// Prints the low `prec` decimal digits of v as a fraction after a point,
// leaving out trailing zeros (and the point when nothing is left); returns v
// without those digits.
uint64_t AppendFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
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

}  // namespace zurt
