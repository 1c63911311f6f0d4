#include "os/host/pe_resources.h"

#include <vector>

#include "os/file.h"

namespace os::host {
namespace {

constexpr std::uint64_t kMaxImage = 64u << 20;  // larger files are no program of ours

std::uint32_t Le16(const std::string& data, std::size_t at) {
  return static_cast<unsigned char>(data[at]) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8);
}
std::uint32_t Le32(const std::string& data, std::size_t at) {
  return Le16(data, at) | (Le16(data, at + 2) << 16);
}

struct Section {
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// The bounds-checked walk of one PE image.
class Image {
 public:
  explicit Image(std::string data) : m_data(std::move(data)) {}

  Error Find(std::uint32_t type, std::uint32_t name, std::uint32_t language, std::string* block) {
    if (!Fits(0, 0x40) || m_data[0] != 'M' || m_data[1] != 'Z') return kErrorBadExeFormat;
    std::size_t pe = Le32(m_data, 0x3C);
    if (!Fits(pe, 24) || m_data.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
      return kErrorBadExeFormat;
    std::size_t sections = Le16(m_data, pe + 6);
    std::size_t optionalSize = Le16(m_data, pe + 20);
    std::size_t optional = pe + 24;
    if (!Fits(optional, optionalSize) || optionalSize < 2) return kErrorBadExeFormat;
    std::uint32_t magic = Le16(m_data, optional);
    std::size_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    if (!directories || optionalSize < directories) return kErrorBadExeFormat;
    std::size_t count = Le32(m_data, optional + directories - 4);
    if (count < 3 || optionalSize < directories + 3 * 8) return kErrorResourceTypeNotFound;
    std::uint32_t resourceRva = Le32(m_data, optional + directories + 2 * 8);
    std::size_t table = optional + optionalSize;
    for (std::size_t i = 0; i < sections; ++i) {
      std::size_t at = table + 40 * i;
      if (!Fits(at, 40)) return kErrorBadExeFormat;
      m_sections.push_back({Le32(m_data, at + 12), Le32(m_data, at + 8), Le32(m_data, at + 16),
                            Le32(m_data, at + 20)});
    }
    std::size_t root = 0;
    if (!resourceRva || !Offset(resourceRva, &root)) return kErrorResourceTypeNotFound;
    // Type, then name, then language: three levels of directories.
    std::size_t entry = 0;
    if (!FindEntry(root, type, &entry)) return kErrorResourceTypeNotFound;
    for (std::uint32_t id : {name, language}) {
      std::uint32_t target = Le32(m_data, entry + 4);
      if (!(target & 0x80000000u)) return kErrorResourceDataNotFound;
      if (!FindEntry(root + (target & 0x7FFFFFFFu), id, &entry)) return kErrorResourceDataNotFound;
    }
    std::uint32_t target = Le32(m_data, entry + 4);
    std::size_t dataEntry = root + target;
    if ((target & 0x80000000u) || !Fits(dataEntry, 16)) return kErrorResourceDataNotFound;
    std::size_t offset = 0;
    std::uint32_t size = Le32(m_data, dataEntry + 4);
    if (!Offset(Le32(m_data, dataEntry), &offset) || !Fits(offset, size))
      return kErrorResourceDataNotFound;
    block->assign(m_data, offset, size);
    return kOk;
  }

 private:
  bool Fits(std::size_t at, std::size_t size) const {
    return at <= m_data.size() && size <= m_data.size() - at;
  }

  bool Offset(std::uint32_t rva, std::size_t* offset) const {
    for (const Section& section : m_sections) {
      std::uint32_t span =
          section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
      if (rva >= section.virtualAddress && rva - section.virtualAddress < span) {
        std::uint32_t into = rva - section.virtualAddress;
        if (into >= section.rawSize) return false;
        *offset = std::size_t{section.rawOffset} + into;
        return true;
      }
    }
    return false;
  }

  // An entry of the directory at `directory` with that numeric id (kResourceAny:
  // the first one).
  bool FindEntry(std::size_t directory, std::uint32_t id, std::size_t* entry) const {
    if (!Fits(directory, 16)) return false;
    std::size_t entries = Le16(m_data, directory + 12) + Le16(m_data, directory + 14);
    for (std::size_t i = 0; i < entries; ++i) {
      std::size_t at = directory + 16 + 8 * i;
      if (!Fits(at, 8)) return false;
      std::uint32_t name = Le32(m_data, at);
      if (id == kResourceAny || (!(name & 0x80000000u) && name == id)) {
        *entry = at;
        return true;
      }
    }
    return false;
  }

  std::string m_data;
  std::vector<Section> m_sections;
};

}  // namespace

Error ReadImageResource(std::string_view path, std::uint32_t type, std::uint32_t name,
                        std::uint32_t language, std::string* data) {
  std::uint64_t size = 0;
  if (Error error = GetFileSize(path, &size)) return error;
  if (size > kMaxImage) return kErrorBadExeFormat;
  std::string image;
  Error error = kOk;
  if (!ReadWholeFile(path, &image, &error)) return error;
  return Image(std::move(image)).Find(type, name, language, data);
}

}  // namespace os::host
