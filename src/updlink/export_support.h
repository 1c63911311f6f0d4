// What the exports share: no exception leaves an export, caller buffers are
// never written past their size, exchange files are made fresh and removed.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "updlink/results.h"

namespace updlink {

// Runs an export's body; an exception (only a failed allocation can come)
// becomes kOutOfMemory.
template <typename Body>
Result Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return kOutOfMemory;
  }
}

// The buffers of the proxy values hold at least this many characters, the
// terminator included.
inline constexpr std::size_t kProxyTextSize = 256;

// Copies a text into a caller's buffer of `size` bytes: at most size - 1
// characters and a terminator. False when the text did not fit (it is cut).
bool CopyOut(std::string_view text, char* buffer, std::size_t size);

// The program folder of the OEM name, and setup.ini in its setup folder.
bool FindSetupIni(const char* oem, std::string* ini);

// The proxy values of section "Common" of setup.ini or of the proxy exchange
// file, in the forms setup reads and writes: the password in its storage
// form (a missing password deletes the key).
struct ProxyValues {
  std::int32_t accessType = -1;
  std::string host;
  std::uint32_t port = 0;
  std::string user;
  std::optional<std::string> password;
  std::optional<bool> ntlm;  // written only by the exports that take it
};
void WriteProxyValues(const std::string& file, const ProxyValues& values);
ProxyValues ReadProxyValues(const std::string& file);
// Hands the values out to a caller's buffers of kProxyTextSize (null
// pointers are skipped).
void CopyProxyValues(const ProxyValues& values, std::int32_t* accessType, char* host,
                     std::uint32_t* port, char* user, char* password, std::uint32_t* ntlm);

// A file in the user's temporary folder that only this call made: a unique
// name created exclusively, so nothing already there is written through; it
// is removed when the object goes.
class ExchangeFile {
 public:
  ExchangeFile() = default;
  ~ExchangeFile();
  ExchangeFile(const ExchangeFile&) = delete;
  ExchangeFile& operator=(const ExchangeFile&) = delete;
  // `stem` begins the name, e.g. "mrkpxycf" for "mrkpxycf-1a2b-3c.ini".
  bool Create(std::string_view stem);
  const std::string& Path() const { return m_strPath; }

 private:
  std::string m_strPath;
};

}  // namespace updlink
