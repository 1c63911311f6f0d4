/*
 * Turns the parsed arguments of two commands into calls that load a product definition and write
 * its files or a mirror, then prints one summary line. Each command checks its own text arguments
 * first and loads keys and definitions next, so writing starts only when all of these were
 * accepted. ParseList and ParsePrograms only return false and leave the wording to the command,
 * while LoadDefinition prints its own message, so its callers just return 1.
 */
#include "product_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "key_file.h"
#include "mirror.h"
#include "product_definition.h"

#ifdef _WIN32
#include "os/system.h"
#endif

namespace vpumake {
namespace {

namespace fs = std::filesystem;

int Usage(const std::string& message) {
  std::fprintf(stderr, "vpumake: %s (vpumake COMMAND --help tells its arguments)\n",
               message.c_str());
  return 2;
}

// Takes the message by value because it inserts the program's prefix after each line break: "a\nb"
// comes out as two lines, both starting with "vpumake: ". The prefix holds no line break itself,
// so the search moves on and ends.
int Fail(std::string message) {
  // One line each for what is wrong.
  for (std::size_t at = message.find('\n'); at != std::string::npos;
       at = message.find('\n', at + 1))
    message.insert(at + 1, "vpumake: ");
  std::fprintf(stderr, "vpumake: %s\n", message.c_str());
  return 1;
}

// Accepts decimal digits only, so signs, spaces and empty text are refused. Nine digits reach at
// most 999999999, which fits 32 bits, so the conversion cannot overflow. `*value` is untouched on
// failure.
bool ParseNumber(const std::string& text, std::uint32_t* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// Appends in the order given and keeps duplicates. "1,,2" fails on its empty piece and empty text
// fails for having no number, so success means at least one value. After a failure the numbers
// before the bad piece are already in `*values`.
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
  std::string folder = it == options.end() ? DefaultProductFolder() : it->second;
  if (folder.empty()) {
    Fail("no product definition beside the program (" + ProgramFolder() +
         "/product) nor in a source tree above it: give --product DIR");
    return false;
  }
  std::string error;
  if (!LoadProductDefinition(folder, definition, &error)) {
    Fail(error);
    return false;
  }
  // --program NAME=PATH[,NAME=PATH...]: the built programs of contents.txt.
  if (auto programs = options.find("program"); programs != options.end()) {
    // Programs are attached after the load because they go into the definition it filled.
    std::map<std::string, std::string> files;
    std::stringstream pieces(programs->second);
    for (std::string piece; std::getline(pieces, piece, ',');) {
      // The first '=' splits the pair, so a path may contain more of them but no comma. A name
      // given twice keeps its last path.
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

// "N=PATH" pairs separated by commas into `paths`.
bool ParsePrograms(const Options& options, const char* name,
                   std::map<std::uint32_t, std::string>* paths) {
  // An absent option is a success that leaves `paths` empty; false means a malformed pair.
  auto it = options.find(name);
  if (it == options.end()) return true;
  std::stringstream pieces(it->second);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    // No test for a leading '=' is needed: the number before it would be empty, which ParseNumber
    // refuses.
    std::size_t equals = piece.find('=');
    std::uint32_t version;
    if (equals == std::string::npos || equals + 1 == piece.size() ||
        !ParseNumber(piece.substr(0, equals), &version))
      return false;
    (*paths)[version] = piece.substr(equals + 1);
  }
  return true;
}

}  // namespace

std::string ProgramFolder() {
#ifdef _WIN32
  const fs::path program = os::ModulePath();
#else
  // If the link cannot be read, the path stays empty and so does the returned folder.
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
#endif
  return program.parent_path().string();
}

std::string DefaultProductFolder() {
  // Beside the program, as a package of the tool would carry it; else the
  // source tree whose build folder holds the program.
  std::error_code ec;
  const fs::path folder = ProgramFolder();
  // Without this an empty folder would make the lookups below relative to the current directory.
  if (folder.empty()) return {};
  if (fs::exists(folder / "product" / "product.txt", ec)) return (folder / "product").string();
  // Climbs until a path is its own parent, which is the root. All three markers must sit in the
  // same folder, so a stray "product" folder further up is not taken for the source tree.
  for (fs::path up = folder; !up.empty() && up != up.parent_path(); up = up.parent_path())
    if (fs::exists(up / "product" / "product.txt", ec) && fs::exists(up / "CMakeLists.txt", ec) &&
        fs::exists(up / "tools" / "vpumake", ec))
      return (up / "product").string();
  return {};
}

// Indexes two positional arguments unchecked, so the caller must have made sure that both are
// there.
int ProductFilesCommand(const Positional& positional, const Options& options) {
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

// Needs one positional argument and the options "versions" and "key": `at` throws when either is
// absent, so the caller must have required them.
int MirrorCommand(const Positional& positional, const Options& options) {
  MirrorOptions mirror;
  mirror.outDir = positional[0];
  const std::string& versions = options.at("versions");
  if (!ParseList(versions, &mirror.versions))
    return Usage("--versions must be numbers separated by commas");
  auto forbid = options.find("forbid");
  if (forbid != options.end() && !ParseList(forbid->second, &mirror.forbidden))
    return Usage("--forbid must be build numbers separated by commas");
  if (auto platform = options.find("platform");
      platform != options.end() && !ParseMirrorPlatform(platform->second, &mirror.platform))
    return Usage("--platform must be win32 or host");
  if (!ParsePrograms(options, "setup", &mirror.setupPrograms))
    return Usage("--setup must be VERSION=PROGRAM pairs separated by commas");
  if (!ParsePrograms(options, "updlink", &mirror.updlinkPrograms))
    return Usage("--updlink must be VERSION=LIBRARY pairs separated by commas");
  // Only the option's presence counts; its value is not looked at.
  mirror.testStandIns = options.count("test-stand-ins") != 0;
  DsaKey key;
  std::string error;
  if (!LoadKeyFile(options.at("key"), true, &key, &error)) return Fail(error);
  ProductDefinition definition;
  if (!LoadDefinition(options, &definition)) return 1;
  MirrorSummary summary;
  // The time covers the build alone, not loading the key and the definition; the steady clock is
  // not moved by changes to the system time.
  auto start = std::chrono::steady_clock::now();
  if (!BuildMirror(definition, key, mirror, &summary, &error)) return Fail(error);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // `back()` has an element because ParseList refuses an empty list.
  std::printf(
      "mirror: %s, versions %s (current %u): %zu full packages, %zu diffs, %zu descriptions, "
      "%zu other files, %llu bytes; %.2f s\n",
      mirror.outDir.c_str(), versions.c_str(), mirror.versions.back(), summary.fullPackages,
      summary.diffPackages, summary.descriptions, summary.otherFiles,
      static_cast<unsigned long long>(summary.bytes), seconds);
  return 0;
}

}  // namespace vpumake
