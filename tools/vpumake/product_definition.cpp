#include "product_definition.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "pkg/md5.h"
#include "product_content.h"

namespace vpumake {
namespace {

// Path and line travel with the fields so that a check made later can still name the place.
struct Row {
  std::string path;
  int line = 0;
  std::vector<std::string> fields;
};

// Caught in LoadProductDefinition. It is not derived from std::exception, and that handler takes
// nothing else, so a failed allocation, for one, passes through to the caller.
struct Failure {
  std::string message;
};

// Being noreturn, it lets a check stand as one statement: the code after it may rely on the
// condition. The text reads like "product/files.txt:12: row out of order".
[[noreturn]] void Fail(const Row& row, const std::string& message) {
  throw Failure{row.path + ":" + std::to_string(row.line) + ": " + message};
}

// For faults that belong to no single row, such as an unreadable file or a wrong number of rows.
[[noreturn]] void FailFile(const std::string& path, const std::string& message) {
  throw Failure{path + ": " + message};
}

// The cast matters: tolower is undefined for negative values, which a plain char above 127 can
// have. Names are lowered for comparison and lookup, while the definition keeps them as written.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Rows of a file: '#' starts a comment, fields are separated by white space.
std::vector<Row> ReadRows(const std::string& folder, const char* name, std::size_t columns) {
  // `columns` is the exact number of fields in a row; 0 leaves that check to the caller.
  const std::string path = folder + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) FailFile(path, "cannot read");
  std::vector<Row> rows;
  std::string text;
  // Comment and blank lines count too, so the number matches what an editor shows.
  for (int line = 1; std::getline(in, text); ++line) {
    // Without a '#' find gives npos and substr keeps the whole line. The cut is made even inside a
    // word, so no field can contain '#'.
    text = text.substr(0, text.find('#'));
    Row row{path, line, {}};
    // Extraction also skips a carriage return, so files with Windows line ends read the same
    // although they are opened as binary.
    std::istringstream words(text);
    for (std::string word; words >> word;) row.fields.push_back(word);
    // Must come before the column check, or blank and comment lines would fail it.
    if (row.fields.empty()) continue;
    if (columns && row.fields.size() != columns)
      Fail(row, std::to_string(row.fields.size()) + " fields, expected " + std::to_string(columns));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads decimal, or hex after 0x. The value is held in 64 bits, so 4294967296 is reported as out
// of range and not wrapped to 0; a still longer number saturates in strtoull and fails the same
// way.
std::uint32_t Number(const Row& row, const std::string& text, const char* what,
                     std::uint64_t low = 0, std::uint64_t high = 0xFFFFFFFF) {
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // "12a" fails because parsing stops at the 'a'. A leading zero is refused in decimal, so "010"
  // fails while "0" passes.
  if (text.empty() || *end != '\0' || (!hex && text.size() > 1 && text[0] == '0'))
    Fail(row, std::string(what) + " '" + text + "' is not a number");
  if (value < low || value > high)
    Fail(row, std::string(what) + " " + std::to_string(value) + " is out of range");
  return static_cast<std::uint32_t>(value);
}

// Fields are separated by white space, so an empty one cannot be written; "-" stands for it.
std::string Optional(const std::string& text) { return text == "-" ? std::string() : text; }

// `last` is the number of versions. Changes start at 2, since version 1 is the state they change.
// "2,5" passes, "5,2" and "2,2" fail, and "-" gives an empty list.
std::vector<std::uint32_t> Changes(const Row& row, const std::string& text, std::uint32_t last) {
  std::vector<std::uint32_t> changes;
  if (text == "-") return changes;
  std::stringstream pieces(text);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    std::uint32_t change = Number(row, piece, "change", 2, last);
    if (!changes.empty() && change <= changes.back())
      Fail(row, "changes must be listed in ascending order");
    changes.push_back(change);
  }
  return changes;
}

// "-" is meant for rows of packages.txt without a part; ReadProduct refuses it.
const std::map<std::string, PartKind> kPartKinds = {{"program", PartKind::kProgram},
                                                    {"vps", PartKind::kVps},
                                                    {"news", PartKind::kNews},
                                                    {"setup", PartKind::kSetup},
                                                    {"-", PartKind::kNone}};
// Indexed by the value of PartKind, so the order here must follow that enum.
const char* const kPrefixes[4] = {"prg_", "vps", "news", "setup"};

void ReadProduct(const std::string& folder, ProductDefinition* d) {
  // Rows have two or three fields, hence no fixed column count. A repeated edition or part row
  // replaces the earlier value.
  for (const Row& row : ReadRows(folder, "product.txt", 0)) {
    if (row.fields[0] == "edition" && row.fields.size() == 2) {
      d->edition = row.fields[1];
    } else if (row.fields[0] == "part" && row.fields.size() == 3) {
      auto kind = kPartKinds.find(row.fields[1]);
      if (kind == kPartKinds.end() || kind->second == PartKind::kNone)
        Fail(row, "unknown part type '" + row.fields[1] + "'");
      const int type = static_cast<int>(kind->second);
      const std::string& name = row.fields[2];
      // rfind from position 0 tests only the beginning. The name is lowered first, so "Prg_x"
      // passes for a program part.
      if (Lower(name).rfind(kPrefixes[type], 0) != 0 || name.find('-') != std::string::npos)
        Fail(row,
             "part name '" + name + "' must begin with '" + kPrefixes[type] + "' and have no '-'");
      d->partNames[static_cast<std::size_t>(type)] = name;
    } else {
      Fail(row, "expected 'edition CODE' or 'part TYPE NAME'");
    }
  }
  if (d->edition.empty()) FailFile(folder + "/product.txt", "no edition");
  // Rows may come in any order, so a part without a name shows only after the last one.
  for (const std::string& name : d->partNames)
    if (name.empty()) FailFile(folder + "/product.txt", "a part has no name");
}

void ReadVersions(const std::string& folder, ProductDefinition* d) {
  for (const Row& row : ReadRows(folder, "versions.txt", 7)) {
    VersionRow v;
    v.version = Number(row, row.fields[0], "version", 1, 1000);
    v.setup = Number(row, row.fields[1], "setup build", 1, 0x7FFFFFFF);
    v.program = Number(row, row.fields[2], "program version", 1, 0x7FFFFFFF);
    v.vps = Number(row, row.fields[3], "vps version");
    v.vpsBase = Number(row, row.fields[4], "vps base version");
    v.news = Number(row, row.fields[5], "news version");
    v.time = Number(row, row.fields[6], "time", 1);
    // On the third row two versions are stored, so only 3 passes. A version's position is thus its
    // number less one.
    if (v.version != d->versions.size() + 1) Fail(row, "versions run 1, 2, ... without gaps");
    if (!d->versions.empty()) {
      // Comparing with the row before is enough, as the order then holds over the whole table. An
      // equal value fails for the first four numbers, while vpsbase and news may repeat.
      const VersionRow& last = d->versions.back();
      if (v.setup <= last.setup || v.program <= last.program || v.vps <= last.vps ||
          v.time <= last.time)
        Fail(row, "setup, program, vps and time must grow from version to version");
      if (v.vpsBase < last.vpsBase || v.news < last.news)
        Fail(row, "vpsbase and news must not fall");
    }
    d->versions.push_back(v);
  }
  if (d->versions.empty()) FailFile(folder + "/versions.txt", "no version");
}

// Besides the table it fills `index`, from lower-case name to row number, which ReadFiles uses to
// find packages.
void ReadPackages(const std::string& folder, ProductDefinition* d,
                  std::map<std::string, std::uint32_t>* index) {
  for (const Row& row : ReadRows(folder, "packages.txt", 3)) {
    const std::uint32_t n = Number(row, row.fields[0], "row", 0, kDefinitionPackages - 1);
    // The written number must equal the rows read so far, so it is also the index in d->packages.
    if (n != d->packages.size()) Fail(row, "row out of order");
    auto kind = kPartKinds.find(row.fields[2]);
    if (kind == kPartKinds.end()) Fail(row, "unknown part '" + row.fields[2] + "'");
    // The row number fixes the part: 0 and 1 setup, 2 to 71 program, 72 and 73 vps, 74 and 75
    // news, the rest none. Other code depends on this layout: SetupProgramContent tests for
    // package 0 and NewsContent for 74.
    PartKind want = n <= 1    ? PartKind::kSetup
                    : n <= 71 ? PartKind::kProgram
                    : n <= 73 ? PartKind::kVps
                    : n <= 75 ? PartKind::kNews
                              : PartKind::kNone;
    static const char* const kFixedNames[] = {"vps", "vpsm", "news405", "news409"};
    // The range test stands before the subscript, so other rows never index the four names. Case
    // counts here, as PackageVersion compares with "vps" exactly.
    if (kind->second != want || (n >= 72 && n <= 75 && row.fields[1] != kFixedNames[n - 72]))
      Fail(row, "row " + std::to_string(n) + " holds a package of another part or name");
    // emplace does not replace an existing key, so a false `second` means the name came before, in
    // whatever case.
    if (!index->emplace(Lower(row.fields[1]), n).second)
      Fail(row, "package '" + row.fields[1] + "' listed twice");
    d->packages.push_back({row.fields[1], kind->second, {}});
  }
  if (d->packages.size() != kDefinitionPackages)
    FailFile(folder + "/packages.txt", "expected " + std::to_string(kDefinitionPackages) + " rows");
}

// Only the name is kept. The row number must match the position, and the other four columns must
// be present but are not read.
void ReadComponents(const std::string& folder, ProductDefinition* d) {
  std::set<std::string> names;
  for (const Row& row : ReadRows(folder, "components.txt", 6)) {
    if (Number(row, row.fields[0], "row", 0, kDefinitionComponents - 1) != d->components.size())
      Fail(row, "row out of order");
    if (!names.insert(Lower(row.fields[1])).second)
      Fail(row, "component '" + row.fields[1] + "' listed twice");
    d->components.push_back(row.fields[1]);
  }
  if (d->components.size() != kDefinitionComponents)
    FailFile(folder + "/components.txt",
             "expected " + std::to_string(kDefinitionComponents) + " rows");
}

void ReadFiles(const std::string& folder, ProductDefinition* d,
               const std::map<std::string, std::uint32_t>& packages) {
  std::set<std::string> components, seen;
  for (const std::string& name : d->components) components.insert(Lower(name));
  std::set<std::uint32_t> finished;
  // No package has this number, so the first row starts a package.
  std::uint32_t current = 0xFFFFFFFF;
  for (const Row& row : ReadRows(folder, "files.txt", 8)) {
    auto package = packages.find(Lower(row.fields[0]));
    if (package == packages.end()) Fail(row, "unknown package '" + row.fields[0] + "'");
    if (d->packages[package->second].part != PartKind::kProgram)
      Fail(row, "only program packages hold files");
    // On a change of package the one just left is marked finished. For rows of A, A, B, A the
    // fourth finds A finished and fails, so the files of a package have consecutive indexes.
    if (package->second != current) {
      if (finished.count(package->second))
        Fail(row, "the files of a package must be consecutive rows");
      finished.insert(current);
      current = package->second;
    }
    if (!components.count(Lower(row.fields[1])))
      Fail(row, "unknown component '" + row.fields[1] + "'");
    const std::string& where = row.fields[2];
    // The size is tested first, so front and back are not called on an empty string; three
    // characters are '%', one more and the backslash.
    if (where.size() < 3 || where.front() != '%' || where.back() != '\\')
      Fail(row, "folder '" + where + "' must be a path macro and end with a backslash");
    // The full path must be unique over all packages, ignoring case as Windows file names do.
    if (!seen.insert(Lower(where + row.fields[3])).second)
      Fail(row, where + row.fields[3] + " listed twice");
    FileRow file;
    file.package = package->second;
    file.component = row.fields[1];
    file.folder = where;
    file.name = row.fields[3];
    file.size = Number(row, row.fields[4], "size", 1, 1 << 24);
    if (row.fields[5] != "yes" && row.fields[5] != "no") Fail(row, "ver must be yes or no");
    file.versioned = row.fields[5] == "yes";
    file.flags = Number(row, row.fields[6], "flags");
    file.changes = Changes(row, row.fields[7], static_cast<std::uint32_t>(d->versions.size()));
    // Taken before the push below, so the size is the index the new row will get. The order of
    // this list is the order of the files in the package's content.
    d->packages[file.package].files.push_back(static_cast<std::uint32_t>(d->files.size()));
    d->files.push_back(std::move(file));
  }
  if (d->files.size() != kDefinitionFiles)
    FailFile(folder + "/files.txt", "expected " + std::to_string(kDefinitionFiles) + " rows");
  // Runs after all rows, since a package that got no file appears in none of them.
  for (const PackageRow& p : d->packages)
    if (p.part == PartKind::kProgram && p.files.empty())
      FailFile(folder + "/files.txt", "package " + p.name + " has no files");
}

// contents.txt (optional): rows of the file table whose bytes are not made.
// "VERSION PATH": the bytes of a real file from that version on; "program
// NAME": a program the build hands in (AttachPrograms), the same in every
// version.
void ReadContents(const std::string& folder, ProductDefinition* d) {
  std::ifstream probe(folder + "/contents.txt");
  if (!probe) return;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < d->files.size(); ++i)
    index[Lower(d->files[i].folder + d->files[i].name)] = i;
  std::map<std::size_t, Row> first;
  for (const Row& row : ReadRows(folder, "contents.txt", 4)) {
    auto found = index.find(Lower(row.fields[0] + row.fields[1]));
    if (found == index.end()) Fail(row, row.fields[0] + row.fields[1] + " is no row of the file table");
    FileRow& file = d->files[found->second];
    const auto row_index = static_cast<std::uint32_t>(found->second);
    if (row.fields[2] == "program") {
      if (!file.sources.empty() || d->programs.count(row_index))
        Fail(row, file.folder + file.name + " is given twice");
      for (char c : row.fields[3])
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
          Fail(row, "program name '" + row.fields[3] + "': letters, digits and '_' only");
      d->programs[row_index].name = row.fields[3];
      continue;
    }
    if (d->programs.count(row_index)) Fail(row, file.folder + file.name + " is given twice");
    if (file.versioned)
      Fail(row, file.folder + file.name +
                    " carries a made version (ver yes): its bytes cannot be a real file's");
    const std::uint32_t version =
        Number(row, row.fields[2], "version", 1, static_cast<std::uint32_t>(d->versions.size()));
    if (!file.sources.empty() && version <= file.sources.back().first)
      Fail(row, "the versions of a file must be listed in ascending order");
    const std::string path = folder + "/" + row.fields[3];
    if (!std::ifstream(path, std::ios::binary)) Fail(row, path + " is no file");
    file.sources.emplace_back(version, path);
    first.emplace(found->second, row);
  }
  for (const auto& [i, row] : first) {
    const FileRow& file = d->files[i];
    std::vector<std::uint32_t> versions = {1};
    versions.insert(versions.end(), file.changes.begin(), file.changes.end());
    std::vector<std::uint32_t> listed;
    for (const auto& source : file.sources) listed.push_back(source.first);
    if (listed != versions)
      Fail(row, "a file with real contents has one for version 1 and one for each of its changes");
  }
}

void ReadServers(const std::string& folder, ProductDefinition* d) {
  for (const Row& row : ReadRows(folder, "servers.txt", 8)) {
    ServerRow s;
    s.kind = row.fields[0];
    if (s.kind != "main" && s.kind != "mirror") Fail(row, "kind must be main or mirror");
    s.name = row.fields[1];
    s.weight = Number(row, row.fields[2], "weight", 0, 500);
    // "-" becomes an empty string in products, stats, logs and submit; name and url are kept as
    // written.
    s.products = Optional(row.fields[3]);
    s.url = row.fields[4];
    if (s.url.rfind("http://", 0) != 0) Fail(row, "url must begin with http://");
    s.stats = Optional(row.fields[5]);
    s.logs = Optional(row.fields[6]);
    s.submit = Optional(row.fields[7]);
    d->servers.push_back(std::move(s));
  }
}

// The number of rows is free, but the file itself must exist, as ReadRows fails without it.
void ReadAddFiles(const std::string& folder, ProductDefinition* d) {
  for (const Row& row : ReadRows(folder, "addfiles.txt", 4)) {
    AddFileRow a;
    a.folder = row.fields[0];
    a.name = row.fields[1];
    a.size = Number(row, row.fields[2], "size", 1, 1 << 24);
    a.changes = Changes(row, row.fields[3], static_cast<std::uint32_t>(d->versions.size()));
    d->addFiles.push_back(std::move(a));
  }
}

}  // namespace

