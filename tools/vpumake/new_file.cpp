#include "new_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include "os/file.h"
#include "os/security.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vpumake {
namespace {

namespace fs = std::filesystem;

}  // namespace

#ifdef _WIN32

namespace {

std::string Code(std::uint32_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", result);
  return text;
}

}  // namespace

bool WriteNewFile(const std::string& path, const Bytes& content, bool ownerOnly,
                  std::string* error) {
  os::Error result = os::kOk;
  // Nobody else can open the file while this handle is open; the access list
  // is in place before the handle closes.
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kCreateNew,
                                 os::kShareNone, &result);
  if (!file.IsOpen()) {
    *error = "cannot create " + path + ": " + Code(result) +
             (result == os::kErrorFileExists ? " (it exists)" : "");
    return false;
  }
  auto fail = [&](const std::string& what, os::Error code) {
    file.Close();
    (void)os::DeleteFile(path);
    *error = what + " " + path + ": " + Code(code);
    return false;
  };
  if (ownerOnly) {
    os::SecurityLibrary security;
    os::Sid owner;
    if ((result = security.Load(os::kSecNamedInfo)) != os::kOk ||
        (result = security.GetNamedOwner(path, os::SecurityObject::kFile, &owner)) != os::kOk)
      return fail("cannot read the owner of", result);
    os::Acl onlyOwner;
    onlyOwner.AddAce({os::kAccessAllowedAce, 0, os::kFileAllAccess, owner, {}});
    if ((result = security.SetNamedDacl(path, os::SecurityObject::kFile, onlyOwner,
                                        os::DaclInheritance::kProtected)) != os::kOk)
      return fail("cannot restrict the access to", result);
  }
  std::uint32_t done = 0;
  if (!content.empty()) {
    result = file.Write(content.data(), static_cast<std::uint32_t>(content.size()), &done);
    if (result == os::kOk && done != content.size()) result = os::kErrorDiskFull;
    if (result != os::kOk) return fail("cannot write", result);
  }
  file.Close();
  return true;
}

#else

bool WriteNewFile(const std::string& path, const Bytes& content, bool ownerOnly,
                  std::string* error) {
  // The mode is the file's from its creation on: a reader who opened it any
  // earlier could read what is written later.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  ownerOnly ? 0600 : 0644);
  if (fd < 0) {
    const int cause = errno;
    *error = "cannot create " + path + ": " + std::strerror(cause);
    return false;
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote <= 0) {
      const int cause = wrote < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(path.c_str());
      *error = "cannot write " + path + ": " + std::strerror(cause);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int cause = errno;
    ::unlink(path.c_str());
    *error = "cannot write " + path + ": " + std::strerror(cause);
    return false;
  }
  return true;
}

#endif

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found &&
         fs::symlink_status(path, ec).type() != fs::file_type::none;
}

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
  std::string left = fs::weakly_canonical(fs::absolute(a, ec), ec).lexically_normal().string();
  std::string right = fs::weakly_canonical(fs::absolute(b, ec), ec).lexically_normal().string();
#ifdef _WIN32
  for (std::string* text : {&left, &right})
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  return left == right;
}

}  // namespace vpumake
