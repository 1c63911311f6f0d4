// Which version of each part is installed: setup.ini says so, the part
// description in the setup folder confirms it, or a scan of the folder guesses it.
#include <cstdlib>
#include <string>
#include <vector>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/file.h"
#include "pkg/signature.h"
#include "product/product.h"
#include "winops/base/path.h"

namespace {

// The program and the setup program are never older than this build.
void ApplyBuildFloor(PartInfo& part) {
  // This can only raise a version; parts of other types keep theirs, -1 included.
  if ((part.m_nType == PART_PROGRAM || part.m_nType == PART_SETUP) &&
      part.m_nInstalledVersion < SETUP_BUILD)
    part.m_nInstalledVersion = SETUP_BUILD;
}

// Text that does not begin with a hexadecimal number gives 0, and "ffffffff" becomes -1 through
// the cast.
std::int32_t HexNumber(const std::string& text) {
  return static_cast<std::int32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace

// Splits the text at its first dash: "abc-1a" gives the name "abc" and version 26, while a text
// without a dash is all name, with version -1.
void SetInstalledPart(PartInfo& part, std::string_view text, const ProductContext& context) {
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    part.m_strInstalledName = std::string(text);
    part.m_nInstalledVersion = -1;
  } else {
    part.m_strInstalledName = std::string(text.substr(0, dash));
    part.m_nInstalledVersion = HexNumber(std::string(text.substr(dash + 1)));
  }
  // Copied before the check and the scan below, since both may change the installed version; these
  // fields keep what the text said.
  part.m_strRecordedName = part.m_strInstalledName;
  part.m_nRecordedVersion = part.m_nInstalledVersion;
  if (IsInstalledPartVpuOkay(part, context)) {
    LogMessage(kLogNrm, kLogPackage, "Part %s-%x is installed", part.m_strInstalledName.c_str(),
               static_cast<std::uint32_t>(part.m_nInstalledVersion));
  } else {
    FindInstalledPartVpu(part, context);
    LogMessage(kLogNrm, kLogPackage, "Part %s-%x was guessed as installed",
               part.m_strInstalledName.c_str(),
               static_cast<std::uint32_t>(part.m_nInstalledVersion));
  }
  // Set last, so it holds the version after the build floor and the guess. MarkPartForInstall
  // later replaces the installed version but not this one.
  part.m_nVersionAtStart = part.m_nInstalledVersion;
}

bool IsInstalledPartVpuOkay(PartInfo& part, const ProductContext& context) {
  // This changes the part itself, so the file looked for, and the version the caller logs, is the
  // raised one.
  ApplyBuildFloor(part);
  std::string path =
      JoinPath(context.m_strSetupFolder,
               PartDescriptionName(part.m_strInstalledName,
                                   static_cast<std::uint32_t>(part.m_nInstalledVersion)));
  if (!os::PathExists(path)) {
    LogMessage(kLogNrm, kLogPackage, "IsInstalledPartVpuOkay: %s does not exist", path.c_str());
    return false;
  }
  // Without this flag the file's existence is enough. With it, SIGCHECK_DSA also refuses a
  // description whose block holds only an MD5.
  if (context.m_bVerifyPackages) {
    pkg::Result result = pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr);
    if (result != 0) {
      LogMessage(
          kLogMin, kLogPackage,
          "IsInstalledPartVpuOkay: %s exists, but is invalid! DSA_FileVerify error code 0x%08X",
          path.c_str(), result);
      return false;
    }
  }
  return true;
}

void FindInstalledPartVpu(PartInfo& part, const ProductContext& context) {
  const std::string prefix = std::string("part-") + PartDescriptionPrefix(part.m_nType);
  std::vector<os::FindData> entries;
  bool found = false;
  // Wider than a version, so that 32-bit values compare as unsigned; the highest wins and a tie
  // keeps the first one found.
  std::int64_t best = -1;
  if (os::FindFiles(JoinPath(context.m_strSetupFolder, prefix + "*.vpu"), &entries) == os::kOk) {
    for (const os::FindData& entry : entries) {
      if ((entry.attributes & os::kAttrDirectory) || entry.name.size() < prefix.size()) continue;
      // The search begins past the prefix, so the dash after "part" is not taken. In
      // "part-abc-1a.vpu" it finds index 8: the name is the 3 characters from index 5, "abc", and
      // the version is 26, as strtoul stops at the dot.
      std::size_t dash = entry.name.find('-', prefix.size());
      if (dash == std::string::npos) continue;
      auto version =
          static_cast<std::uint32_t>(std::strtoul(entry.name.c_str() + dash + 1, nullptr, 16));
      if (found && version <= best) continue;
      found = true;
      best = version;
      part.m_strInstalledName = entry.name.substr(5, dash - 5);
      part.m_nInstalledVersion = static_cast<std::int32_t>(version);
    }
  }
  // A failed search counts as an empty one, and the name then stays as it was. The floor comes
  // last, so a program or setup part can end up with a higher version than the file found.
  if (!found) part.m_nInstalledVersion = -1;
  ApplyBuildFloor(part);
}

// Changes only the part in memory; the recorded version and the version at start stay, so the
// difference can still be told.
void MarkPartForInstall(PartInfo& part) {
  part.m_strInstalledName = part.m_strAvailableName;
  part.m_nInstalledVersion = part.m_nAvailableVersion;
  LogMessage(kLogNrm, kLogPackage, "Part %s-%x was set to be installed",
             part.m_strInstalledName.c_str(), static_cast<std::uint32_t>(part.m_nInstalledVersion));
}
