/*
 * Translates between part types, version numbers and the texts made from them: type names,
 * versions for display and package file names. The type constants index both tables, and a type
 * out of range gets a fallback text instead of an access outside them. File names carry versions
 * in hexadecimal, which the code that scans folders reads back, so the two sides must change
 * together.
 */
#include "product/part_names.h"

#include <cstdio>

#include "build_info/build_info.h"
#include "os/text.h"

namespace {

// The order must follow the PART_ constants, because the index is the type.
const char* const kTypeNames[kPartTypeCount] = {"program", "vps", "news", "setup", "npd"};
const char* const kPrefixes[kPartTypeCount] = {"prg_", "vps", "news", "setup", "npd"};

std::string Limited(std::string text, std::size_t limit) {
  // The cut takes characters from the end, so in an overlong name the extension goes first.
  if (text.size() > limit) text.resize(limit);
  return os::ToLower(text);
}

}  // namespace

int PartTypeFromName(std::string_view name) {
  for (int type = 0; type < kPartTypeCount; ++type)
    if (os::EqualsNoCase(name, kTypeNames[type])) return type;
  return -1;
}

const char* PartTypeName(int type) {
  return type >= 0 && type < kPartTypeCount ? kTypeNames[type] : "???";
}

const char* PartDescriptionPrefix(int type) {
  return type >= 0 && type < kPartTypeCount ? kPrefixes[type] : "";
}

std::string FormatPartVersion(int type, std::int32_t version, std::string_view unknownText) {
  // Only -1 means unknown; other negative values are formatted like any number.
  if (version == -1) return std::string(unknownText);
  char text[64];
  if (type == PART_VPS) {
    const auto value = static_cast<std::uint32_t>(version);
    // The low byte is shown apart from the rest: 0xA3F05 becomes "000a3f-5".
    std::snprintf(text, sizeof text, "%06x-%x", value / 256, value & 0xFF);
    return text;
  }
  // Also the format for news and npd parts, whatever their number. For the program and setup each
  // limit below is exclusive: 1109 gives "4.7.1109" and 1110 gives "4.8.1110".
  const char* format = "4.8.%d";
  if (type == PART_PROGRAM || type == PART_SETUP) {
    // The build numbers at which the minor version moved on.
    if (version < 246)
      format = "4.0.%d";
    else if (version < 502)
      format = "4.1.%d";
    else if (version < 584)
      format = "4.5.%d";
    else if (version < 797)
      format = "4.6.%d";
    else if (version < 1110)
      format = "4.7.%d";
  }
  std::snprintf(text, sizeof text, format, version);
  return text;
}

std::string FullPackageName(std::string_view name, std::uint32_t version) {
  char number[16];
  std::snprintf(number, sizeof number, "-%x.vpu", version);
  return Limited(std::string(name) + number, 76);
}

std::string DiffPackageName(std::string_view name, std::uint32_t newVersion,
                            std::uint32_t oldVersion) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "-%x-%x.vpu", newVersion, oldVersion);
  return Limited(std::string(name) + numbers, 84);
}

// Unlike the package names above, this one is not cut to a length. FindInstalledPartVpu takes such
// names apart again.
std::string PartDescriptionName(std::string_view partName, std::uint32_t version) {
  char number[16];
  std::snprintf(number, sizeof number, "-%x.vpu", version);
  return os::ToLower("part-" + std::string(partName) + number);
}

std::string ProductDescriptionName() { return std::string("prod-") + kEditionCode + ".vpu"; }
