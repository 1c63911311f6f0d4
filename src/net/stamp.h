// The stamp files of the servers: "<remote name>.stamp", whose content starts
// with the remote file's modification time in decimal seconds since 1970.
#pragma once

#include <cstdint>
#include <string_view>

// At most the first 32 bytes count; the number ends at the first non-digit.
// False when no digit starts the text (an error page, an empty file): the
// stamp is unknown then. A number beyond 32 bits is unknown too.
bool ParseStamp(std::string_view content, std::uint32_t* seconds);