bool AttachPrograms(ProductDefinition* definition,
                    const std::map<std::string, std::string>& programs, std::string* error) {
  for (auto& [row, program] : definition->programs) {
    auto found = programs.find(program.name);
    if (found == programs.end()) continue;
    std::ifstream in(found->second, std::ios::binary);
    if (!in) {
      *error = "program " + program.name + ": cannot read " + found->second;
      return false;
    }
    program.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    program.present = true;
  }
  return true;
}

bool LoadProductDefinition(const std::string& folder, ProductDefinition* definition,
                           std::string* error) {
  try {
    ProductDefinition d;
    std::map<std::string, std::uint32_t> packages;
    ReadProduct(folder, &d);
    ReadVersions(folder, &d);
    ReadPackages(folder, &d, &packages);
    ReadComponents(folder, &d);
    ReadFiles(folder, &d, packages);
    ReadContents(folder, &d);
    ReadServers(folder, &d);
    ReadAddFiles(folder, &d);
    *definition = std::move(d);
    return true;
  } catch (const Failure& failure) {
    *error = "product definition: " + failure.message;
    return false;
  }
}

// A file that has not changed yet counts as made in version 1. Changes 2, 5, 9 give 5 at version 7
// and 1 at version 1.
std::uint32_t LastChange(const std::vector<std::uint32_t>& changes, std::uint32_t version) {
  std::uint32_t last = 1;
  for (std::uint32_t change : changes)
    if (change <= version) last = std::max(last, change);
  return last;
}

