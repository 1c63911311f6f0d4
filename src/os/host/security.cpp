// The emulated process token: the privileges of an administrator's token,
// all disabled at start; a user without administrator rights holds only the
// few privileges every user has.
#include "os/security.h"

#include <mutex>
#include <set>
#include <string>

#include "os/host/machine.h"
#include "os/host/privileges.h"
#include "os/text.h"

namespace os {
namespace {

constexpr const char* kPrivileges[] = {"SeAssignPrimaryTokenPrivilege",
                                       "SeAuditPrivilege",
                                       "SeBackupPrivilege",
                                       "SeChangeNotifyPrivilege",
                                       "SeCreateGlobalPrivilege",
                                       "SeCreatePagefilePrivilege",
                                       "SeCreatePermanentPrivilege",
                                       "SeCreateSymbolicLinkPrivilege",
                                       "SeCreateTokenPrivilege",
                                       "SeDebugPrivilege",
                                       "SeEnableDelegationPrivilege",
                                       "SeImpersonatePrivilege",
                                       "SeIncreaseBasePriorityPrivilege",
                                       "SeIncreaseQuotaPrivilege",
                                       "SeIncreaseWorkingSetPrivilege",
                                       "SeLoadDriverPrivilege",
                                       "SeLockMemoryPrivilege",
                                       "SeMachineAccountPrivilege",
                                       "SeManageVolumePrivilege",
                                       "SeProfileSingleProcessPrivilege",
                                       "SeRelabelPrivilege",
                                       "SeRemoteShutdownPrivilege",
                                       "SeRestorePrivilege",
                                       "SeSecurityPrivilege",
                                       "SeShutdownPrivilege",
                                       "SeSyncAgentPrivilege",
                                       "SeSystemEnvironmentPrivilege",
                                       "SeSystemProfilePrivilege",
                                       "SeSystemtimePrivilege",
                                       "SeTakeOwnershipPrivilege",
                                       "SeTcbPrivilege",
                                       "SeTimeZonePrivilege",
                                       "SeTrustedCredManAccessPrivilege",
                                       "SeUndockPrivilege",
                                       "SeUnsolicitedInputPrivilege"};

// What the token of a user without administrator rights holds.
constexpr const char* kUserPrivileges[] = {"SeChangeNotifyPrivilege", "SeShutdownPrivilege",
                                           "SeUndockPrivilege", "SeIncreaseWorkingSetPrivilege",
                                           "SeTimeZonePrivilege"};

const char* Known(std::string_view name) {
  for (const char* privilege : kPrivileges)
    if (EqualsNoCase(privilege, name)) return privilege;
  return nullptr;
}

bool Held(const char* privilege) {
  if (host::Machine::Get().Settings().administrator) return true;
  for (const char* user : kUserPrivileges)
    if (std::string_view(user) == privilege) return true;
  return false;
}

struct Token {
  std::mutex mutex;
  std::set<std::string> enabled{"SeChangeNotifyPrivilege"};
};
Token& ProcessToken() {
  static Token token;
  return token;
}

constexpr TokenHandleTraits::Value kTokenValue = 0x7E4;

}  // namespace

namespace host {
bool PrivilegeEnabled(std::string_view name) {
  const char* privilege = Known(name);
  if (!privilege) return false;
  Token& token = ProcessToken();
  std::lock_guard lock(token.mutex);
  return token.enabled.count(privilege) != 0;
}
}  // namespace host

void TokenHandleTraits::Close(Value) {}

Error AccessToken::OpenProcessToken(AccessToken* out) {
  out->m_handle.Reset(kTokenValue);
  return kOk;
}

Error AccessToken::SetPrivilege(std::string_view name, bool enable) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  const char* privilege = Known(name);
  if (!privilege) {
    SetLastError(kErrorNoSuchPrivilege);
    return kErrorNoSuchPrivilege;
  }
  if (!Held(privilege)) {
    SetLastError(kErrorNotAllAssigned);
    return kErrorNotAllAssigned;
  }
  Token& token = ProcessToken();
  std::lock_guard lock(token.mutex);
  if (enable)
    token.enabled.insert(privilege);
  else
    token.enabled.erase(privilege);
  return kOk;
}

Error AccessToken::IsPrivilegeEnabled(std::string_view name, bool* enabled) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  if (!Known(name)) return kErrorNoSuchPrivilege;
  *enabled = host::PrivilegeEnabled(name);
  return kOk;
}

bool IsUserAdministrator() {
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  return !settings.IsNt() || settings.administrator;
}

}  // namespace os
