#include <cstdio>

#include "os/socket.h"

namespace os {

std::string FormatIPv4(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF,
                (address >> 16) & 0xFF, address >> 24);
  return text;
}

bool ParseDottedIPv4(std::string_view text, std::uint32_t* address) {
  std::uint32_t result = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    std::size_t start = pos;
    std::uint32_t value = 0;
    // Stopping after three digits bounds value at 999; a fourth digit then fails the dot or end
    // check.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
      value = value * 10 + static_cast<std::uint32_t>(text[pos++] - '0');
    if (pos == start || value > 255) return false;
    result |= value << (8 * part);
  }
  if (pos != text.size()) return false;
  *address = result;
  return true;
}

}  // namespace os
