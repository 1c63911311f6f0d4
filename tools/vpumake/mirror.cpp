#include "mirror.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "delta_encoder.h"
#include "maker.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "product_content.h"
#include "records.h"

namespace vpumake {
namespace {

namespace fs = std::filesystem;

// Indexes into the definition's package list. PackagesOfPart uses the same numbering with literal
// numbers, so a change in the order of the packages has to be made in both places.
constexpr std::uint32_t kSetupRow = 1;
constexpr std::uint32_t kNoPartRow = 76;
constexpr std::uint32_t kVpsRow = 72;
constexpr std::uint32_t kVpsmRow = 73;
// Indexed by part type 0 to 3, in the same order as the values in PartVersion and the cases in
// PackagesOfPart.
const char* const kPartTypeNames[4] = {"program", "vps", "news", "setup"};

// The cast to unsigned char is needed because tolower has undefined behaviour for negative values,
// which a plain char above 0x7F can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Lower-case hexadecimal without leading zeros: 26 gives "1a". A 32-bit value takes at most eight
// digits, so the buffer has room to spare.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The names setup gives these files.
std::string FullName(const std::string& package, std::uint32_t version) {
  // Package "News" at version 26 becomes "news-1a.vpu".
  return Lower(package + "-" + Hex(version) + ".vpu");
}
std::string DiffName(const std::string& package, std::uint32_t newVersion,
                     std::uint32_t oldVersion) {
  // The new version comes before the old one: the step from 26 to 27 of "News" is
  // "news-1b-1a.vpu".
  return Lower(package + "-" + Hex(newVersion) + "-" + Hex(oldVersion) + ".vpu");
}
std::string DescriptionName(const std::string& part, std::uint32_t version) {
  return Lower("part-" + part + "-" + Hex(version) + ".vpu");
}

// Takes paths relative to the root with forward slashes. Without a summary it writes just the same
// but counts nothing.
class Writer {
 public:
  Writer(std::string root, MirrorSummary* summary) : m_root(std::move(root)), m_summary(summary) {}

  bool Write(const std::string& relative, const Bytes& content, std::string* error) {
    fs::path path = fs::path(m_root) / fs::path(relative);
    std::error_code ec;
    // The error code is not looked at here; the result of WriteFile below decides whether the
    // write succeeded.
    fs::create_directories(path.parent_path(), ec);
    if (std::uint32_t result = WriteFile(path.string(), content)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", result);
      *error = "cannot write " + path.string() + ": " + code;
      return false;
    }
    // Counted after the write has succeeded, so a failed file adds nothing to the total.
    if (m_summary) m_summary->bytes += content.size();
    return true;
  }

  // Takes seconds since the Unix epoch and converts them to the file system's own clock. Call it
  // after Write, because writing the content changes the modification time again.
  bool SetTime(const std::string& relative, std::uint32_t seconds, std::string* error) {
    std::error_code ec;
    auto when =
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
    fs::last_write_time(fs::path(m_root) / fs::path(relative), when, ec);
    if (ec) *error = "cannot set the time of " + relative + ": " + ec.message();
    return !ec;
  }

