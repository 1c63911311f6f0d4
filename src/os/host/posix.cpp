/*
 * Turns POSIX calls into the forms the rest of the program uses: errno values become Windows error
 * codes, names move between ANSI text and UTF-8, and whole files are read or written in one call.
 * The file helpers retry interrupted calls and report only success or failure. Nothing here keeps
 * state between calls.
 */
#include "os/host/posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/text.h"

namespace os::host {

// Several errno values share one Windows code, so the mapping cannot be reversed. An unlisted
// value becomes kErrorInvalidFunction, so an unknown failure does not read as success.
Error ErrorFromErrno(int error) {
  switch (error) {
    case 0: return kOk;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC: return kErrorDiskFull;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case EINVAL: return kErrorInvalidParameter;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EPIPE: return kErrorBrokenPipe;
    case EXDEV:
      return kErrorNotSameDevice;
    default: return kErrorInvalidFunction;
  }
}

namespace {

// Text of the first 128 characters is the same in both.
bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  std::string out;
  for (char16_t c : ToUtf16(ansi)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // For example U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::u16string wide;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as a
    // stray 0x80.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A bad lead byte or a sequence cut off by the end costs one '?', and decoding resumes at the
    // very next byte.
    if (length == 0 || i + length > utf8.size()) {
      wide += u'?';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: for length 2 it is 0x1F, so 0xC3 leaves 3.
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    wide += code > 0xFFFF ? u'?' : static_cast<char16_t>(code);
    i += length;
  }
  return FromUtf16(wide);
}

bool ReadHostFile(const std::string& path, std::string* content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A failed open leaves the caller's string untouched; a later read error leaves the part read so
  // far.
  content->clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    content->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

bool WriteHostFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  // A write may take fewer bytes than offered, so the loop continues from what was accepted.
  while (done < content.size()) {
    ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a write error only at close, so its result counts.
  return ::close(fd) == 0;
}

bool MakeHostDirectories(const std::string& path) {
  std::string current;
  std::size_t pos = 0;
  // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b"; <= lets the loop reach the end of
  // the path.
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    current = path.substr(0, next);
    // Failure is ignored because the folder usually exists already; the stat below decides.
    if (!current.empty()) ::mkdir(current.c_str(), 0755);
    pos = next + 1;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace os::host