std::uint32_t PackageVersion(const ProductDefinition& d, std::uint32_t package,
                             std::uint32_t version) {
  const PackageRow& row = d.packages[package];
  const VersionRow& v = d.Version(version);
  switch (row.part) {
    case PartKind::kProgram: {
      // The newest change among the files decides. If they last changed in 3 and 5, the package at
      // version 6 has the program number of version 5, and keeps it until one of them changes
      // again.
      std::uint32_t newest = 1;
      for (std::uint32_t file : row.files)
        newest = std::max(newest, LastChange(d.files[file].changes, version));
      return d.Version(newest).program;
    }
    case PartKind::kSetup:
      return v.setup;
    // The package "vps" follows the base version, the other one of this part the current database
    // version.
    case PartKind::kVps:
      return row.name == "vps" ? v.vpsBase : v.vps;
    case PartKind::kNews:
      return v.news;
    case PartKind::kNone:
      break;
  }
  // Reached by rows without a part.
  return 0;
}

std::vector<FileState> FileTableOf(const ProductDefinition& d, std::uint32_t version) {
  std::vector<FileState> table(d.files.size());
  for (const PackageRow& package : d.packages) {
    std::uint32_t offset = 0;
    for (std::uint32_t index : package.files) {
      const FileRow& file = d.files[index];
      Bytes content = ProgramFileContent(d, index, version);
      const VersionRow& changed = d.Version(LastChange(file.changes, version));
      FileState& state = table[index];
      state.offset = offset;
      state.size = static_cast<std::uint32_t>(content.size());
      state.time = changed.time;
      // A built program carries no version image.
      auto program = d.programs.find(index);
      const bool versioned =
          file.versioned && !(program != d.programs.end() && program->second.present);
      state.versionHigh = versioned ? 0x00040008 : 0;
      state.versionLow = versioned ? changed.program << 16 : 0;
      pkg::ComputeBufferMD5(state.md5, content.data(), content.size());
      offset += state.size;
    }
  }
  return table;
}

}  // namespace vpumake
