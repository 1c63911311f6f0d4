// Parts, versions and the names of package files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Part types; the part's bit in part masks is 1 << type.
inline constexpr int PART_PROGRAM = 0;
inline constexpr int PART_VPS = 1;
inline constexpr int PART_NEWS = 2;
inline constexpr int PART_SETUP = 3;
inline constexpr int PART_NPD = 4;
inline constexpr int kPartTypeCount = 5;

// "program", "vps", "news", "setup", "npd" (any case) → type; -1 for any other.
int PartTypeFromName(std::string_view name);
// The name of a type, "???" for an unknown one.
const char* PartTypeName(int type);
// What every description file name of the type begins with after "part-".
const char* PartDescriptionPrefix(int type);

// The version as setup shows it; -1 is `unknownText` (string 2418 "<unknown>").
std::string FormatPartVersion(int type, std::int32_t version, std::string_view unknownText);

// "name-version.vpu" (lower-case hexadecimal), all lower case, at most 76 characters.
std::string FullPackageName(std::string_view name, std::uint32_t version);
// "name-new-old.vpu": the version the diff produces comes first; at most 84.
std::string DiffPackageName(std::string_view name, std::uint32_t newVersion,
                            std::uint32_t oldVersion);
// "part-name-version.vpu", lower case.
std::string PartDescriptionName(std::string_view partName, std::uint32_t version);
// "prod-ed_std.vpu": the product description of this edition.
std::string ProductDescriptionName();
