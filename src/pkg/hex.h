// Hexadecimal text of byte strings, as the text signature blocks carry them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pkg {

// Writes textLength / 2 bytes of `data` as two upper-case digits each, with no
// terminator. Only setup carries the encoder.
void HexEncode(char* text, std::size_t textLength, const std::uint8_t* data);

// Reads `count` pairs of characters into bytes; each pair is converted as a
// base-16 number that ends early at an invalid character ("4G" is 4, "G4" is 0).
void HexDecode(std::uint8_t* data, std::size_t count, const char* text);

}  // namespace pkg
