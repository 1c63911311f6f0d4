// Time, tick count and sleeping. The host machine lets a test fix the clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// Seconds since 1970-01-01 UTC, as the C library's time() gives them.
std::uint32_t TimeNow();
// The system's millisecond tick count (GetTickCount).
std::uint32_t TickCount();

struct LocalTime {
  int year = 1900, month = 0, day = 0;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 0, yearday = 0;
};
// Converts seconds since 1970 to local time; false (and all fields 0, year
// 1900) when the conversion fails.
bool ToLocalTime(std::uint32_t seconds, LocalTime* out);

// Formats a local time with strftime; "%#x" is the long date form.
bool FormatLocalTime(const char* format, const LocalTime& time, char* out, std::size_t size);

void Sleep(std::uint32_t milliseconds);

// A high-resolution counter in 100-ns units, and whether the system has one.
bool HasHighResolutionCounter();
std::uint64_t PreciseTime100ns();

}  // namespace os
