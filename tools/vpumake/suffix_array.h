// Suffix array (SA-IS, linear time) and LCP array of a byte string, the index
// the delta encoder searches the old content with.
#pragma once

#include <cstdint>
#include <vector>

namespace vpumake {

// sa[k] is the start of the k-th smallest suffix of data[0..n).
std::vector<std::int32_t> BuildSuffixArray(const std::uint8_t* data, std::int32_t n);
// lcp[k] = length of the common prefix of suffixes sa[k-1] and sa[k]; lcp[0] = 0.
std::vector<std::int32_t> BuildLcpArray(const std::uint8_t* data, std::int32_t n,
                                        const std::vector<std::int32_t>& sa);

}  // namespace vpumake
