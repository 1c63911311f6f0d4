#include "updlink/setup_ini.h"

#include <cstdlib>

#include "os/ini.h"
#include "os/text.h"

namespace updlink {
namespace {

std::string GroupKey(int number) { return "Group" + std::to_string(number); }

// A missing key reads as the empty default, which has no dash and so comes out as -1.
std::int32_t PartVersionIn(const std::string& ini, const char* section, const char* part) {
  return PartVersionOf(os::GetProfileString(ini, section, std::string("part.") + part, ""));
}

}  // namespace

const char* PartName(std::uint32_t partType) {
  static const char* const kNames[] = {"program", "vps", "news", "setup", "npd"};
  // The type is unsigned, so this one comparison covers every bad index: 4 gives "npd", 5 and
  // above give null.
  return partType < sizeof kNames / sizeof kNames[0] ? kNames[partType] : nullptr;
}

std::int32_t PartVersionOf(std::string_view value) {
  std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return -1;
  std::string digits(value.substr(dash + 1));
  // "setup-4f0" leaves "4f0", which is 1264. Parsing stops at the first character that is no
  // hexadecimal digit, and a dash with nothing after it gives 0, not -1.
  return static_cast<std::int32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

std::int32_t InstalledPartVersion(const std::string& ini, const char* part) {
  return PartVersionIn(ini, "Parts", part);
}

std::int32_t LatestPartVersion(const std::string& ini, const char* part) {
  return PartVersionIn(ini, "PartsLatest", part);
}

void UpdateGroups(const std::string& ini, std::uint32_t action, std::string_view group) {
  if (action > 1) return;
  // The first key that holds the name, or the first missing or empty one.
  int number = 1;
  bool found = false;
  // Ends with `number` at the matching key or at the first free one, so an addition lands right
  // behind the last group.
  for (;; ++number) {
    std::string value = os::GetProfileString(ini, "Groups", GroupKey(number), "");
    if (value.empty()) break;
    if (os::EqualsNoCase(value, group)) {
      found = true;
      break;
    }
  }
  if (action == 0) {
    if (!found) os::WriteProfileString(ini, "Groups", GroupKey(number), group);
    return;
  }
  if (!found) return;
  os::WriteProfileString(ini, "Groups", GroupKey(number), std::nullopt);
  // Moves each later group down by one, because every search stops at the first empty key and
  // would miss what lies behind a gap. With A, B, C stored, removing A puts B into Group1 and C
  // into Group2, and Group3 goes.
  for (int next = number + 1;; ++next) {
    std::string value = os::GetProfileString(ini, "Groups", GroupKey(next), "");
    if (value.empty()) break;
    os::WriteProfileString(ini, "Groups", GroupKey(next - 1), value);
    os::WriteProfileString(ini, "Groups", GroupKey(next), std::nullopt);
  }
}

UpdateStart CurrentStart(const std::string& ini, std::uint32_t ticks) {
  UpdateStart start;
  start.ticks = ticks;
  start.setupOld = InstalledPartVersion(ini, "setup");
  start.programOld = InstalledPartVersion(ini, "program");
  start.databaseOld = InstalledPartVersion(ini, "vps");
  return start;
}

bool WriteUpdateStart(const std::string& file, const UpdateStart& start) {
  bool written =
      os::WriteProfileString(file, "UpdateSummary", "UpdateStartTime", std::to_string(start.ticks));
  written &=
      os::WriteProfileString(file, "UpdateSummary", "SetupOld", std::to_string(start.setupOld));
  written &=
      os::WriteProfileString(file, "UpdateSummary", "PrgOld", std::to_string(start.programOld));
  written &=
      os::WriteProfileString(file, "UpdateSummary", "VPSOld", std::to_string(start.databaseOld));
  return written;
}

}  // namespace updlink
