/*
 * Wraps the C runtime clock, the Win32 tick count and the performance counter in plain integer
 * types. Calendar conversion passes through std::tm both ways: LocalTime holds full years and
 * months from 1, std::tm counts years from 1900 and months from 0. The functions keep no state of
 * their own.
 */
#include "os/clock.h"

#include <ctime>

#include "os/win32/support.h"

namespace os {

std::uint32_t TimeNow() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// Milliseconds since the system started; the value wraps to 0 after about 49.7 days, so intervals
// need unsigned subtraction.
std::uint32_t TickCount() { return ::GetTickCount(); }

bool ToLocalTime(std::uint32_t seconds, LocalTime* out) {
  *out = LocalTime{};
  std::time_t value = static_cast<std::time_t>(seconds);
  const std::tm* tm = std::localtime(&value);  // the C runtime's is per thread
  if (!tm) return false;
  out->year = tm->tm_year + 1900;
  out->month = tm->tm_mon + 1;
  out->day = tm->tm_mday;
  out->hour = tm->tm_hour;
  out->minute = tm->tm_min;
  out->second = tm->tm_sec;
  out->weekday = tm->tm_wday;
  out->yearday = tm->tm_yday;
  return true;
}

bool FormatLocalTime(const char* format, const LocalTime& time, char* out, std::size_t size) {
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_wday = time.weekday;
  tm.tm_yday = time.yearday;
  return std::strftime(out, size, format, &tm) > 0;
}

void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

bool HasHighResolutionCounter() {
  LARGE_INTEGER frequency;
  return ::QueryPerformanceFrequency(&frequency) && frequency.QuadPart != 0;
}

std::uint64_t PreciseTime100ns() {
  LARGE_INTEGER frequency, counter;
  if (!::QueryPerformanceFrequency(&frequency) || !frequency.QuadPart) return ::GetTickCount() * 10000ull;
  ::QueryPerformanceCounter(&counter);
  // Whole seconds and remainder are scaled apart, because multiplying the full counter by 10000000
  // could overflow. At frequency 3000000, counter 7500000 gives 2 * 10000000 plus 1500000 *
  // 10000000 / 3000000, that is 25000000.
  return static_cast<std::uint64_t>(counter.QuadPart) / static_cast<std::uint64_t>(frequency.QuadPart) * 10000000ull +
         static_cast<std::uint64_t>(counter.QuadPart) % static_cast<std::uint64_t>(frequency.QuadPart) * 10000000ull /
             static_cast<std::uint64_t>(frequency.QuadPart);
}

}  // namespace os
