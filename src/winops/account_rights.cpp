#include "winops/account_rights.h"

#include <vector>

#include "log/setup_log.h"
#include "os/security.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/registry_ops.h"
#include "winops/security_ops.h"

namespace {

constexpr const char* kRecordValue = "GrantedAccountRights";

struct Grant {
  std::string service, account, right;
};

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

std::u16string Wide(std::string_view text) {
  std::u16string out;
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// "service|account|right" records, one a line.
std::vector<Grant> ReadGrants() {
  std::string text;
  (void)GetRegString(os::RegRoot::kLocalMachine, TheSettings().m_strProductKey, kRecordValue, &text,
                     32768, false);
  std::vector<Grant> grants;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    std::size_t a = line.find('|'), b = line.rfind('|');
    if (a != std::string::npos && b > a)
      grants.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    at = end + 1;
  }
  return grants;
}

void WriteGrants(const std::vector<Grant>& grants) {
  const std::string& key = TheSettings().m_strProductKey;
  if (grants.empty()) {
    (void)DeleteRegValue(os::RegRoot::kLocalMachine, key, kRecordValue);
    return;
  }
  std::string text;
  for (const Grant& g : grants) text += g.service + "|" + g.account + "|" + g.right + "\n";
  (void)SetRegString(os::RegRoot::kLocalMachine, key, kRecordValue, text, false);
}

}  // namespace

os::Error GrantAccountRight(std::string_view account, std::u16string_view right,
                            bool* newlyGranted) {
  if (newlyGranted) *newlyGranted = false;
  if (!TheSettings().OsIs(OS_NT)) return 0;
  bool held = false;
  os::Sid sid;
  os::LsaPolicy policy;
  std::vector<std::u16string> rights;
  if (GetAccountSid(account, &sid) && policy.Open(os::kPolicyLookupNames) == os::kOk &&
      policy.EnumerateAccountRights(sid, &rights) == os::kOk)
    for (const std::u16string& have : rights) held = held || have == right;
  os::Error error = SetAccountRight(account, right, true);
  if (newlyGranted) *newlyGranted = error == 0 && !held;
  return error;
}

std::string QualifiedAccount(const std::string& account) {
  if (account.empty() || account.find('\\') != std::string::npos) return account;
  return os::ComputerName() + "\\" + account;
}

os::Error GrantAndRecordAccountRight(std::string_view service, std::string_view account,
                                     std::u16string_view right) {
  bool newly = false;
  if (os::Error error = GrantAccountRight(account, right, &newly)) return error;
  if (!newly) return 0;
  std::vector<Grant> grants = ReadGrants();
  grants.push_back({std::string(service), std::string(account), Narrow(right)});
  WriteGrants(grants);
  return 0;
}

void ForgetAccountRightsOf(std::string_view service, std::string_view keepAccount) {
  std::vector<Grant> grants = ReadGrants(), kept;
  bool changed = false;
  for (const Grant& g : grants) {
    if (!os::EqualsNoCase(g.service, service) ||
        (!keepAccount.empty() && os::EqualsNoCase(g.account, keepAccount))) {
      kept.push_back(g);
      continue;
    }
    os::Error error = SetAccountRight(g.account, Wide(g.right), false);
    LogMessage(kLogVrb, kLogSystem,
               "Right %s of '%s' for service '%s' taken back, error code: 0x%08X", g.right.c_str(),
               g.account.c_str(), g.service.c_str(), error);
    changed = true;
  }
  if (changed) WriteGrants(kept);
}
