/*
 * Reads the host's clocks through POSIX calls and converts them to the units and fields of
 * os/clock.h. TimeNow and TickCount first ask FixedValue for a value from the environment, at each
 * call, so a change to the variable takes effect at once. Sleep and PreciseTime100ns use the real
 * clock regardless.
 */
#include "os/clock.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace os {
namespace {

// A test fixes the clock with VORDA_TIME (seconds since 1970) and the tick
// count with VORDA_TICKS.
bool FixedValue(const char* name, std::uint32_t* value) {
  const char* text = std::getenv(name);
  // An empty variable counts as unset. Base 0 below goes by the prefix, so "0x10" gives 16 and
  // "010" gives 8.
  if (!text || !*text) return false;
  *value = static_cast<std::uint32_t>(std::strtoull(text, nullptr, 0));
  return true;
}

}  // namespace

std::uint32_t TimeNow() {
  std::uint32_t fixed;
  if (FixedValue("VORDA_TIME", &fixed)) return fixed;
  return static_cast<std::uint32_t>(::time(nullptr));
}

std::uint32_t TickCount() {
  std::uint32_t fixed;
  if (FixedValue("VORDA_TICKS", &fixed)) return fixed;
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast keeps the low 32 bits, so the count starts again from 0 after 4294967296 ms, about
  // 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000);
}

bool ToLocalTime(std::uint32_t seconds, LocalTime* out) {
  *out = LocalTime{};
  time_t value = static_cast<time_t>(seconds);
  struct tm tm;
  if (!::localtime_r(&value, &tm)) return false;
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->weekday = tm.tm_wday;
  out->yearday = tm.tm_yday;
  return true;
}

bool FormatLocalTime(const char* format, const LocalTime& time, char* out, std::size_t size) {
  struct tm tm {};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_wday = time.weekday;
  tm.tm_yday = time.yearday;
  // The Windows C library's "%#x" is the long date form.
  std::string pattern(format);
  // The replacement holds no "%#x" itself, so the search comes to an end.
  for (std::size_t pos; (pos = pattern.find("%#x")) != std::string::npos;)
    pattern.replace(pos, 3, "%A, %B %d, %Y");
  // strftime answers 0 when the text and its terminating zero do not fit in size bytes.
  return ::strftime(out, size, pattern.c_str(), &tm) > 0;
}

void Sleep(std::uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the remaining time in ts, so the next round sleeps
  // just the rest.
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

bool HasHighResolutionCounter() { return true; }

std::uint64_t PreciseTime100ns() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

}  // namespace os
