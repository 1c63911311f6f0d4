// The product definition (product/*.txt) as the maker reads it, and what
// follows from it for one product version: the versions of the packages and
// the sizes, offsets and digests of the files. scripts/gen-product.py reads
// the same files for the tables built into setup; both check them alike.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vpumake {

inline constexpr std::uint32_t kDefinitionPackages = 77;
inline constexpr std::uint32_t kDefinitionComponents = 84;
inline constexpr std::uint32_t kDefinitionFiles = 1054;

// kNone: a row of the package list that no part of this edition has ("-").
enum class PartKind { kProgram = 0, kVps = 1, kNews = 2, kSetup = 3, kNone = 4 };

struct VersionRow {
  std::uint32_t version = 0, setup = 0, program = 0, vps = 0, vpsBase = 0, news = 0, time = 0;
};

struct PackageRow {
  std::string name;
  PartKind part = PartKind::kProgram;
  std::vector<std::uint32_t> files;  // rows of the file table, in order
};

struct FileRow {
  std::uint32_t package = 0;
  std::string component, folder, name;
  std::uint32_t size = 0;  // in version 1
  bool versioned = false;
  std::uint32_t flags = 0;
  std::vector<std::uint32_t> changes;  // product versions that change it
  // From contents.txt: the real files whose bytes it has, by version (version
  // 1 first, then one for each change); empty for a made file.
  std::vector<std::pair<std::uint32_t, std::string>> sources;
};

struct ServerRow {
  std::string kind, name, products, url, stats, logs, submit;  // "" for "-"
  std::uint32_t weight = 1;
};

struct AddFileRow {
  std::string folder, name;
  std::uint32_t size = 0;
  std::vector<std::uint32_t> changes;
};

// A row whose bytes contents.txt names a built program for, which the maker
// hands in.
struct BuiltProgram {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool present = false;  // false: not handed in, the row keeps its made bytes
};

struct ProductDefinition {
  std::string edition;
  std::array<std::string, 4> partNames;  // by part type: program, vps, news, setup
  std::vector<VersionRow> versions;      // versions[i].version == i + 1
  std::vector<PackageRow> packages;
  std::vector<std::string> components;
  std::vector<FileRow> files;
  std::vector<ServerRow> servers;
  std::vector<AddFileRow> addFiles;
  std::map<std::uint32_t, BuiltProgram> programs;  // by row of the file table

  const VersionRow& Version(std::uint32_t version) const { return versions[version - 1]; }
  bool HasVersion(std::uint32_t version) const {
    return version >= 1 && version <= versions.size();
  }
};

// False with "FILE:LINE: what is wrong" in `*error`.
bool LoadProductDefinition(const std::string& folder, ProductDefinition* definition,
                           std::string* error);

// Hands in the built programs that contents.txt names (NAME -> path); false
// with the reason when a file cannot be read.
bool AttachPrograms(ProductDefinition* definition,
                    const std::map<std::string, std::string>& programs, std::string* error);

// The product version that last changed something listed with `changes`, up
// to `version` (1 when nothing changed).
std::uint32_t LastChange(const std::vector<std::uint32_t>& changes, std::uint32_t version);

// The version of a package row in a product version.
std::uint32_t PackageVersion(const ProductDefinition& definition, std::uint32_t package,
                             std::uint32_t version);

// One row of the file table in a product version.
struct FileState {
  std::uint32_t offset = 0, size = 0, versionHigh = 0, versionLow = 0, time = 0;
  std::uint8_t md5[16] = {};
};
std::vector<FileState> FileTableOf(const ProductDefinition& definition, std::uint32_t version);

}  // namespace vpumake
