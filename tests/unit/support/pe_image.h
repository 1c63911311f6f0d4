// Small but complete PE images built in memory: one with a version resource,
// what windres and the linker make of a program's VERSIONINFO, and one with
// a string table, so that the version functions and the strings of a module
// loaded as data can be tried on both platforms with known contents.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vtest {

struct PeVersion {
  std::uint16_t file[4] = {1, 2, 3, 4};
  std::uint16_t product[4] = {5, 6, 7, 8};
  bool withVersion = true;  // false: the image has no resources at all
};

// A 32-bit DLL image whose one section holds the resource directory `rsrc`
// (laid out for the section's address 0x1000); no section without one.
inline std::string ImageWithResources(std::string rsrc) {
  std::string image(0x200, '\0');
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    if (image.size() < at + 2) image.resize(at + 2, '\0');
    image[at] = static_cast<char>(v);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  std::size_t raw = (rsrc.size() + 0x1FF) & ~std::size_t{0x1FF};
  // DOS header, PE signature, file header, optional header, one section.
  image[0] = 'M';
  image[1] = 'Z';
  put32(0x3C, 0x40);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44, optional = coff + 20;
  put16(coff, 0x14C);
  put16(coff + 2, !rsrc.empty() ? 1 : 0);
  put16(coff + 16, 224);
  put16(coff + 18, 0x2102);  // executable image, 32-bit, DLL
  put16(optional, 0x10B);
  put32(optional + 8, static_cast<std::uint32_t>(raw));
  put32(optional + 20, 0x1000);
  put32(optional + 24, 0x1000);
  put32(optional + 28, 0x10000000);
  put32(optional + 32, 0x1000);
  put32(optional + 36, 0x200);
  put16(optional + 40, 4);
  put16(optional + 48, 4);
  put32(optional + 56, 0x1000 + static_cast<std::uint32_t>((raw + 0xFFF) & ~std::size_t{0xFFF}));
  put32(optional + 60, 0x200);
  put16(optional + 68, 2);
  put32(optional + 72, 0x100000);
  put32(optional + 76, 0x1000);
  put32(optional + 80, 0x100000);
  put32(optional + 84, 0x1000);
  put32(optional + 92, 16);
  if (!rsrc.empty()) {
    put32(optional + 96 + 2 * 8, 0x1000);
    put32(optional + 96 + 2 * 8 + 4, static_cast<std::uint32_t>(rsrc.size()));
    const std::size_t section = optional + 224;
    image.replace(section, 5, ".rsrc");
    put32(section + 8, static_cast<std::uint32_t>(rsrc.size()));
    put32(section + 12, 0x1000);
    put32(section + 16, static_cast<std::uint32_t>(raw));
    put32(section + 20, 0x200);
    put32(section + 36, 0x40000040);
  }
  image.resize(0x200);
  rsrc.resize(raw, '\0');
  return image + rsrc;
}

