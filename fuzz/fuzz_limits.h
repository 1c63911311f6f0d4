// Shared limits of the fuzz targets: inputs that only ask for huge buffers
// say nothing new, so they are passed over rather than allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline constexpr std::uint32_t kMaxDeclaredLength = 1u << 24;

inline std::uint32_t Le32(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (at + 4 > size) return 0;
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
         static_cast<std::uint32_t>(data[at + 3]) << 24;
}

}  // namespace fuzz
