// Logons against the emulated network's domain (machine.ini [DomainAccounts]),
// which keeps every attempt in the machine database, as a domain controller
// counts bad passwords: [Domain] LockoutThreshold of them in a row lock the
// account out until a good logon, which is then refused as well (1909).
#include "os/logon.h"

#include <map>
#include <mutex>

#include "os/host/database.h"
#include "os/host/impersonation.h"
#include "os/host/machine.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

// The counter only goes up, so the number of a closed token is not handed out again and a stale
// handle finds no account. The mutex guards the map and the counter together.
struct Tokens {
  std::mutex mutex;
  std::map<std::intptr_t, host::ThreadAccount> accounts;
  std::intptr_t next = 1;
};

Tokens& TheTokens() {
  static Tokens tokens;
  return tokens;
}

// Held per thread and as a copy of the account, so closing the token does not end an impersonation
// that is already running.
thread_local host::ThreadAccount t_impersonated;
thread_local bool t_impersonating = false;

const host::MachineSettings::DomainAccount* FindAccount(std::string_view domain,
                                                        std::string_view user) {
  for (const auto& account : host::Machine::Get().Settings().domainAccounts)
    if (EqualsNoCase(account.domain, domain) && EqualsNoCase(account.user, user)) return &account;
  return nullptr;
}

// Bad passwords since the account's last good logon.
std::uint32_t BadPasswordsInARow(sqlite3* db, const std::string& folded) {
  // Rows are walked oldest first. Failure, failure, success, failure gives 1. A row with the
  // lockout error neither adds nor resets, so refused attempts leave the count where it was.
  host::Statement select(db, "SELECT result FROM domain_logons WHERE folded=? ORDER BY id");
  select.Bind(1, folded);
  std::uint32_t count = 0;
  while (select.Step()) {
    Error result = static_cast<Error>(select.Int(0));
    if (result == kOk) count = 0;
    if (result == kErrorLogonFailure) ++count;
  }
  return count;
}

}  // namespace

namespace host {

const ThreadAccount* ThreadImpersonation() { return t_impersonating ? &t_impersonated : nullptr; }

}  // namespace host

// Erasing a number that is not in the map does nothing.
void LogonTokenTraits::Close(Value value) {
  Tokens& tokens = TheTokens();
  std::lock_guard lock(tokens.mutex);
  tokens.accounts.erase(value);
}

Error LogonToken::LogonNetwork(std::string_view domain, std::string_view user,
                               std::string_view password, LogonToken* out) {
  *out = LogonToken();
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  if (!settings.IsNt()) return kErrorCallNotImplemented;
  if (!settings.HasFunction("LogonUserA")) return kErrorProcNotFound;
  // The account is stored as typed for ReadDomainLogons, while the folded form is the key for
  // counting, so spellings that differ in case share one count.
  const std::string given = std::string(domain) + "\\" + std::string(user);
  const std::string folded = host::FoldName(given);
  const auto* account = FindAccount(domain, user);
  Error result = kOk;
  // Two outcomes are kept apart: result is the verdict on the logon, recorded tells whether its
  // row was written. A refused logon still returns kOk from the lambda.
  Error recorded = host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    const std::uint32_t threshold = settings.lockoutThreshold;
    // The lockout is tested before the password. With a threshold of 3, the fourth attempt after
    // three failures is refused whatever its password. A threshold of 0 turns this off, and an
    // unknown account gets the plain logon failure.
    if (account && threshold != 0 && BadPasswordsInARow(db, folded) >= threshold)
      result = kErrorAccountLockedOut;
    else if (!account || account->password != password)
      result = kErrorLogonFailure;
    host::Statement insert(
        db, "INSERT INTO domain_logons(pid, account, folded, result) VALUES(?, ?, ?, ?)");
    insert.Bind(1, std::int64_t{CurrentProcessId()}).Bind(2, given).Bind(3, folded);
    insert.Bind(4, std::int64_t{result});
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
  // A row that could not be written outranks the verdict, so no token is given out for an
  // unrecorded logon.
  if (recorded != kOk) return recorded;
  if (result != kOk) return result;
  Tokens& tokens = TheTokens();
  std::lock_guard lock(tokens.mutex);
  std::intptr_t value = tokens.next++;
  tokens.accounts[value] = {account->domain, account->user};
  out->m_handle.Reset(value);
  return kOk;
}

Error Impersonation::Begin(const LogonToken& token) {
  // Ends this object's earlier impersonation first, so a failure below leaves it inactive.
  End();
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  if (!settings.IsNt()) return kErrorCallNotImplemented;
  Tokens& tokens = TheTokens();
  std::lock_guard lock(tokens.mutex);
  auto it = tokens.accounts.find(token.m_handle.Get());
  if (it == tokens.accounts.end()) return kErrorInvalidHandle;
  t_impersonated = it->second;
  t_impersonating = true;
  m_bActive = true;
  return kOk;
}

// Must run on the thread that called Begin, because the state it clears is thread-local. A second
// call returns early.
void Impersonation::End() {
  if (!m_bActive) return;
  m_bActive = false;
  t_impersonating = false;
  t_impersonated = {};
}

Error ReadDomainLogons(std::vector<RecordedLogon>* logons) {
  logons->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement select(db, "SELECT pid, account, result FROM domain_logons ORDER BY id");
    while (select.Step()) {
      RecordedLogon logon;
      logon.processId = static_cast<std::uint32_t>(select.Int(0));
      logon.account = select.Text(1);
      logon.result = static_cast<Error>(select.Int(2));
      logons->push_back(std::move(logon));
    }
    // Step() returning false may mean the end or an error, and Failed() tells which. After an
    // error the rows read so far stay in the list.
    return select.Failed() ? kErrorRegistryIo : kOk;
  });
}

}  // namespace os
