/*
 * Reads the descriptions an update server offers into lists of ServedFile, and checks fetched
 * content against such an entry. A product description leads to part descriptions, each of these
 * to full and diff packages, and a separate INI list to the additional files. Each reader sets the
 * kind of check and, where the description gives one, the expected signature or digest;
 * CheckContent later acts on just these fields. The functions share no state and return "" or what
 * is wrong. The readers append as they go, so after an error the vector may hold part of the
 * entries.
 */
#include "served_files.h"

#include <cstring>
#include <set>
#include <sstream>

#include "os/text.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"
#include "pkg/memory_stream.h"
#include "pkg/signature.h"
#include "product/part_names.h"
#include "product/record_stream.h"
#include "update/additional_files.h"
#include "winops/base/path.h"

namespace vordamirror {
namespace {

// NAME and VERS occur in both kinds of description. VERS is a single number in a PART record, but
// a list of 8-byte entries in a PACK or PKG2 record.
constexpr std::uint32_t kTagPart = MakeTag("PART");
constexpr std::uint32_t kTagName = MakeTag("NAME");
constexpr std::uint32_t kTagFsig = MakeTag("FSIG");
constexpr std::uint32_t kTagFlen = MakeTag("FLEN");
constexpr std::uint32_t kTagVers = MakeTag("VERS");
constexpr std::uint32_t kTagPack = MakeTag("PACK");
constexpr std::uint32_t kTagPkg2 = MakeTag("PKG2");
constexpr std::uint32_t kTagSigf = MakeTag("SIGF");

// Little-endian whatever the machine: the bytes 10 27 00 00 give 0x2710, which is 10000. The cast
// keeps a high top byte from being shifted into the sign of an int.
std::uint32_t Le32(const std::uint8_t* data) {
  return data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

// Takes the length from the record, as the data need not end in a zero byte.
std::string Text(const Record& record) {
  return std::string(reinterpret_cast<const char*>(record.m_pbtData), record.m_dwLength);
}

std::string Code(std::uint32_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", result);
  return text;
}

// The content of a full package held in memory.
std::string Unpack(const Bytes& package, pkg::PackageContent* content) {
  pkg::MemoryStream stream(static_cast<const void*>(package.data()),
                           static_cast<std::uint32_t>(package.size()));
  if (pkg::Result result = pkg::LoadFullPackage(stream, content, nullptr))
    return "not a full package (" + Code(result) + ")";
  return {};
}

}  // namespace

// Chooses the check by file.check: a plain MD5 for additional files, otherwise the signature
// functions of pkg, for which 0 means success.
std::string CheckContent(const ServedFile& file, const Bytes& content) {
  if (file.check == Check::kDigest) {
    std::uint8_t digest[pkg::kMd5Size];
    pkg::ComputeBufferMD5(digest, content.data(), static_cast<std::uint32_t>(content.size()));
    return std::memcmp(digest, file.expected, sizeof digest) == 0
               ? std::string()
               : "its MD5 is not the one the list of additional files gives";
  }
  pkg::MemoryStream stream(static_cast<const void*>(content.data()),
                           static_cast<std::uint32_t>(content.size()));
  const int mode = file.check == Check::kMd5Block ? pkg::SIGCHECK_MD5 : pkg::SIGCHECK_DSA;
  // Only kDsaExpected hands over a signature to compare with, the one the description names. For
  // the other kinds `expected` is null, which also selects the wording of the message below.
  const std::uint8_t* expected = file.check == Check::kDsaExpected ? file.expected : nullptr;
  if (pkg::Result result =
          pkg::DSA_StreamVerifyWithSigCompare(stream, expected, mode, file.prefix, nullptr)) {
    return file.check == Check::kMd5Block ? "its MD5 block does not verify (" + Code(result) + ")"
           : expected ? "it does not verify with the built-in key as the signature its "
                        "description names (" +
                            Code(result) + ")"
                      : "it does not verify with the built-in key (" + Code(result) + ")";
  }
  return {};
}

// Collects one entry for each usable PART record; other records are skipped. The fields may come
// in any order, so the entry is put together only after the last one.
std::string ReadProductDescription(const Bytes& package, std::vector<ServedFile>* parts) {
  pkg::PackageContent content;
  if (std::string wrong = Unpack(package, &content); !wrong.empty()) return wrong;
  RecordReader reader(content.Data(), content.Length());
  Record record;
  while (reader.Next(&record)) {
    if (record.m_dwTag != kTagPart) continue;
    std::string name;
    std::uint32_t version = 0, length = 0;
    bool signed_ = false, versioned = false;
    ServedFile part;
    part.check = Check::kDsaExpected;
    RecordReader fields(record.m_pbtData, record.m_dwLength);
    Record field;
    while (fields.Next(&field)) {
      if (field.m_dwTag == kTagName) {
        name = Text(field);
      } else if (field.m_dwTag == kTagFsig && field.m_dwLength == pkg::kSignatureSize) {
        // A signature field of another length matches no branch, so the part stays unsigned and is
        // left out below.
        std::memcpy(part.expected, field.m_pbtData, pkg::kSignatureSize);
        signed_ = true;
      } else if (field.m_dwTag == kTagFlen) {
        (void)field.AsU32(&length);
      } else if (field.m_dwTag == kTagVers) {
        // Set only when the field can be read as a number; a part without a valid version has no
        // file name to build.
        versioned = field.AsU32(&version);
      }
    }
    if (fields.Failed()) return "a malformed part record";
    // A record setup could not use names nothing a client fetches.
    if (name.empty() || !versioned || !signed_) continue;
    // The name goes into a file name of the mirror. Unlike an incomplete record, which is skipped,
    // a bad name fails the whole description.
    if (!IsPlainFileName(name)) return "a part name that is no plain file name: '" + name + "'";
    part.name = PartDescriptionName(name, version);
    part.size = length;
    parts->push_back(part);
  }
  // The loop ends in the same way at the end of the data and at a broken record; Failed tells
  // which it was.
  if (reader.Failed()) return "a malformed record stream";
  if (parts->empty()) return "no part";
  return {};
}

// Each PACK or PKG2 record gives one full package and a diff for every further entry of its
// version list. Here an incomplete record is an error, not skipped as in the product description.
// A description without any package is accepted.
std::string ReadPartDescription(const Bytes& package, std::vector<ServedFile>* packages) {
  pkg::PackageContent content;
  if (std::string wrong = Unpack(package, &content); !wrong.empty()) return wrong;
  RecordReader reader(content.Data(), content.Length());
  Record record;
  while (reader.Next(&record)) {
    if (record.m_dwTag != kTagPack && record.m_dwTag != kTagPkg2) continue;
    std::string name;
    std::uint8_t sigf[pkg::kSignatureSize] = {};
    const std::uint8_t* versions = nullptr;
    std::uint32_t versionBytes = 0;
    RecordReader fields(record.m_pbtData, record.m_dwLength);
    Record field;
    while (fields.Next(&field)) {
      if (field.m_dwTag == kTagName) {
        name = Text(field);
      } else if (field.m_dwTag == kTagSigf) {
        if (field.m_dwLength != pkg::kSignatureSize) return "a package signature of a wrong size";
        std::memcpy(sigf, field.m_pbtData, sizeof sigf);
      } else if (field.m_dwTag == kTagVers) {
        // Each entry is a version and a size, 4 bytes each. With a multiple of 8 here and the test
        // for an empty list below, every Le32 call stays inside the list.
        if (field.m_dwLength % 8 != 0) return "a version list of a wrong size";
        // The list is not copied; only its address and length are kept until the entries are read
        // below.
        versions = field.m_pbtData;
        versionBytes = field.m_dwLength;
      }
    }
    if (fields.Failed()) return "a malformed package record";
    if (name.empty() || versionBytes == 0) return "a package without name or versions";
    if (!IsPlainFileName(name)) return "a package name that is no plain file name: '" + name + "'";
    // Entry 0: the current full package; entry i: the diff from version i to i - 1.
    ServedFile full;
    // With the entries (7, 5000), (6, 300) and (5, 400), the full package is version 7 with 5000
    // bytes.
    full.name = FullPackageName(name, Le32(versions));
    full.size = Le32(versions + 4);
    full.check = Check::kDsaExpected;
    std::memcpy(full.expected, sigf, sizeof sigf);
    packages->push_back(full);
    // Continues the example: the entry at 8 gives the diff between 7 and 6 with 300 bytes, the one
    // at 16 the diff between 6 and 5 with 400. A single entry gives no diff.
    for (std::uint32_t at = 8; at < versionBytes; at += 8) {
      ServedFile diff;
      diff.name = DiffPackageName(name, Le32(versions + at - 8), Le32(versions + at));
      diff.size = Le32(versions + at + 4);
      // The description holds one signature, which goes to the full package; a diff is checked
      // with the key alone.
      diff.check = Check::kDsa;
      packages->push_back(diff);
    }
  }
  if (reader.Failed()) return "a malformed record stream";
  return {};
}

// Returns the first value of `key` in the first section named `section`, both compared without
// regard to case. A missing section, a missing key and an empty value all give "".
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream lines(text);
  std::string line, current;
  bool inSection = false, seenSection = false;
  // Also drops the carriage return that getline leaves on lines ending in CR LF.
  auto trim = [](std::string value) {
    const std::size_t first = value.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    value = value.substr(first, value.find_last_not_of(" \t\r") - first + 1);
    return value;
  };
  while (std::getline(lines, line)) {
    line = trim(line);
    if (!line.empty() && line[0] == '[') {
      const std::size_t close = line.find(']');
      // For "[files]" the bracket is at 6, so 5 characters are taken; without a closing bracket
      // the rest of the line is the name.
      const std::string name = trim(line.substr(1, close == std::string::npos ? close : close - 1));
      // Only the first section of a name counts.
      if (inSection) seenSection = true;
      // Once the wanted section has ended, seenSection keeps a second one of the same name from
      // being read.
      inSection = !seenSection && os::EqualsNoCase(name, section);
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || !os::EqualsNoCase(trim(line.substr(0, equals)), key))
      continue;
    std::string value = trim(line.substr(equals + 1));
    // One pair of equal quotes is removed after trimming, so blanks inside the quotes stay. The
    // length test keeps a lone quote from counting as its own pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// Reads the lines file0 to file(count - 1) of the section "files". One line that does not parse
// fails the whole list.
std::string ReadAdditionalFiles(const Bytes& list, std::vector<ServedFile>* files) {
  const std::string text(list.begin(), list.end());
  const std::string countText = IniValue(text, "files", "count");
  // A missing, zero or negative count gives no files and no error.
  const int count = countText.empty() ? 0 : std::atoi(countText.c_str());
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string line = IniValue(text, "files", "file" + std::to_string(i));
    AdditionalFile parsed;
    if (ParseAdditionalFileLine(line, &parsed) != 0)
      return "line file" + std::to_string(i) + " is no file: '" + line + "'";
    ServedFile file;
    std::string folder = parsed.m_strRemoteFolder;
    for (char& c : folder)
      if (c == '\\') c = '/';
    file.name = folder.empty() ? parsed.m_strName : folder + "/" + parsed.m_strName;
    file.size = parsed.m_dwSize;
    file.check = Check::kDigest;
    std::memcpy(file.expected, parsed.m_btMd5, pkg::kMd5Size);
    file.time = parsed.m_dwTime;
    // Names that differ only in case would be one file on a file system that ignores case, so the
    // first line wins and later ones are dropped.
    if (names.insert(os::ToLower(file.name)).second) files->push_back(file);
  }
  return {};
}

}  // namespace vordamirror
