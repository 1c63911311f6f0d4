// Free space of a volume.
#pragma once

#include <cstdint>
#include <string_view>

// Free bytes available to the caller on the volume of `path`; 0x80000000
// (2 GiB) when they cannot be determined (the failure is logged).
std::uint64_t GetDiskFreeBytes(std::string_view path);
