// Byte strings of the maker's tools and the files they come from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vpumake {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whole files of the real file system of the machine the tool runs on (not the
// emulated machine of the host build). 0 or the system error code of errno.
std::uint32_t ReadFile(const std::string& path, Bytes* content);
std::uint32_t WriteFile(const std::string& path, const Bytes& content);

std::string HexString(const std::uint8_t* data, std::size_t size);
bool ParseHex(const std::string& text, Bytes* out);

}  // namespace vpumake
