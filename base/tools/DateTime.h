// The class library's date-time and its conversions.
#pragma once

#include <ctime>

// Days since 1899-12-30, the time of day as the fraction.
using TDateTime = double;

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);
// False when the date or time is not valid.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms, TDateTime& result);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& ms);
TDateTime Now();  // local time
// A Unix time (and milliseconds) as local date and time; false when the type cannot hold it.
bool TryUnixToDateTime(std::time_t t, int ms, TDateTime& result);
// The same for a file's time: Now() when it is no date the type can hold.
TDateTime UnixToDateTime(std::time_t t);

