// Whole files in memory: the mirror tool verifies what it fetched before a
// byte of it reaches the mirror.
#pragma once

#include <cstdint>
#include <vector>

namespace vordamirror {

using Bytes = std::vector<std::uint8_t>;

}  // namespace vordamirror