 private:
  std::string m_root;
  MirrorSummary* m_summary;
};

bool Signed(const Bytes& content, const DsaKey& key, Bytes* package, std::uint8_t* signature,
            std::string* error) {
  // The signature is computed while the package still has no block, so it covers the bytes before
  // the block and not the block itself. It is also handed back to the caller, because diffs and
  // descriptions quote it.
  if (!BuildFullPackage(content, package, error) || !SignatureOf(*package, key, signature, error))
    return false;
  package->insert(package->end(), signature, signature + pkg::kSignatureSize);
  package->insert(package->end(), pkg::kSigMarkBin, pkg::kSigMarkBin + pkg::kMarkSize);
  return true;
}

// A diff package that carries the signature the new version's full package
// already has in the mirror, so that the package rebuilt from the chain is
// byte for byte and signature for signature that file.
bool DiffWithSignature(const Bytes& oldContent, const Bytes& newContent,
                       const std::uint8_t* newSignature, const DsaKey& key, Bytes* diff,
                       std::string* error) {
  Bytes compressed;
  Bytes commands = EncodeDelta(oldContent, newContent, nullptr, &compressed);
  if (commands.empty()) {
    *error = "compressing a command stream failed";
    return false;
  }
  diff->assign(pkg::kDiffPackageMagic, pkg::kDiffPackageMagic + pkg::kMagicSize);
  AppendU32(diff, static_cast<std::uint32_t>(oldContent.size()));
  AppendU32(diff, static_cast<std::uint32_t>(newContent.size()));
  diff->insert(diff->end(), newSignature, newSignature + pkg::kSignatureSize);
  AppendU32(diff, static_cast<std::uint32_t>(commands.size()));
  AppendU32(diff, static_cast<std::uint32_t>(compressed.size()));
  diff->insert(diff->end(), compressed.begin(), compressed.end());
  return AppendSignature(diff, BlockKind::kBin, &key, nullptr, error);
}

// The version of the database base data a product version builds on: the
// first version with the same base.
std::uint32_t BaseVersionOf(const ProductDefinition& d, std::uint32_t version) {
  // Walks back while the previous version has the same base. With bases A, A, B, B for versions 1
  // to 4, version 4 gives 3 and version 2 gives 1. The test for 1 comes first, so version 0 is not
  // asked for.
  std::uint32_t base = version;
  while (base > 1 && d.Version(base - 1).vpsBase == d.Version(version).vpsBase) --base;
  return base;
}

// The content before packing and signing. BuildPackage handles the increment row itself and does
// not come here for it. A package without a part gives empty content.
Bytes PackageContentOf(const ProductDefinition& d, std::uint32_t package, std::uint32_t version) {
  switch (d.packages[package].part) {
    case PartKind::kProgram:
      return ProgramPackageContent(d, package, version);
    case PartKind::kSetup:
      return SetupProgramContent(d, package, version);
    case PartKind::kNews:
      return NewsContent(d, package, version);
    case PartKind::kVps:
      // Uses the database of the base version, so product versions that share a base get the same
      // package content.
      return ExpandDatabase(DatabaseContent(d, BaseVersionOf(d, version)));
    case PartKind::kNone:
      break;
  }
  return {};
}

// One package version in the mirror.
struct PackageVersionFile {
  // `version` is the package's own number, while `firstProductVersion` is the first product
  // version of this run that ships it. The second one lets a description leave out packages that
  // came later.
  std::uint32_t version = 0;
  std::uint32_t firstProductVersion = 0;
  // Size of the file as served, signature block included.
  std::uint32_t fullSize = 0;
  std::uint8_t signature[pkg::kSignatureSize] = {};
  std::uint32_t diffSize = 0;  // of the diff from the previous version to this one; 0 for the first
};

// What the product description needs to know about a part description. One of these per part type
// is carried from version to version and overwritten when the part changes.
struct PartDescriptionFile {
  std::string name;
  std::uint32_t version = 0, size = 0, time = 0;
  std::uint8_t signature[pkg::kSignatureSize] = {};
};

// Sections and keys come out in the order given; every line ends with CR LF and an empty line
// closes each section.
std::string IniText(
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>&
        sections) {
  std::string text;
  for (const auto& [section, keys] : sections) {
    text += "[" + section + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    text += "\r\n";
  }
  return text;
}

Bytes ServersFile(const ProductDefinition& d, const std::string& kind) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
  // Pointers into the definition's own list, so no row is copied; the definition outlives this
  // call.
  std::vector<const ServerRow*> servers;
  for (const ServerRow& s : d.servers)
    if (s.kind == kind) servers.push_back(&s);
  // The count covers the servers of this kind alone, and the sections are numbered from 0 in
  // definition order: two matching rows give count=2 with [server0] and [server1].
  sections.push_back(
      {"servers", {{"count", std::to_string(servers.size())}, {"maintenance", "0"}}});
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const ServerRow& s = *servers[i];
    std::vector<std::pair<std::string, std::string>> keys = {{"name", s.name}, {"url", s.url}};
    // Optional keys are left out when empty rather than written without a value.
    if (!s.stats.empty()) keys.push_back({"stats", s.stats});
    if (!s.logs.empty()) keys.push_back({"logs", s.logs});
    if (!s.submit.empty()) keys.push_back({"submit", s.submit});
    keys.push_back({"weight", std::to_string(s.weight)});
    keys.push_back({"available", "1"});
    if (!s.products.empty()) keys.push_back({"products", s.products});
    sections.push_back({"server" + std::to_string(i), keys});
  }
  return ToBytes(IniText(sections));
}

