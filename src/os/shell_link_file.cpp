#include "os/shell_link_file.h"

#include "os/text.h"

namespace os {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046}
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Link flags.
constexpr std::uint32_t kHasIdList = 0x01;
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasName = 0x04;
constexpr std::uint32_t kHasRelativePath = 0x08;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kHasExpString = 0x200;

// Link-info flags.
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr std::uint32_t kCommonNetworkRelativeLink = 0x02;

constexpr std::uint32_t kEnvironmentBlock = 0xA0000001;

void Put16(std::string* out, std::uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string* out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Set32(std::string* out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Every read checks that it stays inside the bytes.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
  bool Fits(std::size_t at, std::size_t size) const {
    return at <= m_bytes.size() && size <= m_bytes.size() - at;
  }
  bool U16(std::size_t at, std::uint32_t* value) const {
    if (!Fits(at, 2)) return false;
    *value = Byte(at) | (Byte(at + 1) << 8);
    return true;
  }
  bool U32(std::size_t at, std::uint32_t* value) const {
    std::uint32_t low = 0, high = 0;
    if (!U16(at, &low) || !U16(at + 2, &high)) return false;
    *value = low | (high << 16);
    return true;
  }
  // A zero-terminated ANSI string that starts at `at` and ends before `end`.
  bool AnsiZ(std::size_t at, std::size_t end, std::string* text) const {
    if (end > m_bytes.size()) end = m_bytes.size();
    for (std::size_t i = at; i < end; ++i) {
      if (m_bytes[i] == '\0') {
        text->assign(m_bytes.substr(at, i - at));
        return true;
      }
    }
    return false;
  }
  bool Utf16(std::size_t at, std::size_t count, std::u16string* text) const {
    if (!Fits(at, 2 * count)) return false;
    text->clear();
    for (std::size_t i = 0; i < count; ++i)
      text->push_back(static_cast<char16_t>(Byte(at + 2 * i) | (Byte(at + 2 * i + 1) << 8)));
    return true;
  }
  std::string_view Bytes(std::size_t at, std::size_t size) const {
    return m_bytes.substr(at, size);
  }

 private:
  std::uint32_t Byte(std::size_t at) const { return static_cast<unsigned char>(m_bytes[at]); }
  std::string_view m_bytes;
};

// The network share and the rest of a UNC path ("\\server\share", "dir\file").
bool SplitShare(const std::string& path, std::string* share, std::string* rest) {
  if (path.rfind("\\\\", 0) != 0) return false;
  std::size_t server = path.find('\\', 2);
  if (server == std::string::npos) return false;
  std::size_t end = path.find('\\', server + 1);
  *share = path.substr(0, end);
  *rest = end == std::string::npos ? std::string() : path.substr(end + 1);
  return true;
}

std::string LinkInfo(const std::string& path, std::uint32_t driveType) {
  std::string info(0x1C, '\0');
  std::string share, rest;
  if (SplitShare(path, &share, &rest)) {
    Set32(&info, 8, kCommonNetworkRelativeLink);
    Set32(&info, 20, 0x1C);  // the network link
    std::string network;
    Put32(&network, 0);
    Put32(&network, 0);     // flags: neither device nor provider
    Put32(&network, 0x14);  // the share's name follows the fields
    Put32(&network, 0);
    Put32(&network, 0);
    network += share;
    network.push_back('\0');
    Set32(&network, 0, static_cast<std::uint32_t>(network.size()));
    info += network;
    Set32(&info, 24, static_cast<std::uint32_t>(info.size()));
    info += rest;
    info.push_back('\0');
  } else {
    Set32(&info, 8, kVolumeIdAndLocalBasePath);
    Set32(&info, 12, 0x1C);
    std::string volume;
    Put32(&volume, 0x11);
    Put32(&volume, driveType);
    Put32(&volume, 0);     // serial number
    Put32(&volume, 0x10);  // an empty label right after the fields
    volume.push_back('\0');
    info += volume;
    Set32(&info, 16, static_cast<std::uint32_t>(info.size()));
    info += path;
    info.push_back('\0');
    Set32(&info, 24, static_cast<std::uint32_t>(info.size()));
    info.push_back('\0');  // no common path suffix
  }
  Set32(&info, 0, static_cast<std::uint32_t>(info.size()));
  Set32(&info, 4, 0x1C);
  return info;
}

void PutString(std::string* out, const std::string& text) {
  std::u16string wide = ToUtf16(text);
  Put16(out, static_cast<std::uint32_t>(wide.size()));
  for (char16_t c : wide) Put16(out, c);
}

bool ReadLinkInfo(const Reader& reader, std::size_t at, std::string* path) {
  std::uint32_t size = 0, headerSize = 0, flags = 0, localOffset = 0, networkOffset = 0,
                suffixOffset = 0;
  if (!reader.U32(at, &size) || size < 0x1C || !reader.Fits(at, size) ||
      !reader.U32(at + 4, &headerSize) || !reader.U32(at + 8, &flags) ||
      !reader.U32(at + 16, &localOffset) || !reader.U32(at + 20, &networkOffset) ||
      !reader.U32(at + 24, &suffixOffset))
    return false;
  const std::size_t end = at + size;
  std::string suffix;
  if (suffixOffset && !reader.AnsiZ(at + suffixOffset, end, &suffix)) return false;
  if (flags & kVolumeIdAndLocalBasePath) {
    std::string base;
    if (!reader.AnsiZ(at + localOffset, end, &base)) return false;
    *path = base + suffix;
    return true;
  }
  if (flags & kCommonNetworkRelativeLink) {
    std::uint32_t nameOffset = 0;
    std::string share;
    if (!reader.U32(at + networkOffset + 8, &nameOffset) ||
        !reader.AnsiZ(at + networkOffset + nameOffset, end, &share))
      return false;
    *path = suffix.empty() ? share : share + "\\" + suffix;
    return true;
  }
  return true;
}

}  // namespace

