#include "product_content.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "pkg/md5.h"
#include "product_definition.h"

namespace vpumake {
namespace {

constexpr std::uint32_t kChangeGrowth = 64;
constexpr std::uint32_t kBlockSize = 1024;
constexpr char kAlphabet[] = " etaoinshrdlucmf";

void AppendText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

// The generation of a block: the last change that rewrote it.
std::uint32_t BlockGeneration(const std::vector<std::uint32_t>& changes, std::uint32_t version,
                              std::uint32_t block) {
  std::uint32_t generation = 0;
  for (std::uint32_t change : changes)
    if (change <= version && (block == 0 || block % 4 == change % 4))
      generation = std::max(generation, change);
  return generation;
}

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

Bytes FileContent(const std::string& folder, const std::string& name, std::uint32_t size,
                  const std::vector<std::uint32_t>& changes, std::uint32_t version) {
  std::uint32_t count = 0;
  for (std::uint32_t change : changes) count += change <= version;
  const std::size_t length = size + kChangeGrowth * count;
  Bytes out;
  out.reserve(length);
  for (std::uint32_t block = 0; out.size() < length; ++block) {
    std::string seed = folder + name + "|" +
                       std::to_string(BlockGeneration(changes, version, block)) + "|" +
                       std::to_string(block);
    Bytes part = TextStream(seed, std::min<std::size_t>(kBlockSize, length - out.size()));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes ProgramPackageContent(const ProductDefinition& d, std::uint32_t package,
                            std::uint32_t version) {
  Bytes out;
  for (std::uint32_t index : d.packages[package].files) {
    const FileRow& file = d.files[index];
    Bytes content = FileContent(file.folder, file.name, file.size, file.changes, version);
    out.insert(out.end(), content.begin(), content.end());
  }
  return out;
}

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
  for (std::uint32_t r = 2; r <= version; ++r) releases.push_back(r);
  Bytes out;
  AppendText(&out, "VRDB" + Hex(v.vps) + "\r\n");
  for (std::uint32_t section = 0; section < 8; ++section) {
    const std::uint32_t generation = BlockGeneration(releases, version, section);
    AppendText(&out, "section " + std::to_string(section) + " generation " +
                         std::to_string(generation) + "\r\n");
    Bytes body = TextStream("vps|" + std::to_string(section) + "|" + std::to_string(generation),
                            6000 + 700 * generation + 300 * section);
    Bytes packed = Compress9(body);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  AppendText(&out, "end of database\r\n");
  return out;
}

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

Bytes AddFileContent(const ProductDefinition& d, std::size_t index, std::uint32_t version) {
  const AddFileRow& file = d.addFiles[index];
  return FileContent("addfiles|" + file.folder + "\\", file.name, file.size, file.changes, version);
}

}  // namespace vpumake
