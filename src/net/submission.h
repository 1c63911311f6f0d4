// Delivery of the spooled submissions after a package download: each file's
// header is read, the current submit server is asked whether it wants the
// file, the file is posted and deleted once the server took it. Files that
// fail are tried again by later runs, at most ten times.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/submit_file.h"

// "Whole file" for the length arguments.
inline constexpr std::uint32_t kWholeFile = 0xFFFFFFFF;

// Posts a file (or its first `length` bytes) as "iupd4/upload"; an empty URL
// posts nothing and gives 0.
std::uint32_t PostFile(std::string_view url, std::string_view path, std::uint32_t* status,
                       std::uint32_t length);
// One upload of a spool file: deleted after a 204 or a 406.
std::uint32_t PostSubmission(std::string_view url, std::string_view spoolPath,
                             std::uint32_t* status, const SubmitRecord& record,
                             std::uint32_t length);
// The walk of the spool folder; the last result.
std::uint32_t SubmitSpooledFiles();
