// What a mirror serves, read from the upstream's signed files the way setup
// reads them: the product description names the part descriptions, each
// part description the packages with their version lists, the list of
// additional files those files. Unlike setup, the mirror keeps every part
// and package a description names, also those this build does not know:
// a client of a newer build may ask for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/dsa.h"
#include "transfer_bytes.h"

namespace vordamirror {

// How a file is checked before it enters the mirror.
enum class Check {
  kDsa,          // a DSA block that verifies with the built-in key
  kDsaExpected,  // the same, holding the expected signature value
  kMd5Block,     // an MD5 block ("MRK_MD5a") with the comment prefix
  kDigest,       // the MD5 of the whole content is the expected digest
};

struct ServedFile {
  std::string name;        // below the mirror's root, "/" between folders
  std::uint32_t size = 0;  // 0: not known in advance
  Check check = Check::kDsa;
  std::uint8_t expected[pkg::kSignatureSize] = {};  // signature value, or 16 digest bytes
  const char* prefix = nullptr;                     // of kMd5Block
  std::uint32_t time = 0;                           // the file's time, seconds since 1970 (0: none)
};

// "" when `content` passes the file's check, else what is wrong.
std::string CheckContent(const ServedFile& file, const Bytes& content);

// The part descriptions a product description names. "" or what is wrong
// (a package that is not one, a malformed record, a name that would leave
// the mirror's folder).
std::string ReadProductDescription(const Bytes& package, std::vector<ServedFile>* parts);
// The full and diff packages a part description names.
std::string ReadPartDescription(const Bytes& package, std::vector<ServedFile>* packages);
// The files of the list of additional files (an ini text).
std::string ReadAdditionalFiles(const Bytes& list, std::vector<ServedFile>* files);

// The value of `key` in `section` of an ini text, as the system's profile
// functions read it (names ignore case, the first section and key of a name
// count, blanks and one pair of quotes around the value dropped); empty when
// missing.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key);

}  // namespace vordamirror
