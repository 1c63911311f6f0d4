// Resources read straight out of a PE image file, as the system's loader
// finds them in a module loaded as a data file: the resource directory's
// type, name and language levels lead to the data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os::host {

inline constexpr std::uint32_t kResourceString = 6;
inline constexpr std::uint32_t kResourceVersion = 16;
// A name or language level matched by its first entry.
inline constexpr std::uint32_t kResourceAny = 0xFFFFFFFFu;

// The data of the resource (numeric type, name and language, or
// kResourceAny) of a file: the file's error when it cannot be read,
// kErrorBadExeFormat for a file that is no image, kErrorResourceTypeNotFound
// without that type, kErrorResourceDataNotFound without that name or
// language.
Error ReadImageResource(std::string_view path, std::uint32_t type, std::uint32_t name,
                        std::uint32_t language, std::string* data);

}  // namespace os::host