// The real programs of the setup packages, by product version.
struct ProgramFiles {
  std::map<std::uint32_t, Bytes> setup, updlink;
};

class MirrorBuilder {
 public:
  MirrorBuilder(const ProductDefinition& d, const DsaKey& key, const MirrorOptions& options,
                const ProgramFiles& programs, MirrorSummary* summary)
      : m_d(d),
        m_key(key),
        m_options(options),
        m_programs(programs),
        m_summary(summary),
        m_out(options.outDir, summary) {}

  bool Run(std::string* error) {
    // Calling back() needs a version list that is not empty, and the last entry counts as current
    // because the list ascends. BuildMirror checks both before it gets here.
    m_current = m_options.versions.back();
    m_time = m_d.Version(m_current).time;
    for (std::uint32_t p = 0; p < m_d.packages.size(); ++p)
      if (p != kNoPartRow && !BuildPackage(p, error)) return false;
    // Holds the latest description of each part type. The versions are walked in ascending order,
    // so after the loops the entries are those of the current version, which is what the product
    // description lists.
    std::map<int, PartDescriptionFile> current;
    for (std::uint32_t version : m_options.versions)
      for (int type = 0; type < 4; ++type)
        if (!BuildPartDescription(type, version, &current[type], error)) return false;
    return BuildProductDescription(current, error) && BuildServerFiles(error) &&
           BuildAdditionalFiles(error);
  }

 private:
  // `type` must be 0 to 3; it is used as an index without a check.
  std::uint32_t PartVersion(int type, std::uint32_t version) const {
    const VersionRow& v = m_d.Version(version);
    const std::uint32_t values[4] = {v.program, v.vps, v.news, v.setup};
    return values[type];
  }

  bool BuildPackage(std::uint32_t p, std::string* error) {
    const std::string& name = m_d.packages[p].name;
    std::vector<PackageVersionFile>& files = m_packages[p];
    // Unpacked content of the last package version written, the old side of the next diff.
    Bytes previous;
    for (std::uint32_t version : m_options.versions) {
      const std::uint32_t packageVersion = PackageVersion(m_d, p, version);
      // A package often stays the same over several product versions. If versions 10, 11 and 12
      // carry package versions 5, 5 and 6, version 11 is skipped and 12 writes the full package 6
      // and the diff from 5 to 6.
      if (!files.empty() && files.back().version == packageVersion) continue;
      PackageVersionFile file;
      file.version = packageVersion;
      file.firstProductVersion = version;
      Bytes package;
      // This branch leaves `previous` alone and diffSize at 0, so no chain of diffs arises for
      // this row.
      if (p == kVpsmRow) {
        // The increment is a diff from the base data to the whole database
        // in its expanded form; it is always fetched whole.
        Bytes base = ExpandDatabase(DatabaseContent(m_d, BaseVersionOf(m_d, version)));
        Bytes database = ExpandDatabase(DatabaseContent(m_d, version));
        if (!MakeDiffPackage(base, database, m_key, &package, nullptr, nullptr, error))
          return false;
        // Reads the signature from the start of the block that ends the package. This is the
        // signature of the diff package itself, not the one embedded in its header.
        std::memcpy(file.signature, package.data() + package.size() - pkg::kBinBlockSize,
                    pkg::kSignatureSize);
      } else {
        Bytes content = PackageContentOf(m_d, p, version);
        // The block is added to the program before packing, so it is part of the packed content
        // and of the content the next diff starts from.
        if (m_d.packages[p].part == PartKind::kSetup && !SetupProgram(p, version, &content, error))
          return false;
        if (!Signed(content, m_key, &package, file.signature, error)) return false;
        // The first version in the run has nothing to start from and gets no diff.
        if (!files.empty()) {
          Bytes diff;
          if (!DiffWithSignature(previous, content, file.signature, m_key, &diff, error) ||
              !m_out.Write(DiffName(name, packageVersion, files.back().version), diff, error))
            return false;
          file.diffSize = static_cast<std::uint32_t>(diff.size());
          ++m_summary->diffPackages;
        }
        // The move empties `content`, so it has to come after the last use of it, in the package
        // and in the diff.
        previous = std::move(content);
      }
      file.fullSize = static_cast<std::uint32_t>(package.size());
      if (!m_out.Write(FullName(name, packageVersion), package, error)) return false;
      ++m_summary->fullPackages;
      files.push_back(file);
    }
    return true;
  }