std::string FormatShellLink(const ShellLink& link, std::uint32_t driveType) {
  std::uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.workingDirectory.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconPath.empty()) flags |= kHasIconLocation;
  std::string out(kHeaderSize, '\0');
  Set32(&out, 0, kHeaderSize);
  for (int i = 0; i < 16; ++i) out[4 + i] = static_cast<char>(kLinkClsid[i]);
  Set32(&out, 0x14, flags);
  Set32(&out, 0x38, static_cast<std::uint32_t>(link.iconIndex));
  Set32(&out, 0x3C, 1);  // shown normally
  out += LinkInfo(link.path, driveType);
  if (flags & kHasName) PutString(&out, link.description);
  if (flags & kHasWorkingDir) PutString(&out, link.workingDirectory);
  if (flags & kHasArguments) PutString(&out, link.arguments);
  if (flags & kHasIconLocation) PutString(&out, link.iconPath);
  Put32(&out, 0);  // no extra data
  return out;
}

bool ParseShellLink(std::string_view bytes, ShellLink* link) {
  Reader reader(bytes);
  std::uint32_t headerSize = 0, flags = 0, iconIndex = 0;
  if (!reader.U32(0, &headerSize) || headerSize != kHeaderSize || !reader.Fits(0, kHeaderSize) ||
      reader.Bytes(4, 16) != std::string_view(reinterpret_cast<const char*>(kLinkClsid), 16) ||
      !reader.U32(0x14, &flags) || !reader.U32(0x38, &iconIndex))
    return false;
  *link = ShellLink();
  link->iconIndex = static_cast<int>(iconIndex);
  std::size_t at = kHeaderSize;
  if (flags & kHasIdList) {
    std::uint32_t size = 0;
    if (!reader.U16(at, &size)) return false;
    at += 2 + size;
  }
  if (flags & kHasLinkInfo) {
    std::uint32_t size = 0;
    if (!reader.U32(at, &size) || !ReadLinkInfo(reader, at, &link->path)) return false;
    at += size;
  }
  std::string relative;
  std::string* strings[] = {&link->description, &relative, &link->workingDirectory,
                            &link->arguments, &link->iconPath};
  const std::uint32_t present[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments,
                                   kHasIconLocation};
  for (int i = 0; i < 5; ++i) {
    if (!(flags & present[i])) continue;
    std::uint32_t count = 0;
    if (!reader.U16(at, &count)) return false;
    at += 2;
    if (flags & kIsUnicode) {
      std::u16string wide;
      if (!reader.Utf16(at, count, &wide)) return false;
      at += 2 * count;
      // Some writers count the terminating zero.
      while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
      *strings[i] = FromUtf16(wide);
    } else {
      if (!reader.Fits(at, count)) return false;
      std::string text(reader.Bytes(at, count));
      at += count;
      while (!text.empty() && text.back() == '\0') text.pop_back();
      *strings[i] = text;
    }
  }
  // The extra data blocks: the target written with environment variables
  // stands in for a missing link-info block.
  for (;;) {
    std::uint32_t size = 0, signature = 0;
    if (!reader.U32(at, &size) || size < 4) break;
    if (!reader.Fits(at, size) || !reader.U32(at + 4, &signature)) return false;
    if (signature == kEnvironmentBlock && link->path.empty() && (flags & kHasExpString)) {
      std::string target;
      if (reader.AnsiZ(at + 8, at + size, &target)) link->path = target;
    }
    at += size;
  }
  if (link->path.empty()) link->path = relative;
  return true;
}

}  // namespace os