inline std::string BuildPeImage(const PeVersion& version = {}) {
  // The resource section: type 16 / name 1 / language 1033 / data entry / block.
  std::string rsrc;
  if (version.withVersion) {
    std::string block(92, '\0');
    auto b16 = [&](std::size_t at, std::uint32_t v) {
      block[at] = static_cast<char>(v);
      block[at + 1] = static_cast<char>(v >> 8);
    };
    auto b32 = [&](std::size_t at, std::uint32_t v) {
      b16(at, v & 0xFFFF);
      b16(at + 2, v >> 16);
    };
    b16(0, 92);
    b16(2, 52);
    const char* key = "VS_VERSION_INFO";
    for (std::size_t i = 0; key[i]; ++i) b16(6 + 2 * i, static_cast<unsigned char>(key[i]));
    std::size_t fixed = 40;
    b32(fixed, 0xFEEF04BD);
    b32(fixed + 4, 0x00010000);
    b32(fixed + 8, (std::uint32_t{version.file[0]} << 16) | version.file[1]);
    b32(fixed + 12, (std::uint32_t{version.file[2]} << 16) | version.file[3]);
    b32(fixed + 16, (std::uint32_t{version.product[0]} << 16) | version.product[1]);
    b32(fixed + 20, (std::uint32_t{version.product[2]} << 16) | version.product[3]);
    b32(fixed + 24, 0x3F);
    b32(fixed + 32, 0x00040004);  // VOS_NT_WINDOWS32
    b32(fixed + 36, 2);           // VFT_DLL
    rsrc.assign(0x60, '\0');
    auto r32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) rsrc[at + i] = static_cast<char>(v >> (8 * i));
    };
    // Three directories of one id entry each, 24 bytes apart.
    rsrc[14] = 1;
    r32(16, 16);
    r32(20, 0x80000000u | 0x18);
    rsrc[0x18 + 14] = 1;
    r32(0x18 + 16, 1);
    r32(0x18 + 20, 0x80000000u | 0x30);
    rsrc[0x30 + 14] = 1;
    r32(0x30 + 16, 1033);
    r32(0x30 + 20, 0x48);
    r32(0x48, 0x1000 + 0x60);  // the block's address in the image
    r32(0x4C, static_cast<std::uint32_t>(block.size()));
    rsrc += block;
  }
  return ImageWithResources(std::move(rsrc));
}

// An image with a string table in one language, as windres and the linker
// make it from a STRINGTABLE: blocks of sixteen strings (type 6, name the
// block number + 1), each string its length and its UTF-16 characters.
inline std::string BuildStringTableImage(const std::map<std::uint32_t, std::u16string>& strings,
                                         std::uint16_t language = 1033) {
  std::map<std::uint32_t, std::u16string> blocks;
  for (const auto& [id, text] : strings) blocks[id / 16 + 1];
  for (auto& [block, data] : blocks) {
    for (std::uint32_t index = 0; index < 16; ++index) {
      auto it = strings.find((block - 1) * 16 + index);
      const std::u16string text = it == strings.end() ? std::u16string() : it->second;
      data.push_back(static_cast<char16_t>(text.size()));
      data += text;
    }
  }
  std::string rsrc;
  auto r16 = [&](std::size_t at, std::uint32_t v) {
    if (rsrc.size() < at + 2) rsrc.resize(at + 2, '\0');
    rsrc[at] = static_cast<char>(v);
    rsrc[at + 1] = static_cast<char>(v >> 8);
  };
  auto r32 = [&](std::size_t at, std::uint32_t v) {
    r16(at, v & 0xFFFF);
    r16(at + 2, v >> 16);
  };
  // Type directory (one entry), name directory (one entry a block), then
  // for each block a language directory of one entry and a data entry.
  const std::size_t count = blocks.size();
  const std::size_t names = 0x18, languages = names + 16 + 8 * count;
  const std::size_t entries = languages + 24 * count, data = entries + 16 * count;
  r16(14, 1);
  r32(16, 6);
  r32(20, 0x80000000u | static_cast<std::uint32_t>(names));
  r16(names + 14, static_cast<std::uint32_t>(count));
  std::size_t i = 0, at = data;
  std::string payload;
  for (const auto& [block, text] : blocks) {
    r32(names + 16 + 8 * i, block);
    r32(names + 20 + 8 * i, 0x80000000u | static_cast<std::uint32_t>(languages + 24 * i));
    r16(languages + 24 * i + 14, 1);
    r32(languages + 24 * i + 16, language);
    r32(languages + 24 * i + 20, static_cast<std::uint32_t>(entries + 16 * i));
    r32(entries + 16 * i, static_cast<std::uint32_t>(0x1000 + at));
    r32(entries + 16 * i + 4, static_cast<std::uint32_t>(2 * text.size()));
    for (char16_t c : text) {
      payload.push_back(static_cast<char>(c & 0xFF));
      payload.push_back(static_cast<char>(c >> 8));
    }
    at += 2 * text.size();
    ++i;
  }
  rsrc.resize(data, '\0');
  return ImageWithResources(rsrc + payload);
}

}  // namespace vtest
