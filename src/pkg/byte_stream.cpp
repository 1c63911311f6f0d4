/*
 * Builds little-endian integers from single-byte reads and writes, so the host's byte order does
 * not matter: the bytes 78 56 34 12 read as 0x12345678.
 */
#include "pkg/byte_stream.h"

namespace pkg {

bool ReadByte(ByteStream& stream, std::uint8_t* value) { return stream.Read(value, 1, nullptr); }

bool ReadU16(ByteStream& stream, std::uint16_t* value) {
  std::uint8_t low, high;
  if (!ReadByte(stream, &low) || !ReadByte(stream, &high)) return false;
  *value = static_cast<std::uint16_t>(low | (high << 8));
  return true;
}

// The value is assigned only after all four bytes have arrived; a short stream leaves it
// unchanged, but the bytes already read stay consumed.
bool ReadU32(ByteStream& stream, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t byte;
    if (!ReadByte(stream, &byte)) return false;
    // Widened before the shift, because a byte of 0x80 or more shifted by 24 does not fit a signed
    // int.
    result |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  *value = result;
  return true;
}

bool WriteU32(ByteStream& stream, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>(value >> (8 * i));
    if (!stream.Write(&byte, 1, nullptr)) return false;
  }
  return true;
}

}  // namespace pkg
