#include "os/logon.h"

#include "os/win32/support.h"

namespace os {
namespace {

// The 9x line's security library has no logon functions: they are looked up
// when a logon is asked for, not linked.
using LogonUserFunction = BOOL(WINAPI*)(LPCSTR, LPCSTR, LPCSTR, DWORD, DWORD, PHANDLE);
using ImpersonateFunction = BOOL(WINAPI*)(HANDLE);
using RevertFunction = BOOL(WINAPI*)();

}  // namespace

void LogonTokenTraits::Close(Value value) { ::CloseHandle(reinterpret_cast<HANDLE>(value)); }

Error LogonToken::LogonNetwork(std::string_view domain, std::string_view user,
                               std::string_view password, LogonToken* out) {
  *out = LogonToken();
  auto logon = win32::Lookup<LogonUserFunction>("advapi32.dll", "LogonUserA");
  if (!logon) return kErrorProcNotFound;
  HANDLE token = nullptr;
  if (!logon(win32::Z(user).c_str(), win32::Z(domain).c_str(), win32::Z(password).c_str(),
             LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token))
    return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<LogonTokenTraits::Value>(token));
  return kOk;
}

Error Impersonation::Begin(const LogonToken& token) {
  End();
  auto impersonate = win32::Lookup<ImpersonateFunction>("advapi32.dll", "ImpersonateLoggedOnUser");
  if (!impersonate) return kErrorProcNotFound;
  if (!impersonate(reinterpret_cast<HANDLE>(token.m_handle.Get()))) return ::GetLastError();
  m_bActive = true;
  return kOk;
}

void Impersonation::End() {
  if (!m_bActive) return;
  m_bActive = false;
  Error saved = ::GetLastError();
  if (auto revert = win32::Lookup<RevertFunction>("advapi32.dll", "RevertToSelf")) revert();
  ::SetLastError(saved);
}

Error ReadDomainLogons(std::vector<RecordedLogon>* logons) {
  logons->clear();
  return kErrorNotSupported;
}

}  // namespace os
