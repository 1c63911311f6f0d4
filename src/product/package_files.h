// Package files in a folder: the versions that are there, cleaning up the
// old ones, and the diagnostic line of a package that failed.
#pragma once

#include <cstdint>
#include <string_view>

// The largest version among the files "<name>-*.vpu" of `folder` (full and
// diff packages alike count with their first number); -1 when none exists.
std::int64_t HighestPackageVersion(std::string_view folder, std::string_view packageName);

// Deletes the files "<name>-*.vpu" of `folder` whose first number is below the
// current version. Files that cannot be deleted are left alone.
void DeleteObsoletePackages(std::string_view folder, std::string_view name,
                            std::uint32_t currentVersion);

// One log line with the size, MD5 and signature of a package file.
void LogVpuInfo(std::string_view path);
