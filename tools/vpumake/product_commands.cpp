#include "product_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "key_file.h"
#include "mirror.h"
#include "product_definition.h"

#ifndef VPUMAKE_PRODUCT_DIR
#define VPUMAKE_PRODUCT_DIR "product"
#endif

namespace vpumake {
namespace {

int Usage(const std::string& message) {
  std::fprintf(stderr, "vpumake: %s (see vpumake --help)\n", message.c_str());
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vpumake: %s\n", message.c_str());
  return 1;
}

bool ParseNumber(const std::string& text, std::uint32_t* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

bool ParseList(const std::string& text, std::vector<std::uint32_t>* values) {
  std::stringstream pieces(text);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    std::uint32_t value;
    if (!ParseNumber(piece, &value)) return false;
    values->push_back(value);
  }
  return !values->empty();
}

bool LoadDefinition(const Options& options, ProductDefinition* definition) {
  auto it = options.find("product");
  std::string error;
  if (!LoadProductDefinition(it == options.end() ? DefaultProductFolder() : it->second, definition,
                             &error)) {
    Fail(error);
    return false;
  }
  // --program NAME=PATH[,NAME=PATH...]: the built programs of contents.txt.
  if (auto programs = options.find("program"); programs != options.end()) {
    std::map<std::string, std::string> files;
    std::stringstream pieces(programs->second);
    for (std::string piece; std::getline(pieces, piece, ',');) {
      std::size_t equals = piece.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == piece.size()) {
        Usage("--program must be NAME=PATH pairs separated by commas");
        return false;
      }
      files[piece.substr(0, equals)] = piece.substr(equals + 1);
    }
    if (!AttachPrograms(definition, files, &error)) {
      Fail(error);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DefaultProductFolder() { return VPUMAKE_PRODUCT_DIR; }

int ProductFilesCommand(const Positional& positional, const Options& options) {
  if (positional.size() != 2) return Usage("product-files needs VERSION and OUT_DIR");
  std::uint32_t version;
  if (!ParseNumber(positional[0], &version)) return Usage("VERSION must be a number");
  ProductDefinition definition;
  if (!LoadDefinition(options, &definition)) return 1;
  std::size_t written = 0;
  std::string error;
  if (!WriteProductFiles(definition, version, positional[1], &written, &error)) return Fail(error);
  std::printf("product-files: version %u, %zu files in %s\n", version, written,
              positional[1].c_str());
  return 0;
}

int MirrorCommand(const Positional& positional, const Options& options) {
  if (positional.size() != 1) return Usage("mirror needs OUT_DIR");
  auto versions = options.find("versions");
  if (versions == options.end()) return Usage("mirror needs --versions N[,N...]");
  if (!options.count("key")) return Usage("mirror needs --key PRIVATE");
  MirrorOptions mirror;
  mirror.outDir = positional[0];
  if (!ParseList(versions->second, &mirror.versions))
    return Usage("--versions must be numbers separated by commas");
  auto forbid = options.find("forbid");
  if (forbid != options.end() && !ParseList(forbid->second, &mirror.forbidden))
    return Usage("--forbid must be build numbers separated by commas");
  if (auto setup = options.find("setup"); setup != options.end()) {
    std::stringstream pieces(setup->second);
    for (std::string piece; std::getline(pieces, piece, ',');) {
      std::size_t equals = piece.find('=');
      std::uint32_t version;
      if (equals == std::string::npos || equals + 1 == piece.size() ||
          !ParseNumber(piece.substr(0, equals), &version))
        return Usage("--setup must be VERSION=PROGRAM pairs separated by commas");
      mirror.setupPrograms[version] = piece.substr(equals + 1);
    }
  }
  DsaKey key;
  std::string error;
  if (!LoadKeyFile(options.at("key"), true, &key, &error)) return Fail(error);
  ProductDefinition definition;
  if (!LoadDefinition(options, &definition)) return 1;
  MirrorSummary summary;
  auto start = std::chrono::steady_clock::now();
  if (!BuildMirror(definition, key, mirror, &summary, &error)) return Fail(error);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "mirror: %s, versions %s (current %u): %zu full packages, %zu diffs, %zu descriptions, "
      "%zu other files, %llu bytes; %.2f s\n",
      mirror.outDir.c_str(), versions->second.c_str(), mirror.versions.back(), summary.fullPackages,
      summary.diffPackages, summary.descriptions, summary.otherFiles,
      static_cast<unsigned long long>(summary.bytes), seconds);
  return 0;
}

}  // namespace vpumake
