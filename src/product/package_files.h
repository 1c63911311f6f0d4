// Package files in a folder: finding the versions that are there.
#pragma once

#include <cstdint>
#include <string_view>

// The largest version among the files "<name>-*.vpu" of `folder` (full and
// diff packages alike count with their first number); -1 when none exists.
std::int64_t HighestPackageVersion(std::string_view folder, std::string_view packageName);
