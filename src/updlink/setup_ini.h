// What the exports read and write in setup.ini directly: part versions and
// times, the component groups, the statistics start mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace updlink {

// The part names of the part types 0 "program" to 4 "npd"; null for any
// other type.
const char* PartName(std::uint32_t partType);

// The version of a stored part value "name-version": the hexadecimal number
// after the first "-", or -1 when the value has no "-".
std::int32_t PartVersionOf(std::string_view value);

// "part.<name>" of section "Parts" (installed) or "PartsLatest" (latest);
// -1 when missing or without a version.
std::int32_t InstalledPartVersion(const std::string& ini, const char* part);
std::int32_t LatestPartVersion(const std::string& ini, const char* part);

// Adds a group to section "Groups" (action 0) or removes it (action 1):
// the keys "Group1", "Group2", ... without gaps, names compared ignoring
// case; any other action does nothing.
void UpdateGroups(const std::string& ini, std::uint32_t action, std::string_view group);

// Section "UpdateSummary" of setup.ini or of the summary exchange file.
struct UpdateStart {
  std::uint32_t ticks = 0;
  std::int32_t setupOld = -1, programOld = -1, databaseOld = -1;
};
// The installed versions of the setup, program and vps parts as the start
// mark records them.
UpdateStart CurrentStart(const std::string& ini, std::uint32_t ticks);
// False when a value could not be written.
bool WriteUpdateStart(const std::string& file, const UpdateStart& start);

}  // namespace updlink
