/*
 * Converts between calendar fields, Unix times and the day-count double. The date part is integer
 * arithmetic on days from 1970, shifted to the 1899 epoch, and the time of day is a count of
 * milliseconds. The current time and file times pass through the local calendar and then the same
 * validated encoding.
 */
#include "base/tools/DateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Integer division truncates, so negative years are shifted to round down to their 400-year era
  // of 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // m must be set before this line: January and February move on to the next calendar year.
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr std::int64_t kDelphiEpochDays = -25569;  // 1899-12-30 relative to 1970-01-01

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms,
                       TDateTime& result) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int days = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 ||
      ms > 999)
    return false;
  double whole = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                                     kDelphiEpochDays);
  // The fraction is added forward before the epoch too: 1899-12-29 06:00 is -1 + 0.25 = -0.75.
  result = whole + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / 86400000.0;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Stays 0, that is 1899-12-30, when the fields are not valid.
  TDateTime r = 0;
  TryEncodeDateTime(year, month, day, hour, minute, second, ms, r);
  return r;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& ms) {
  // Rounding the whole value before the split lets 23:59:59.9999 carry into the next day instead
  // of giving 1000 ms.
  std::int64_t total = std::llround(value * 86400000.0);
  std::int64_t days = total / 86400000, rest = total % 86400000;
  // A value of -0.75 leaves -64800000 ms here; borrowing a day gives day -1 and 06:00.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  CivilFromDays(days + kDelphiEpochDays, year, month, day);
  hour = static_cast<int>(rest / 3600000);
  minute = static_cast<int>(rest / 60000 % 60);
  second = static_cast<int>(rest / 1000 % 60);
  ms = static_cast<int>(rest % 1000);
}

bool TryUnixToDateTime(std::time_t t, int ms, TDateTime& result) {
  std::tm local{};
  if (!localtime_r(&t, &local)) return false;
  // A leap second reads as the second before it.
  return TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           std::min(local.tm_sec, 59), ms, result);
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  TDateTime result = 0;
  TryUnixToDateTime(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000), result);
  return result;
}

TDateTime UnixToDateTime(std::time_t t) {
  TDateTime result;
  return TryUnixToDateTime(t, 0, result) ? result : Now();
}

