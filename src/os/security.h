// The process token and its privileges. On the host machine the token is
// emulated: every privilege can be enabled unless machine.ini says the user
// is not an administrator, and the enabled set is what the platform layer's
// own checks (hives, restart) look at.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

struct TokenHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// The token of the running process, opened for adjusting and querying
// privileges (OpenProcessToken with TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY).
class AccessToken {
 public:
  AccessToken() = default;
  static Error OpenProcessToken(AccessToken* out);

  bool IsOpen() const { return m_handle.IsValid(); }
  // LookupPrivilegeValueA and AdjustTokenPrivileges for one privilege:
  // kErrorNoSuchPrivilege for an unknown name, kErrorNotAllAssigned when the
  // token does not hold the privilege (AdjustTokenPrivileges succeeds then,
  // but changes nothing).
  Error SetPrivilege(std::string_view name, bool enable) const;
  // Whether the privilege is enabled in the token now.
  Error IsPrivilegeEnabled(std::string_view name, bool* enabled) const;
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<TokenHandleTraits> m_handle;
};

// Whether the user of this process is a member of the Administrators group
// (on the 9x line, always).
bool IsUserAdministrator();

}  // namespace os
