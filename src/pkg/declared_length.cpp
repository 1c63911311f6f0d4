/*
 * Compares declared lengths with the bytes left in a stream, using a zero seek that only asks for
 * the position.
 */
#include "pkg/declared_length.h"

namespace pkg {

bool DeclaredLengthsFit(ByteStream& stream, std::uint32_t inflated, std::uint32_t compressed) {
  std::int64_t position = stream.Seek(0, kSeekCurrent);
  if (position < 0) return false;
  std::uint64_t size = stream.GetSize();
  std::uint64_t at = static_cast<std::uint64_t>(position);
  // The first test keeps the subtraction from wrapping below zero.
  if (at > size || compressed > size - at) return false;
  // Computed in 64 bits: 10 compressed bytes allow at most 10320 inflated ones, and 0 allow none.
  return inflated <= kMaxInflateRatio * compressed;
}

}  // namespace pkg