  // The setup program or the interface library of a product version as the
  // maker ships it: the real build (checked before the mirror is made), with
  // its signature block, which is what the staged copies are verified
  // against; a stand-in only in a test mirror.
  bool SetupProgram(std::uint32_t p, std::uint32_t version, Bytes* content, std::string* error) {
    const auto& programs = p == kSetupRow ? m_programs.setup : m_programs.updlink;
    if (auto real = programs.find(version); real != programs.end()) *content = real->second;
    return AppendSignature(content, BlockKind::kBin, &m_key, nullptr, error);
  }

  // The packages of a part type, as setup's part objects have them.
  static std::vector<std::uint32_t> PackagesOfPart(int type) {
    // Rows 2 to 71 are the program packages, seventy in all. The result also fixes the order of
    // the PACK records in the part description.
    switch (type) {
      case 0: {
        std::vector<std::uint32_t> rows;
        for (std::uint32_t p = 2; p <= 71; ++p) rows.push_back(p);
        return rows;
      }
      case 1:
        return {kVpsRow, kVpsmRow};
      case 2:
        return {74, 75};
      default:
        return {0, 1};
    }
  }

  bool BuildPartDescription(int type, std::uint32_t version, PartDescriptionFile* file,
                            std::string* error) {
    const std::uint32_t partVersion = PartVersion(type, version);
    // The test for the name tells an entry that has not been filled yet from one whose version
    // happens to equal the initial 0.
    if (file->version == partVersion && !file->name.empty()) return true;  // unchanged part
    RecordWriter content;
    for (std::uint32_t p : PackagesOfPart(type)) {
      // The package versions up to this product version, newest first.
      std::vector<const PackageVersionFile*> known;
      // m_packages lists versions in ascending order, so inserting at the front turns them newest
      // first. The list cannot be empty: BuildPackage records a file for the first product version
      // of the run.
      for (const PackageVersionFile& f : m_packages[p])
        if (f.firstProductVersion <= version) known.insert(known.begin(), &f);
      std::vector<std::uint32_t> pairs;
      for (std::size_t i = 0; i < known.size(); ++i) {
        // The increment has no diffs, so its newest version is the only one listed.
        if (i > 0 && p == kVpsmRow) break;
        pairs.push_back(known[i]->version);
        // The newest version is paired with its full size, each older one with the size of the
        // diff that leads from it to the next newer. With versions 5, 6, 7, a full size of 900 and
        // diffs of 40 (5 to 6) and 30 (6 to 7), the list is 7, 900, 6, 30, 5, 40.
        pairs.push_back(i == 0 ? known[i]->fullSize : known[i - 1]->diffSize);
      }
      // SIGF is the signature of the newest version's package, the same one that the last diff of
      // the chain carries.
      RecordWriter package;
      package.AddText("NAME", m_d.packages[p].name);
      package.Add("SIGF", known.front()->signature, pkg::kSignatureSize);
      package.AddU32List("VERS", pairs);
      content.AddNested("PACK", package);
    }
    Bytes packed;
    file->name = m_d.partNames[static_cast<std::size_t>(type)];
    file->version = partVersion;
    // The time of the first product version in the run that has this part version, since later
    // ones return early above.
    file->time = m_d.Version(version).time;
    if (!Signed(content.Data(), m_key, &packed, file->signature, error) ||
        !m_out.Write(DescriptionName(file->name, partVersion), packed, error))
      return false;
    file->size = static_cast<std::uint32_t>(packed.size());
    ++m_summary->descriptions;
    return true;
  }

