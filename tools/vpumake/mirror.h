// Everything a mirror serves for a run of product versions (the last is the
// current one), and the files of one product version as installed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "key_file.h"
#include "product_definition.h"
#include "program_check.h"

namespace vpumake {

struct MirrorOptions {
  std::vector<std::uint32_t> versions;   // ascending; the last is current
  std::vector<std::uint32_t> forbidden;  // setup builds the product description forbids
  std::string outDir;
  // The platform whose builds the setup packages carry: a mirror serves one.
  MirrorPlatform platform = MirrorPlatform::kWin32;
  // Product version → the setup program and the interface library built for
  // it. Every version needs both, checked to be those builds, unless the
  // mirror is a test mirror that takes stand-ins shaped like programs for
  // the versions without them.
  std::map<std::uint32_t, std::string> setupPrograms;
  std::map<std::uint32_t, std::string> updlinkPrograms;
  bool testStandIns = false;
};

struct MirrorSummary {
  std::size_t fullPackages = 0, diffPackages = 0, descriptions = 0, otherFiles = 0;
  std::uint64_t bytes = 0;
};

bool BuildMirror(const ProductDefinition& definition, const DsaKey& key,
                 const MirrorOptions& options, MirrorSummary* summary, std::string* error);

// The files of a product version below `outDir`: each program file at its
// folder macro without the percent signs ("ROPATH/German/help.chm"), the
// single-file parts in "parts/", and "filetable.txt" with one line per row
// of the file table as setup builds it in.
bool WriteProductFiles(const ProductDefinition& definition, std::uint32_t version,
                       const std::string& outDir, std::size_t* written, std::string* error);

}  // namespace vpumake
