/*
 * Produces the bytes of program files, packages, setup programs, databases and news pages for a
 * given version of a product definition. Most of it is text that TextStream derives from a seed by
 * MD5, so equal seeds give equal bytes and nothing has to be stored. Version differences come from
 * the seeds: BlockGeneration tells which change last rewrote a block, and a block whose generation
 * stays the same keeps its text from one version to the next. Program files may instead be
 * attached programs or real files read from disk. The functions share only constants, so they need
 * no order of calls.
 */
#include "product_content.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "pkg/md5.h"
#include "product_definition.h"

namespace vpumake {
namespace {

// Bytes a file gains with each change that applies to it.
constexpr std::uint32_t kChangeGrowth = 64;
// Also the exact size of VersionImage's result, which therefore replaces block 0 of a file and
// nothing more.
constexpr std::uint32_t kBlockSize = 1024;
// Exactly 16 characters, because TextStream indexes it with half a byte; a shorter one would be
// read past its end.
constexpr char kAlphabet[] = " etaoinshrdlucmf";

void AppendText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

// The generation of a block: the last change that rewrote it.
std::uint32_t BlockGeneration(const std::vector<std::uint32_t>& changes, std::uint32_t version,
                              std::uint32_t block) {
  // Block 0 is rewritten by each change, any other block by changes with the same remainder modulo
  // 4. With changes {2, 5, 6} at version 5, block 0 and block 1 have generation 5, block 2 has 2
  // and block 3 has 0; version 6 moves blocks 0 and 2 to 6 and leaves the others alone.
  std::uint32_t generation = 0;
  for (std::uint32_t change : changes)
    if (change <= version && (block == 0 || block % 4 == change % 4))
      generation = std::max(generation, change);
  return generation;
}

// compressBound gives the worst case, so the buffer is large enough even for data that does not
// shrink; compress2 then sets `length` to the size used. Another zlib build may pack the same data
// into different bytes.
Bytes Compress9(const Bytes& data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes out(length);
  compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(length);
  return out;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

// Each MD5 digest gives 32 characters, low half of a byte first: 0x21 becomes "et". A size of 70
// takes three digests, 96 characters, cut to 70. The seed alone decides the text, so a shorter
// stream is the beginning of a longer one with the same seed.
Bytes TextStream(const std::string& seed, std::size_t size) {
  Bytes out;
  out.reserve(size + 32);
  for (std::uint32_t k = 0; out.size() < size; ++k) {
    std::string input = seed + "#" + std::to_string(k);
    std::uint8_t digest[pkg::kMd5Size];
    pkg::ComputeBufferMD5(digest, input.data(), input.size());
    for (std::uint8_t b : digest) {
      out.push_back(static_cast<std::uint8_t>(kAlphabet[b & 15]));
      out.push_back(static_cast<std::uint8_t>(kAlphabet[b >> 4]));
    }
  }
  out.resize(size);
  return out;
}

// A size of 2000 with changes {2, 5} gives 2064 bytes at version 2 and 2128 at version 5, where
// the blocks are 1024, 1024 and 80 bytes long. A last block that grows without being rewritten
// keeps its old bytes and only gains new ones at its end.
Bytes FileContent(const std::string& folder, const std::string& name, std::uint32_t size,
                  const std::vector<std::uint32_t>& changes, std::uint32_t version) {
  std::uint32_t count = 0;
  for (std::uint32_t change : changes) count += change <= version;
  const std::size_t length = size + kChangeGrowth * count;
  Bytes out;
  out.reserve(length);
  for (std::uint32_t block = 0; out.size() < length; ++block) {
    // Folder and name keep files apart, the block number keeps blocks of one file apart, and the
    // generation is the only part that changes with the version.
    std::string seed = folder + name + "|" +
                       std::to_string(BlockGeneration(changes, version, block)) + "|" +
                       std::to_string(block);
    Bytes part = TextStream(seed, std::min<std::size_t>(kBlockSize, length - out.size()));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

namespace {

// Writes little-endian in place; the bytes must already exist, since nothing here grows the
// buffer.
void Put16(Bytes* out, std::size_t at, std::uint32_t value) {
  (*out)[at] = static_cast<std::uint8_t>(value);
  (*out)[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes* out, std::size_t at, std::uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

}  // namespace

// Builds a 1024-byte PE library that holds a version resource and no code: headers in the first
// 0x200 bytes, the one section in the other 0x200. `high` and `low` are the two halves of the
// version number. Fields not set below stay zero from the initial fill, which some of the padding
// and terminators rely on.
Bytes VersionImage(std::uint32_t high, std::uint32_t low) {
  constexpr std::size_t kPe = 0x40, kOptional = kPe + 24, kSection = kOptional + 0xE0;
  constexpr std::size_t kResources = 0x200;  // file offset of the section, RVA 0x1000
  // Three resource directories of 0x18 bytes and a data entry of 16 put the version block at 0x58.
  // Its 92 bytes are a 6-byte header, the key with its terminator in 32, 2 of padding and the
  // fixed part of 52.
  constexpr std::uint32_t kVersionInfo = 0x58, kVersionSize = 92;
  Bytes out(kBlockSize, 0);
  out[0] = 'M';
  out[1] = 'Z';
  Put32(&out, 0x3C, kPe);
  out[kPe] = 'P';
  out[kPe + 1] = 'E';
  Put16(&out, kPe + 4, 0x014C);       // i386
  Put16(&out, kPe + 6, 1);            // one section
  Put16(&out, kPe + 20, 0xE0);        // size of the optional header
  Put16(&out, kPe + 22, 0x2102);      // executable, 32-bit, library
  Put16(&out, kOptional, 0x10B);      // PE32
  Put32(&out, kOptional + 8, 0x200);  // initialised data
  Put32(&out, kOptional + 20, 0x1000);
  Put32(&out, kOptional + 24, 0x1000);
  Put32(&out, kOptional + 28, 0x10000000);  // image base
  Put32(&out, kOptional + 32, 0x1000);      // section alignment
  Put32(&out, kOptional + 36, 0x200);       // file alignment
  Put16(&out, kOptional + 40, 4);           // operating system 4.0
  Put16(&out, kOptional + 48, 4);           // subsystem 4.0
  Put32(&out, kOptional + 56, 0x2000);      // size of the image
  Put32(&out, kOptional + 60, 0x200);       // size of the headers
  Put16(&out, kOptional + 68, 2);           // windows subsystem
  Put32(&out, kOptional + 72, 0x100000);
  Put32(&out, kOptional + 76, 0x1000);
  Put32(&out, kOptional + 80, 0x100000);
  Put32(&out, kOptional + 84, 0x1000);
  Put32(&out, kOptional + 92, 16);  // data directories
  // Entry 2 of the data directories locates the resources; its size, 0x58 + 92 = 180 bytes, must
  // agree with the section's own size below.
  Put32(&out, kOptional + 96 + 2 * 8, 0x1000);
  Put32(&out, kOptional + 96 + 2 * 8 + 4, kVersionInfo + kVersionSize);
  const char name[] = ".rsrc";
  for (std::size_t i = 0; i < sizeof name - 1; ++i)
    out[kSection + i] = static_cast<std::uint8_t>(name[i]);
  Put32(&out, kSection + 8, kVersionInfo + kVersionSize);
  Put32(&out, kSection + 12, 0x1000);
  Put32(&out, kSection + 16, 0x200);
  Put32(&out, kSection + 20, kResources);
  Put32(&out, kSection + 36, 0x40000040);  // initialised data, readable
  // Type 16 (version), name 1, language 1033, then the data entry.
  const std::size_t r = kResources;
  Put16(&out, r + 14, 1);
  Put32(&out, r + 16, 16);
  // The high bit marks an offset to another directory; the third level leaves it out because 0x48
  // is the data entry. These offsets count from the start of the section.
  Put32(&out, r + 20, 0x80000000u | 0x18);
  Put16(&out, r + 0x18 + 14, 1);
  Put32(&out, r + 0x18 + 16, 1);
  Put32(&out, r + 0x18 + 20, 0x80000000u | 0x30);
  Put16(&out, r + 0x30 + 14, 1);
  Put32(&out, r + 0x30 + 16, 0x409);
  Put32(&out, r + 0x30 + 20, 0x48);
  // Unlike the directory offsets, the data entry holds an address relative to the image, hence the
  // added 0x1000.
  Put32(&out, r + 0x48, 0x1000 + kVersionInfo);
  Put32(&out, r + 0x48 + 4, kVersionSize);
  // VS_VERSIONINFO with its fixed part only.
  const std::size_t v = r + kVersionInfo;
  Put16(&out, v, kVersionSize);
  Put16(&out, v + 2, 52);
  const char key[] = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < sizeof key - 1; ++i)
    Put16(&out, v + 6 + 2 * i, static_cast<std::uint8_t>(key[i]));
  // The version stands here twice, as file version and as product version. The 13 values make up
  // the 52 bytes announced above.
  const std::uint32_t fixed[13] = {0xFEEF04BD, 0x00010000, high, low, high, low, 0x3F,
                                   0,          0x00040004, 2,    0,   0,    0};
  for (std::size_t i = 0; i < 13; ++i) Put32(&out, v + 40 + 4 * i, fixed[i]);
  return out;
}

// An attached program wins over a source file, and a source file over generated text. `index` must
// be valid for `d.files`.
Bytes ProgramFileContent(const ProductDefinition& d, std::size_t index, std::uint32_t version) {
  // contents.txt: a built program, the same bytes in every version.
  auto program = d.programs.find(static_cast<std::uint32_t>(index));
  if (program != d.programs.end() && program->second.present) return program->second.bytes;
  const FileRow& file = d.files[index];
  if (!file.sources.empty()) {
    // A real file: the bytes of the newest one not above the version.
    std::string path;
    // The last match wins, so this relies on the sources being in ascending order of version.
    for (const auto& [from, source] : file.sources)
      if (from <= version) path = source;
    Bytes real;
    // Binary mode keeps Windows from translating line ends.
    std::ifstream in(path, std::ios::binary);
    real.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return real;
  }
  Bytes content = FileContent(file.folder, file.name, file.size, file.changes, version);
  // Files smaller than the image stay plain text, as the copy would run past their end.
  if (file.versioned && content.size() >= kBlockSize) {
    // The number comes from the last change to this file, not from the version asked for: with
    // changes {3, 6}, versions 3 to 5 all carry that of version 3, so the file stays identical
    // while it is unchanged. Before its first change it carries that of version 1.
    std::uint32_t changed = 1;
    for (std::uint32_t change : file.changes)
      if (change <= version) changed = std::max(changed, change);
    Bytes image = VersionImage(0x00040008, d.Version(changed).program << 16);
    std::copy(image.begin(), image.end(), content.begin());
  }
  return content;
}

// Joins the files in the order the package lists them, with nothing between them, so a file's
// offset is the sum of the lengths before it.
Bytes ProgramPackageContent(const ProductDefinition& d, std::uint32_t package,
                            std::uint32_t version) {
  Bytes out;
  for (std::uint32_t index : d.packages[package].files) {
    Bytes content = ProgramFileContent(d, index, version);
    out.insert(out.end(), content.begin(), content.end());
  }
  return out;
}

// Of the version only its setup build enters the bytes, so versions that share a build get
// identical programs. Package 0 is the updlink library, any other number the setup program; after
// the "MZ" comes only text, not a loadable image.
Bytes SetupProgramContent(const ProductDefinition& d, std::uint32_t package,
                          std::uint32_t version) {
  const VersionRow& v = d.Version(version);
  const std::string what = package == 0 ? "updlink" : "setup";
  Bytes out = {'M', 'Z'};
  AppendText(&out,
             "\r\n" + what + " of " + d.edition + " build " + std::to_string(v.setup) + "\r\n");
  Bytes body = TextStream(what + "|" + std::to_string(v.setup), package == 0 ? 12288 : 24576);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes DatabaseContent(const ProductDefinition& d, std::uint32_t version) {
  // Eight sections; a release rewrites the first and every fourth one, and
  // each release adds to the signature count of every section it touches.
  const VersionRow& v = d.Version(version);
  std::vector<std::uint32_t> releases;
  // Version 1 has no releases, so all its sections have generation 0. At version 5, sections 0, 1
  // and 5 have generation 5, sections 2 and 6 have 2, sections 3 and 7 have 3, and section 4 has
  // 4.
  for (std::uint32_t r = 2; r <= version; ++r) releases.push_back(r);
  Bytes out;
  AppendText(&out, "VRDB" + Hex(v.vps) + "\r\n");
  for (std::uint32_t section = 0; section < 8; ++section) {
    const std::uint32_t generation = BlockGeneration(releases, version, section);
    AppendText(&out, "section " + std::to_string(section) + " generation " +
                         std::to_string(generation) + "\r\n");
    // Section 1 at generation 5 is 6000 + 3500 + 300 = 9800 bytes before packing.
    Bytes body = TextStream("vps|" + std::to_string(section) + "|" + std::to_string(generation),
                            6000 + 700 * generation + 300 * section);
    // Each section is packed by itself, so one that was not rewritten keeps the same packed bytes
    // and only moves when those before it change size.
    Bytes packed = Compress9(body);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  AppendText(&out, "end of database\r\n");
  return out;
}

// Only the news number of the version enters the page, so versions sharing it get the same bytes.
// Package 74 is the "cs" page; any other number gives "en".
Bytes NewsContent(const ProductDefinition& d, std::uint32_t package, std::uint32_t version) {
  const VersionRow& v = d.Version(version);
  const std::string language = package == 74 ? "cs" : "en";
  Bytes out;
  AppendText(&out, "<html lang=\"" + language + "\"><head><title>Vorda news " +
                       std::to_string(v.news) + "</title></head>\r\n<body>\r\n<p>");
  Bytes body = TextStream("news|" + language + "|" + std::to_string(v.news), 2500);
  out.insert(out.end(), body.begin(), body.end());
  AppendText(&out, "</p>\r\n</body></html>\r\n");
  return out;
}

// The prefix keeps the seeds apart from those of a program file with the same folder and name. The
// folder serves only as part of the seed here; no path is opened.
Bytes AddFileContent(const ProductDefinition& d, std::size_t index, std::uint32_t version) {
  const AddFileRow& file = d.addFiles[index];
  return FileContent("addfiles|" + file.folder + "\\", file.name, file.size, file.changes, version);
}

}  // namespace vpumake
