/*
 * Writes each byte as two upper-case digits, high half first, so 0x4F becomes "4F".
 */
#include "pkg/hex.h"

namespace pkg {

void HexEncode(char* text, std::size_t textLength, const std::uint8_t* data) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < textLength / 2; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
}

}  // namespace pkg
