/*
 * Moves texts and proxy settings between callers' buffers and profile files. WriteProxyValues and
 * ReadProxyValues use the same keys for setup.ini, which FindSetupIni locates, and for a temporary
 * ExchangeFile; CopyProxyValues then hands the result out through CopyOut. The password is encoded
 * on its way into the file and decoded on its way back, so ProxyValues holds it in plain form. An
 * ExchangeFile has to outlive the setup run that uses it, because its destructor deletes the file.
 */
#include "updlink/export_support.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/system.h"
#include "settings/base/password_form.h"
#include "updlink/program_folder.h"

namespace updlink {

bool CopyOut(std::string_view text, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return false;
  // One byte is kept for the terminator: with a size of 4, "abc" fits, while "abcd" is stored as
  // "abc" and gives false.
  std::size_t count = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return count == text.size();
}

bool FindSetupIni(const char* oem, std::string* ini) {
  std::string folder;
  return FindProgramFolder(OemName(oem), &folder) && SetupPath(folder, "setup.ini", ini);
}

void WriteProxyValues(const std::string& file, const ProxyValues& values) {
  os::WriteProfileString(file, "Common", "NetAcc", std::to_string(values.accessType));
  os::WriteProfileString(file, "Common", "NetIP", values.host);
  os::WriteProfileString(file, "Common", "NetPort", std::to_string(values.port));
  os::WriteProfileString(file, "Common", "NetUser", values.user);
  if (values.password)
    os::WriteProfileString(file, "Common", "NetPwd", EncodeStoredPassword(*values.password));
  else
    os::WriteProfileString(file, "Common", "NetPwd", std::nullopt);
  // Without a value the key is left alone, so a caller that knows nothing of NTLM does not change
  // the stored setting.
  if (values.ntlm) os::WriteProfileString(file, "Common", "UseNTLM", *values.ntlm ? "1" : "0");
}

ProxyValues ReadProxyValues(const std::string& file) {
  ProxyValues values;
  values.accessType = os::GetProfileInt(file, "Common", "NetAcc", -1);
  values.host = os::GetProfileString(file, "Common", "NetIP", "");
  values.port = static_cast<std::uint32_t>(os::GetProfileInt(file, "Common", "NetPort", 0));
  values.user = os::GetProfileString(file, "Common", "NetUser", "");
  values.password = DecodeStoredPassword(os::GetProfileString(file, "Common", "NetPwd", ""));
  values.ntlm = os::GetProfileInt(file, "Common", "UseNTLM", 0) != 0;
  return values;
}

void CopyProxyValues(const ProxyValues& values, std::int32_t* accessType, char* host,
                     std::uint32_t* port, char* user, char* password, std::uint32_t* ntlm) {
  if (accessType) *accessType = values.accessType;
  if (port) *port = values.port;
  if (host) CopyOut(values.host, host, kProxyTextSize);
  if (user) CopyOut(values.user, user, kProxyTextSize);
  if (password) CopyOut(values.password.value_or(""), password, kProxyTextSize);
  if (ntlm) *ntlm = values.ntlm.value_or(false) ? 1 : 0;
}

ExchangeFile::~ExchangeFile() {
  // The path is set only after a successful Create, so a file that belongs to someone else is
  // never deleted.
  if (!m_strPath.empty()) os::DeleteFile(m_strPath);
}

bool ExchangeFile::Create(std::string_view stem) {
  static std::atomic<std::uint32_t> counter{0};
  std::string folder = os::TempDirectory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    // The process id keeps processes apart, and the counter gives two calls within the same clock
    // tick different names.
    std::snprintf(name, sizeof name, "-%x-%x.ini", os::CurrentProcessId(),
                  os::TickCount() + counter++);
    std::string path = folder + std::string(stem) + name;
    os::Error error;
    os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kCreateNew,
                                   os::kShareNone, &error);
    if (file.IsOpen()) {
      m_strPath = path;
      return true;
    }
    // Only a name already taken is worth another try; another error, such as a folder that can't
    // be written, would most likely come back each time.
    if (error != os::kErrorFileExists && error != os::kErrorAlreadyExists) return false;
  }
  return false;
}

}  // namespace updlink
