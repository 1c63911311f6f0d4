/*
 * Reads and writes whole files through C stdio and converts bytes to and from hex text. The file
 * functions turn errno into a system error code and return 0 for success.
 */
#include "bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "pkg/errors.h"

namespace vpumake {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::uint32_t ReadFile(const std::string& path, Bytes* content) {
  content->clear();
  // Cleared so that a stale value from an earlier call is not reported. When stdio fails without
  // setting errno, a general code stands in.
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return pkg::MapErrno(errno);
  std::uint8_t buffer[1 << 16];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content->insert(content->end(), buffer, buffer + got);
    // A short count means end of file or an error, and ferror below tells which. A file of exactly
    // 65536 bytes takes a second read, which returns 0.
    if (got < sizeof buffer) break;
  }
  return std::ferror(file.get()) ? pkg::MapErrno(errno ? errno : EIO) : 0;
}

std::uint32_t WriteFile(const std::string& path, const Bytes& content) {
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return pkg::MapErrno(errno);
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file.get()) != content.size())
    return pkg::MapErrno(errno ? errno : ENOSPC);
  // Buffered data may fail to reach the disk only at the close, so its result counts. release()
  // keeps the deleter from closing the file twice.
  if (std::fclose(file.release()) != 0) return pkg::MapErrno(errno ? errno : ENOSPC);
  return 0;
}

std::string HexString(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

// Takes both cases but no separators: "3f" gives 3 * 16 + 15 = 63. On a bad digit, out keeps the
// bytes before it.
bool ParseHex(const std::string& text, Bytes* out) {
  out->clear();
  if (text.size() % 2) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace vpumake
