/*
 * Reads the decimal number that starts a text, writing *seconds only on success.
 */
#include "net/stamp.h"

bool ParseStamp(std::string_view content, std::uint32_t* seconds) {
  content = content.substr(0, 32);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; digits < content.size() && content[digits] >= '0' && content[digits] <= '9'; ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(content[digits] - '0');
    // Tested after each digit, so the 64-bit value cannot wrap: 4294967296 fails at its tenth
    // digit.
    if (value > 0xFFFFFFFF) return false;
  }
  if (digits == 0) return false;
  *seconds = static_cast<std::uint32_t>(value);
  return true;
}
