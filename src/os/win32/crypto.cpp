/*
 * Encrypts and decrypts byte strings with the Windows data protection API, both directions sharing
 * one helper that copies the result out and wipes the system's buffer.
 */
#include "os/crypto.h"

#include "os/win32/support.h"

#include <wincrypt.h>

namespace os {
namespace {

// The machine scope lets other accounts on the same computer decrypt the blob. Without UI, a call
// that would need a prompt fails instead.
constexpr DWORD kFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;

Error Transform(bool protect, std::string_view input, std::string* output) {
  DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
  DATA_BLOB out{};
  BOOL ok = protect ? ::CryptProtectData(&in, L"", nullptr, nullptr, nullptr, kFlags, &out)
                    : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &out);
  if (!ok) return ::GetLastError();
  output->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return kOk;
}

}  // namespace

Error ProtectData(std::string_view plain, std::string* blob) { return Transform(true, plain, blob); }
Error UnprotectData(std::string_view blob, std::string* plain) { return Transform(false, blob, plain); }

}  // namespace os