  // The map is ordered by its key, so the PART records come in the order of the types, 0 to 3.
  bool BuildProductDescription(const std::map<int, PartDescriptionFile>& parts,
                               std::string* error) {
    RecordWriter content;
    // The record is left out altogether when nothing is forbidden.
    if (!m_options.forbidden.empty()) content.AddU32List("FORB", m_options.forbidden);
    for (const auto& [type, file] : parts) {
      RecordWriter part;
      part.AddText("NAME", file.name);
      part.AddText("TYPE", kPartTypeNames[type]);
      // Ties the product description to one exact part description file, together with its length
      // and version below.
      part.Add("FSIG", file.signature, pkg::kSignatureSize);
      part.AddU32("FTIM", file.time);
      part.AddU32("FLEN", file.size);
      part.AddU32("VERS", file.version);
      content.AddNested("PART", part);
    }
    Bytes packed;
    std::uint8_t signature[pkg::kSignatureSize];
    ++m_summary->descriptions;
    return Signed(content.Data(), m_key, &packed, signature, error) &&
           Stamped("prod-" + m_d.edition + ".vpu", packed, error);
  }

  // A file that setup fetches by its stamp: the stamp file beside it, and
  // the same time on the file for a local source.
  bool Stamped(const std::string& name, const Bytes& content, std::string* error) {
    // m_time is the time of the current product version, so the files written here share one stamp
    // however old their content is.
    ++m_summary->otherFiles;
    return m_out.Write(name, content, error) && m_out.SetTime(name, m_time, error) &&
           m_out.Write(name + ".stamp", ToBytes(std::to_string(m_time) + "\r\n"), error);
  }

  bool BuildServerFiles(std::string* error) {
    Bytes main = ServersFile(m_d, "main");
    Bytes mirror = ServersFile(m_d, "mirror");
    Bytes package;
    std::uint8_t signature[pkg::kSignatureSize];
    // The order of the chain matters: the main list gets its text signature first and is packed
    // afterwards, so the package holds the signed text. The mirror list carries an MD5 digest and
    // needs no key.
    return AppendSignature(&main, BlockKind::kText, &m_key, nullptr, error) &&
           AppendSignature(&mirror, BlockKind::kMd5, nullptr, nullptr, error) &&
           Signed(main, m_key, &package, signature, error) && Stamped("servers.def", main, error) &&
           Stamped("servers.def.vpu", package, error) &&
           Stamped("servers_mirror.def", mirror, error);
  }

