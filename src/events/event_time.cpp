/*
 * Accepts a time only if it is 14 ASCII digits forming a real calendar date and hour, splitting it
 * into numbers on the way; the error form discards them.
 */
#include "events/event_time.h"

#include "utils/foreign_text.h"

namespace zurt {

bool ReadEventTime(std::string_view t, int (&f)[6]) {
  if (t.size() != 14) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  auto num = [&](size_t pos, size_t len) {
    int n = 0;
    for (size_t i = pos; i < pos + len; ++i) n = n * 10 + (t[i] - '0');
    return n;
  };
  // Stored before the range checks, so a false return can leave refused values in f.
  const int year = f[0] = num(0, 4), month = f[1] = num(4, 2), day = f[2] = num(6, 2);
  const int hour = f[3] = num(8, 2), minute = f[4] = num(10, 2), second = f[5] = num(12, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must precede the kDays lookup: month 00 would index -1.
  if (month < 1 || month > 12) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 20240229 passes; 19000229 fails, as 1900 divides by 100 but not 400.
  const int daysInMonth = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // Digits alone cannot give a negative, so the hour fields need only upper limits.
  return day >= 1 && day <= daysInMonth && hour <= 23 && minute <= 59 && second <= 59;
}

Error CheckEventTime(const std::string& t) {
  int f[6];
  if (ReadEventTime(t, f)) return {};
  return Fail("hora de evento invalida: \"" + CutForeign(t) + "\" (se espera AAAAMMDDhhmmss)");
}

}  // namespace zurt
