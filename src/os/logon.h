// Logging on as another account and acting as it on the calling thread
// (LogonUserA, ImpersonateLoggedOnUser, RevertToSelf of the security library,
// looked up when first needed). On the emulated machine the accounts are the
// domain accounts of machine.ini, and every logon is recorded in the machine
// database, as a domain controller counts them (docs/host-emulation.md).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

inline constexpr Error kErrorLogonFailure = 1326;  // unknown user name or bad password
inline constexpr Error kErrorAccountLockedOut = 1909;

struct LogonTokenTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// The token of an account logged on for network access.
class LogonToken {
 public:
  LogonToken() = default;
  // LogonUserA with LOGON32_LOGON_NETWORK and the default provider.
  static Error LogonNetwork(std::string_view domain, std::string_view user,
                            std::string_view password, LogonToken* out);
  bool IsValid() const { return m_handle.IsValid(); }
  void Close() { m_handle.Reset(); }

 private:
  friend class Impersonation;
  ScopedHandle<LogonTokenTraits> m_handle;
};

// The calling thread acting as a logged-on account from Begin until the
// object ends (or End): the revert cannot be forgotten on any way out.
class Impersonation {
 public:
  Impersonation() = default;
  ~Impersonation() { End(); }
  Impersonation(const Impersonation&) = delete;
  Impersonation& operator=(const Impersonation&) = delete;

  Error Begin(const LogonToken& token);
  void End();
  bool Active() const { return m_bActive; }

 private:
  bool m_bActive = false;
};

// What the emulated machine's domain recorded: every logon, in order, with
// its result. kErrorNotSupported on Windows.
struct RecordedLogon {
  std::uint32_t processId = 0;
  std::string account;  // "DOMAIN\user" as given
  Error result = kOk;
};
Error ReadDomainLogons(std::vector<RecordedLogon>* logons);

}  // namespace os
