#include "pkg/hex.h"

namespace pkg {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void HexDecode(std::uint8_t* data, std::size_t count, const char* text) {
  for (std::size_t i = 0; i < count; ++i) {
    // The unsigned long conversion of a two-character string: leading blanks
    // and one sign are allowed, digits run until the first that is not one.
    const char* pair = text + 2 * i;
    std::size_t k = 0;
    while (k < 2 && (pair[k] == ' ' || (pair[k] >= '\t' && pair[k] <= '\r'))) ++k;
    bool negative = false;
    if (k < 2 && (pair[k] == '+' || pair[k] == '-')) negative = pair[k++] == '-';
    unsigned value = 0;
    for (; k < 2 && DigitValue(pair[k]) >= 0; ++k) value = value * 16 + DigitValue(pair[k]);
    if (negative) value = 0u - value;
    data[i] = static_cast<std::uint8_t>(value);
  }
}

}  // namespace pkg
