#include "os/security.h"

#include <vector>

#include "os/win32/support.h"

namespace os {

using win32::Z;

namespace {
HANDLE AsHandle(TokenHandleTraits::Value value) { return reinterpret_cast<HANDLE>(value); }
}  // namespace

void TokenHandleTraits::Close(Value value) { ::CloseHandle(AsHandle(value)); }

Error AccessToken::OpenProcessToken(AccessToken* out) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<TokenHandleTraits::Value>(token));
  return kOk;
}

Error AccessToken::SetPrivilege(std::string_view name, bool enable) const {
  LUID luid;
  if (!::LookupPrivilegeValueA(nullptr, Z(name).c_str(), &luid)) return ::GetLastError();
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  ::SetLastError(ERROR_SUCCESS);
  if (!::AdjustTokenPrivileges(AsHandle(m_handle.Get()), FALSE, &privileges, sizeof privileges,
                               nullptr, nullptr))
    return ::GetLastError();
  // Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold it.
  return ::GetLastError();
}

Error AccessToken::IsPrivilegeEnabled(std::string_view name, bool* enabled) const {
  LUID luid;
  if (!::LookupPrivilegeValueA(nullptr, Z(name).c_str(), &luid)) return ::GetLastError();
  DWORD size = 0;
  ::GetTokenInformation(AsHandle(m_handle.Get()), TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : sizeof(TOKEN_PRIVILEGES));
  if (!::GetTokenInformation(AsHandle(m_handle.Get()), TokenPrivileges, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size))
    return ::GetLastError();
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  *enabled = false;
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
    if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart)
      *enabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return kOk;
}

bool IsUserAdministrator() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ::GetVersionExA(&info);
#pragma GCC diagnostic pop
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return true;
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
    return false;
  // CheckTokenMembership exists from 2000 on; NT 4 counts as administrator
  // when the check cannot be made.
  using Check = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  BOOL member = TRUE;
  if (auto check = win32::Lookup<Check>("advapi32.dll", "CheckTokenMembership"))
    if (!check(nullptr, administrators, &member)) member = FALSE;
  ::FreeSid(administrators);
  return member != FALSE;
}

}  // namespace os
