/*
 * Finds, prunes and describes the package files of a folder. Both the search for the highest
 * version and the deletion of old files go through one listing helper, so they agree on which
 * files belong to a name and on how a version is read. Nothing is cached: each call lists the
 * folder again. Failures are not passed on to the caller; they show up as an empty list, a file
 * left in place or a result code in the log.
 */
#include "product/package_files.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/file.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "winops/base/path.h"

namespace {

// The files "<name>-*.vpu" of a folder, each with the hexadecimal number after
// the name and its "-" (the conversion stops at the first non-digit).
struct NumberedFile {
  std::string name;
  std::uint32_t number;
};

std::vector<NumberedFile> NumberedFiles(std::string_view folder, std::string_view name) {
  std::string prefix = std::string(name) + "-";
  std::vector<os::FindData> entries;
  std::vector<NumberedFile> files;
  // A failed search looks like an empty folder: the highest version becomes -1 and nothing is
  // deleted.
  if (os::FindFiles(JoinPath(folder, prefix + "*.vpu"), &entries) != os::kOk) return files;
  for (const os::FindData& entry : entries) {
    if ((entry.attributes & os::kAttrDirectory) || entry.name.size() < prefix.size()) continue;
    std::string number = entry.name.substr(prefix.size());
    // For "vps-1f-1e.vpu" the rest is "1f-1e.vpu" and the number 31, so a diff counts by the
    // version it produces. A rest that does not start with a hexadecimal digit counts as 0.
    files.push_back(
        {entry.name, static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 16))});
  }
  return files;
}

}  // namespace

std::int64_t HighestPackageVersion(std::string_view folder, std::string_view packageName) {
  // The signed 64-bit type lets version 0 beat the -1 that stands for no file.
  std::int64_t highest = -1;
  for (const NumberedFile& file : NumberedFiles(folder, packageName))
    if (file.number > highest) highest = file.number;
  return highest;
}

void DeleteObsoletePackages(std::string_view folder, std::string_view name,
                            std::uint32_t currentVersion) {
  for (const NumberedFile& file : NumberedFiles(folder, name)) {
    // Equal and newer versions stay. With current version 0x20, "vps-20-1f.vpu" is kept and
    // "vps-1f.vpu" is deleted.
    if (file.number >= currentVersion) continue;
    if (os::DeleteFile(JoinPath(folder, file.name)) == os::kOk)
      LogMessage(kLogNrm, kLogPackage, "DeleteObsoletePackages: Removed %s", file.name.c_str());
  }
}

void LogVpuInfo(std::string_view path) {
  std::string file(path);
  std::uint64_t size = 0;
  os::GetFileSize(file, &size);
  std::uint8_t digest[pkg::kMd5Size];
  pkg::Result md5Result = pkg::ComputeFileMD5(digest, file, 0, 0);
  std::uint8_t signature[pkg::kSignatureSize] = {};
  pkg::Result sigResult = pkg::DSA_FileGetSig(file, signature, nullptr, nullptr);
  // Clears whatever a failed read may have left, so the log shows zeros beside the error code.
  if (sigResult != 0) std::fill(std::begin(signature), std::end(signature), 0);
  // Two digits per byte plus the terminator. The lengths passed to HexEncode leave out the last
  // character, which is already zero here.
  char md5Text[2 * pkg::kMd5Size + 1] = {};
  char sigText[2 * pkg::kSignatureSize + 1] = {};
  pkg::HexEncode(md5Text, 2 * pkg::kMd5Size, digest);
  pkg::HexEncode(sigText, 2 * pkg::kSignatureSize, signature);
  LogMessage(kLogNrm, kLogPackage,
             "Vpu: %s, size: %d. md5: %s, computemd5 returned 0x%08X, sig: %s returned 0x%08X",
             file.c_str(), static_cast<int>(size), md5Text, md5Result, sigText, sigResult);
}