  bool BuildAdditionalFiles(std::string* error) {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"count", std::to_string(m_d.addFiles.size())}};
    for (std::size_t i = 0; i < m_d.addFiles.size(); ++i) {
      const AddFileRow& row = m_d.addFiles[i];
      Bytes content = AddFileContent(m_d, i, m_current);
      // The time of the version in which this file last changed, so an unchanged file keeps its
      // time when the product moves on.
      const std::uint32_t time = m_d.Version(LastChange(row.changes, m_current)).time;
      const std::string relative = row.folder + "/" + row.name;
      if (!m_out.Write(relative, content, error) || !m_out.SetTime(relative, time, error))
        return false;
      std::uint8_t digest[pkg::kMd5Size];
      pkg::ComputeBufferMD5(digest, content.data(), content.size());
      // One zeroed byte more than the digits, so that the text is terminated when it is joined
      // into the line below.
      char hex[2 * pkg::kMd5Size + 1] = {};
      pkg::HexEncode(hex, 2 * pkg::kMd5Size, digest);
      // The fields in order are folder, name, size, MD5 and time, separated by commas.
      keys.push_back({"file" + std::to_string(i), row.folder + "," + row.name + "," +
                                                      std::to_string(content.size()) + "," + hex +
                                                      "," + std::to_string(time)});
      ++m_summary->otherFiles;
    }
    // The comment lines stay out of the checksum.
    std::string text = "; Additional files of " + m_d.edition + " version " +
                       std::to_string(m_current) + "\r\n" + IniText({{"files", keys}});
    Bytes list = ToBytes(text);
    return AppendSignature(&list, BlockKind::kMd5, nullptr, ";", error) &&
           Stamped("addfiles_" + m_d.edition + ".def", list, error);
  }

  const ProductDefinition& m_d;
  const DsaKey& m_key;
  const MirrorOptions& m_options;
  const ProgramFiles& m_programs;
  MirrorSummary* m_summary;
  Writer m_out;
  // Set at the start of Run and constant after that; the file times and stamps depend on them.
  std::uint32_t m_current = 0, m_time = 0;
  // Package row to its versions in ascending order. Filled by BuildPackage and read by
  // BuildPartDescription.
  std::map<std::uint32_t, std::vector<PackageVersionFile>> m_packages;
};

// Reads and checks every program given for the setup packages; every
// version needs both programs unless the mirror takes stand-ins. All that is
// wrong is told at once, one line each.
bool LoadPrograms(const ProductDefinition& d, const MirrorOptions& options, ProgramFiles* programs,
                  std::string* error) {
  std::vector<std::string> problems;
  for (std::uint32_t version : options.versions) {
    if (options.testStandIns) break;
    const bool setup = options.setupPrograms.count(version) != 0;
    const bool updlink = options.updlinkPrograms.count(version) != 0;
    if (setup && updlink) continue;
    const std::string v = std::to_string(version);
    problems.push_back("product version " + v + " has no " +
                       (setup     ? "interface library (--updlink " + v + "=LIBRARY)"
                        : updlink ? "setup program (--setup " + v + "=PROGRAM)"
                                  : "setup program and no interface library (--setup " + v +
                                        "=PROGRAM --updlink " + v + "=LIBRARY)") +
                       "; a test mirror may take stand-ins (--test-stand-ins)");
  }
  struct Given {
    const char* option;
    ProgramRole role;
    const std::map<std::uint32_t, std::string>& paths;
    std::map<std::uint32_t, Bytes>& files;
  };
  const Given given[] = {
      {"--setup", ProgramRole::kSetup, options.setupPrograms, programs->setup},
      {"--updlink", ProgramRole::kUpdlink, options.updlinkPrograms, programs->updlink}};
  for (const Given& g : given) {
    for (const auto& [version, path] : g.paths) {
      const std::string what = std::string(g.option) + " " + std::to_string(version) + "=" + path;
      if (std::find(options.versions.begin(), options.versions.end(), version) ==
          options.versions.end()) {
        problems.push_back(what + ": the mirror does not serve product version " +
                           std::to_string(version));
        continue;
      }
      Bytes& content = g.files[version];
      if (std::uint32_t result = ReadFile(path, &content)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", result);
        problems.push_back(what + ": cannot read it (" + code + ")");
        continue;
      }
      const std::uint32_t build = d.Version(version).setup;
      std::string wrong;
      if (!CheckProgram(content, options.platform, g.role, d.edition, build, &wrong))
        problems.push_back(what + ": " + wrong + " (product version " + std::to_string(version) +
                           " is setup build " + std::to_string(build) + ", platform " +
                           MirrorPlatformName(options.platform) + ")");
    }
  }
  if (problems.empty()) return true;
  *error = problems.front();
  for (std::size_t i = 1; i < problems.size(); ++i) *error += "\n" + problems[i];
  return false;
}

}  // namespace

