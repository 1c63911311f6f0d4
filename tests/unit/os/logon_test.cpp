// Logons and impersonation. On the host the emulated domain knows the
// accounts of machine.ini and counts bad passwords; Wine's LogonUserA accepts
// any password and its ImpersonateLoggedOnUser then fails, so only the host
// shows the domain's answers.
#include "os/logon.h"

#include <gtest/gtest.h>

#include "os/system.h"
#include "support/test_machine.h"

namespace {

std::string ThreadAccount() {
  std::string name, domain;
  return os::GetTokenAccount(&name, &domain) ? domain + "\\" + name : "?";
}

TEST(LogonTest, AFailedImpersonationLeavesTheThreadItself) {
  const std::string self = ThreadAccount();
  os::LogonToken token;
  os::Impersonation impersonation;
  EXPECT_NE(impersonation.Begin(token), os::kOk);  // no token at all
  EXPECT_FALSE(impersonation.Active());
  EXPECT_EQ(ThreadAccount(), self);
}

TEST(LogonTest, TheDomainsAnswersAndTheImpersonationsEnd) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine(
      "[DomainAccounts]\nVORDALAN\\joe=Secret1\n[Domain]\nLockoutThreshold=2\n");
  const std::string self = ThreadAccount();
  os::LogonToken token;
  ASSERT_EQ(os::LogonToken::LogonNetwork("vordalan", "JOE", "Secret1", &token), os::kOk);
  {
    os::Impersonation impersonation;
    ASSERT_EQ(impersonation.Begin(token), os::kOk);
    EXPECT_EQ(ThreadAccount(), "VORDALAN\\joe");
  }
  EXPECT_EQ(ThreadAccount(), self);

  struct Case {
    const char *domain, *user, *password;
    os::Error result;
  } cases[] = {
      {"VORDALAN", "nobody", "Secret1", os::kErrorLogonFailure},
      {"VORDALAN", "joe", "secret1", os::kErrorLogonFailure},
      {"OTHER", "joe", "Secret1", os::kErrorLogonFailure},
      {"VORDALAN", "joe", "wrong", os::kErrorLogonFailure},
      // Two bad passwords in a row: locked out, the right one as well.
      {"VORDALAN", "joe", "Secret1", os::kErrorAccountLockedOut},
  };
  for (const Case& c : cases) {
    os::LogonToken other;
    EXPECT_EQ(os::LogonToken::LogonNetwork(c.domain, c.user, c.password, &other), c.result)
        << c.domain << "\\" << c.user << " " << c.password;
    EXPECT_FALSE(other.IsValid());
  }
  std::vector<os::RecordedLogon> logons;
  ASSERT_EQ(os::ReadDomainLogons(&logons), os::kOk);
  ASSERT_EQ(logons.size(), 6u);
  EXPECT_EQ(logons[0].account, "vordalan\\JOE");
  EXPECT_EQ(logons[0].result, os::kOk);
  EXPECT_EQ(logons[0].processId, os::CurrentProcessId());
  EXPECT_EQ(logons[5].result, os::kErrorAccountLockedOut);

  vtest::ConfigureMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  EXPECT_EQ(os::LogonToken::LogonNetwork("VORDALAN", "joe", "Secret1", &token),
            os::kErrorCallNotImplemented);
  vtest::ResetMachine();
}

}  // namespace
