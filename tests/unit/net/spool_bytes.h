// The pieces of a spool file of the submission, as the product's components
// write them: the magic, then tagged chunks of a 32-bit little-endian length
// and the value.
#pragma once

#include <cstdint>
#include <string>

namespace spool {

inline const std::string kMagic("\xA1\xA5\x70\x00", 4);

inline std::string U32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

inline std::string Chunk(const std::string& tag, const std::string& value) {
  return tag + U32(static_cast<std::uint32_t>(value.size())) + value;
}

// A name as the files carry it: UTF-16, here of ASCII text.
inline std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

}  // namespace spool
