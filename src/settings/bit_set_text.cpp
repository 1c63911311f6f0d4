/*
 * Writes a bit set as hexadecimal text and reads it back; bit n sits in byte n / 8 of the text in
 * both directions, so the two functions must change together.
 */
#include "settings/bit_set_text.h"

#include <cstdio>

#include "product/bit_set.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string BitSetToText(const BitSet& set) {
  std::string text;
  for (std::uint32_t word : set.Words()) {
    char bytes[9];
    // The word 0x00000201 becomes "01020000".
    std::snprintf(bytes, sizeof bytes, "%02X%02X%02X%02X", word & 0xFF, (word >> 8) & 0xFF,
                  (word >> 16) & 0xFF, word >> 24);
    text += bytes;
  }
  return text;
}

void BitSetFromText(std::string_view text, BitSet* set) {
  set->ClearAll();
  const std::uint32_t bytes = static_cast<std::uint32_t>(set->Words().size()) * 4;
  // Asking for 2 * byte + 1 inside the text leaves out a lone last digit.
  for (std::uint32_t byte = 0; byte < bytes && 2 * byte + 1 < text.size(); ++byte) {
    int high = HexDigit(text[2 * byte]);
    int low = HexDigit(text[2 * byte + 1]);
    if (high < 0 || low < 0) return;
    auto value = static_cast<std::uint32_t>(high << 4 | low);
    for (std::uint32_t bit = 0; bit < 8; ++bit)
      if (value & (1u << bit)) set->Set(byte * 8 + bit);
  }
}