bool BuildMirror(const ProductDefinition& definition, const DsaKey& key,
                 const MirrorOptions& options, MirrorSummary* summary, std::string* error) {
  if (options.versions.empty()) {
    *error = "no version";
    return false;
  }
  for (std::size_t i = 0; i < options.versions.size(); ++i) {
    if (!definition.HasVersion(options.versions[i])) {
      *error = "the product definition has no version " + std::to_string(options.versions[i]);
      return false;
    }
    if (i > 0 && options.versions[i] <= options.versions[i - 1]) {
      *error = "versions must be listed in ascending order";
      return false;
    }
  }
  ProgramFiles programs;
  if (!LoadPrograms(definition, options, &programs, error)) return false;
  MirrorSummary local;
  MirrorBuilder builder(definition, key, options, programs, summary ? summary : &local);
  return builder.Run(error);
}

// Writes plain contents: nothing is packed or signed here, and the database is stored in its final
// form, not expanded.
bool WriteProductFiles(const ProductDefinition& d, std::uint32_t version, const std::string& outDir,
                       std::size_t* written, std::string* error) {
  if (!d.HasVersion(version)) {
    *error = "the product definition has no version " + std::to_string(version);
    return false;
  }
  Writer out(outDir, nullptr);
  std::size_t count = 0;
  // Has its rows in the order of d.files; the loop uses one index for both.
  std::vector<FileState> table = FileTableOf(d, version);
  std::string listing = "# index folder name offset size version-high version-low time md5 flags\n";
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    const FileRow& file = d.files[i];
    std::string folder = file.folder;
    std::string relative;
    // Drops the percent signs and turns backslashes around: "%ROPATH%\German\" becomes
    // "ROPATH/German/". The name is joined on directly, so the slash before it has to come from
    // the folder.
    for (char c : folder)
      if (c != '%') relative += c == '\\' ? '/' : c;
    Bytes content = ProgramFileContent(d, i, version);
    if (!out.Write(relative + file.name, content, error) ||
        !out.SetTime(relative + file.name, table[i].time, error))
      return false;
    ++count;
    char hex[2 * pkg::kMd5Size + 1] = {};
    pkg::HexEncode(hex, 2 * pkg::kMd5Size, table[i].md5);
    char line[512];
    std::snprintf(line, sizeof line, "%zu %s %s %u %u 0x%08X 0x%08X %u %s 0x%02X\n", i,
                  file.folder.c_str(), file.name.c_str(), table[i].offset, table[i].size,
                  table[i].versionHigh, table[i].versionLow, table[i].time, hex, file.flags);
    listing += line;
  }
  // The numbers 0, 1, 74 and 75 are the package rows that PackagesOfPart gives for setup and news.
  const std::pair<std::string, Bytes> parts[] = {
      {"parts/updlink.dll", SetupProgramContent(d, 0, version)},
      {"parts/setup.exe", SetupProgramContent(d, 1, version)},
      {"parts/400.vps", DatabaseContent(d, version)},
      {"parts/news405/Bulletin.htm", NewsContent(d, 74, version)},
      {"parts/news409/Bulletin.htm", NewsContent(d, 75, version)},
  };
  for (const auto& [name, content] : parts) {
    if (!out.Write(name, content, error)) return false;
    ++count;
  }
  // The listing is written last and is not included in the count.
  if (!out.Write("filetable.txt", ToBytes(listing), error)) return false;
  // Set on success alone; after a failure the caller's value is unchanged.
  if (written) *written = count;
  return true;
}

}  // namespace vpumake
