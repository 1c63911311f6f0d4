// The HTTP client's path through the system HTTP library, against the real
// test servers: WinInet under Wine, the emulated machine's library on the
// host. Wine has no NTLM helper, accepts any password in LogonUserA and then
// fails the impersonation, and ignores "Work offline": the NTLM handshake,
// the domain's logons and the offline state are shown on the host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/setup_log.h"
#include "net/net_results.h"
#include "net/zuzaza.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/logon.h"
#include "os/registry.h"
#include "os/system.h"
#include "scripted_connection.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "test_servers.h"

namespace {

using vtest::RecordingSink;
using vtest::ScriptedBody;
using vtest::ServerUrl;

constexpr const char* kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string ThreadAccount() {
  std::string name, domain;
  return os::GetTokenAccount(&name, &domain) ? domain + "\\" + name : "?";
}

// The thread's account at every event of a transfer, and a cancel on demand.
class AccountSink final : public ProgressSink {
 public:
  std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t, const char*) override {
    m_accounts.push_back(ThreadAccount());
    return event == m_cancelEvent ? -1 : 0;
  }
  void CancelAt(std::uint32_t event) { m_cancelEvent = event; }
  bool Saw(const std::string& account) const {
    for (const std::string& seen : m_accounts)
      if (seen == account) return true;
    return false;
  }
  void Clear() { m_accounts.clear(); }

 private:
  std::vector<std::string> m_accounts;
  std::uint32_t m_cancelEvent = 0xFFFFFFFF;
};

// A URL of nginx for requests through a proxy: Wine keeps the connections of
// earlier requests by their server alone and would send a proxy's request
// down one of them, so these name the server as no direct request does.
std::string ProxiedUrl(const std::string& path) {
  return "http://localhost:" + std::to_string(vtest::ServerPort("NGINX")) + path;
}

class ZuzazaWininetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    SGW32P& sg = TheSettings();
    sg.m_strTempFolder = m_dir + "\\temp";
    ASSERT_EQ(os::CreateDirectory(sg.m_strTempFolder), os::kOk);
    sg.m_dwUiMode = UI_GUI;
    TheLog().ClearEntries();
    m_tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    TheSettings().m_strTempFolder.clear();
    os::RegKey key;
    for (const char* root : {"", ".DEFAULT\\"})
      if (os::RegKey::Open(*root ? os::RegRoot::kUsers : os::RegRoot::kCurrentUser,
                           std::string(root) + kSettingsKey, os::kKeyAllAccess, &key) == os::kOk) {
        (void)key.DeleteValue("ProxyEnable");
        (void)key.DeleteValue("ProxyServer");
        (void)key.DeleteValue("GlobalUserOffline");
      }
    if (vtest::IsHost()) vtest::ResetMachine();
  }

  // The emulated machine's domain knows the NTLM proxy's account.
  static void KnowTheDomainAccount(const std::string& extra = {}) {
    vtest::ConfigureMachine("[DomainAccounts]\n" + vtest::NtlmUser() + "=" + vtest::NtlmPassword() +
                            "\n" + extra);
  }
  static void SetIeSettings(os::RegRoot root, const std::string& prefix, std::uint32_t enable,
                            const std::string& server) {
    os::RegKey key;
    ASSERT_EQ(os::RegKey::Create(root, prefix + kSettingsKey, os::kKeyAllAccess, &key), os::kOk);
    ASSERT_EQ(key.SetDword("ProxyEnable", enable), os::kOk);
    ASSERT_EQ(key.SetString("ProxyServer", server), os::kOk);
  }
  // A client for the NTLM proxy with the domain account (or `password`).
  static void UseNtlmProxy(Zuzaza& http, const std::string& password) {
    http.SetProxy(kAccessHttpProxy, vtest::ServerHost("NTLM_PROXY"),
                  vtest::ServerPort("NTLM_PROXY"));
    http.SetNtlm(true);
    http.SetProxyCredentials(vtest::NtlmUser(), password);
  }
  static std::vector<os::RecordedLogon> Logons() {
    std::vector<os::RecordedLogon> logons;
    EXPECT_EQ(os::ReadDomainLogons(&logons), os::kOk);
    return logons;
  }

  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
  std::string Read(const std::string& name) const {
    std::string content;
    return os::ReadWholeFile(Path(name), &content) ? content : "<missing>";
  }
  int LogCount(const std::string& text) const {
    int count = 0;
    for (const LogEntry& entry : TheLog().Entries())
      count += entry.text.find(text) != std::string::npos;
    return count;
  }

  std::string m_dir, m_tag;
};

TEST_F(ZuzazaWininetTest, InternetExplorersSettingsFetchAndPostWithTheSocketPathsOutcomes) {
  RecordingSink sink;
  Zuzaza http(sink);
  http.SetRetryPause(0);
  http.SetProxy(kAccessIeSettings, "", 0);
  ASSERT_EQ(http.Access(), kAccessIeSettings);
  std::string content = ScriptedBody(50000);
  vtest::WriteServedFile("wininet/file.bin", content);
  std::string url = ServerUrl("NGINX", "/wininet/file.bin");
  ASSERT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
  EXPECT_EQ(Read("out.bin"), content);
  EXPECT_EQ(http.LastStatus(), 200u);
  EXPECT_EQ(http.LastHost(), vtest::ServerAddress("NGINX"));
  EXPECT_EQ(http.LastPort(), vtest::ServerPort("NGINX"));
  EXPECT_EQ(http.LastPath(), "/wininet/file.bin");
  EXPECT_EQ(http.FileCounters().bytes, content.size());
  EXPECT_EQ(LogCount("HttpGetWininet(" + url + ")"), 1);
  EXPECT_EQ(LogCount("HttpGetWinsock("), 0);
  // The length came with the answer: the start, the positions, the end.
  EXPECT_EQ(sink.Count(kProgressItemStart), 1);
  EXPECT_GE(sink.Count(kProgressItemPosition), 1);
  EXPECT_EQ(sink.Count(kProgressItemDone), 1);

  struct Case {
    std::string url;
    std::uint32_t result, status;
  } cases[] = {
      // A status that is not 2xx is outcome 3, as on the socket path.
      {ServerUrl("NGINX", "/wininet/missing.bin"), kNetHttpError, 404},
      {ServerUrl("SCRIPTED", "/status/503"), kNetCannotConnect, 503},
      // A body shorter than its length is a dropped connection, tried five
      // times, as on the socket path.
      {ServerUrl("SCRIPTED", "/short/1000/10"), kNetCannotConnect, os::kInetConnectionAborted},
      {"http://127.0.0.1:" + std::to_string(vtest::ClosedPort()) + "/x", kNetCannotConnect,
       os::kInetCannotConnect},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(os::WriteWholeFile(Path("out.bin"), "old"), os::kOk);
    EXPECT_EQ(http.FetchFile(Path("out.bin"), c.url, 0xFFFFFFFF), c.result) << c.url;
    EXPECT_EQ(http.LastStatus(), c.status) << c.url;
    EXPECT_EQ(Read("out.bin"), "old") << c.url;
  }
  EXPECT_FALSE(os::PathExists(TheSettings().m_strTempFolder + "\\dld1.tmp"));

  std::string body = ScriptedBody(20000);
  std::uint32_t status = 0;
  ASSERT_EQ(http.HttpPost(ServerUrl("SCRIPTED", "/status/204/" + m_tag), "application/octet-stream",
                          body.data(), static_cast<std::uint32_t>(body.size()), &status),
            0u);
  EXPECT_EQ(status, 204u);
  EXPECT_EQ(http.PostCounters().bytes, 20000u);
  std::string recorded = vtest::RecordedRequest(m_tag);
  EXPECT_NE(recorded.find("\r\nUserAgent: " + Zuzaza::UserAgent() + "\r\n"), std::string::npos)
      << recorded;
  EXPECT_NE(recorded.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(recorded.substr(recorded.size() - body.size()), body);
  EXPECT_EQ(http.HttpPost(ServerUrl("SCRIPTED", "/status/406"), "text/plain", "x", 1, &status),
            kNetHttpError);
  EXPECT_EQ(status, 406u);
}

// Unattended runs give up a server that falls silent or too slow on this
// path too, and do not ask it again. The library fills each 8 KB read, so
// the rate is measured between reads: the trickle here brings 8 KB in about
// 1.2 s, far below the rate asked for.
TEST_F(ZuzazaWininetTest, TheSilenceLimitAndTheMinimumRateBoundUnattendedRequests) {
  struct Case {
    const char* path;
    const char* logged;
  } cases[] = {
      {"/trickle/40000/4096/600", "below 100000 bytes a second, giving up the connection"},
      // Wine's library ignores the time limits set on a session.
      {vtest::IsHost() ? "/silent" : nullptr,
       "ZUZAZA: nothing received for 1 s, giving up the connection"},
  };
  SGW32P& sg = TheSettings();
  sg.m_dwUiMode = UI_SILENT;
  sg.m_dwServerSilenceLimit = 1;
  sg.m_dwServerMinimumRate = 100000;
  for (const Case& c : cases) {
    if (!c.path) continue;
    SCOPED_TRACE(c.path);
    TheLog().ClearEntries();
    RecordingSink sink;
    Zuzaza http(sink);
    http.SetRetryPause(0);
    http.SetProxy(kAccessIeSettings, "", 0);
    EXPECT_EQ(http.FetchFile(Path("out.bin"), ServerUrl("SCRIPTED", c.path), 0xFFFFFFFF),
              kNetCannotConnect);
    EXPECT_TRUE(http.ServerGaveUp());
    EXPECT_EQ(sink.Count(kProgressRestart), 0);
    EXPECT_EQ(LogCount(c.logged), 1);
  }
  sg.m_dwUiMode = UI_GUI;
}

// Internet Explorer's proxy is a proxy: its demand asks for the proxy's
// credentials, which the library answers.
TEST_F(ZuzazaWininetTest, InternetExplorersProxyAsksForTheProxysCredentials) {
  SetIeSettings(os::RegRoot::kCurrentUser, "", 1, vtest::ServerAddress("TINYPROXY"));
  vtest::WriteServedFile("wininet/ie-proxy.bin", "through IE's proxy");
  std::string url = ProxiedUrl("/wininet/ie-proxy.bin");
  RecordingSink sink;
  Zuzaza http(sink);
  http.SetProxy(kAccessIeSettings, "", 0);
  EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), kNetProxyAuthentication);
  EXPECT_EQ(http.LastStatus(), 407u);
  EXPECT_TRUE(http.ProxyAuthDemanded());
  http.SetProxyCredentials(vtest::ProxyUser(), vtest::ProxyPassword());
  ASSERT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
  EXPECT_EQ(Read("out.bin"), "through IE's proxy");
}

TEST_F(ZuzazaWininetTest, AProxyOfferingOnlyNtlmMovesTheRequestToTheSystemLibrary) {
  vtest::WriteServedFile("wininet/ntlm.bin", "behind NTLM");
  std::string url = ProxiedUrl("/wininet/ntlm.bin?" + m_tag);
  RecordingSink sink;
  Zuzaza http(sink);
  http.SetProxy(kAccessHttpProxy, vtest::ServerHost("NTLM_PROXY"), vtest::ServerPort("NTLM_PROXY"));
  http.SetProxyCredentials(vtest::NtlmUser(), vtest::NtlmPassword());
  std::uint32_t result = http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF);
  EXPECT_EQ(http.Auth(), kAuthOther);
  EXPECT_TRUE(http.ProxyAuthDemanded());
  EXPECT_EQ(LogCount("HttpGetWinsock(" + url + ")"), 1);
  EXPECT_EQ(LogCount("HttpGetWininet(" + url + ")"), 1);
  if (!vtest::IsHost()) {
    // Wine's library cannot answer NTLM: the proxy's demand is the result.
    EXPECT_EQ(result, kNetProxyAuthentication);
    EXPECT_EQ(http.LastStatus(), 407u);
    return;
  }
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(Read("out.bin"), "behind NTLM");
  EXPECT_EQ(vtest::RecordedNtlmSteps(m_tag),
            "plain\nplain\nnegotiate\nauthenticate " + vtest::NtlmUser() + " ok\n");
}

// A SOCKS proxy and a direct connection have no HTTP proxy to answer NTLM:
// the socket path serves them, with the user as the SOCKS user id.
TEST_F(ZuzazaWininetTest, NtlmKeptFromBeforeLeavesSocksToTheSocketPath) {
  vtest::WriteServedFile("wininet/socks.bin", "through SOCKS");
  RecordingSink sink;
  Zuzaza http(sink);
  http.SetProxy(kAccessSocks, vtest::ServerHost("DANTE"), vtest::ServerPort("DANTE"));
  http.SetNtlm(true);
  ASSERT_EQ(http.FetchFile(Path("out.bin"), ServerUrl("NGINX", "/wininet/socks.bin"), 0xFFFFFFFF),
            0u);
  EXPECT_EQ(Read("out.bin"), "through SOCKS");
  EXPECT_EQ(LogCount("HttpGetWininet("), 0);
}

TEST_F(ZuzazaWininetTest, NtlmLogsOnOncePerClientAndNeverAgainAfterAWrongPassword) {
  VTEST_REQUIRE_HOST();
  // Three bad passwords in a row would lock the account out: a logon for
  // each request, or for each client, would.
  KnowTheDomainAccount("[Domain]\nLockoutThreshold=3\n");
  vtest::WriteServedFile("wininet/logon.bin", "logged on");
  std::string url = ProxiedUrl("/wininet/logon.bin");
  RecordingSink sink;
  {
    Zuzaza http(sink);
    UseNtlmProxy(http, vtest::NtlmPassword());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
    std::uint32_t status = 0;
    EXPECT_EQ(http.HttpPost(ProxiedUrl("/wininet/logon.bin"), "text/plain", "x", 1, &status),
              kNetHttpError);
    EXPECT_EQ(status, 405u);  // nginx takes no posts of files, but the proxy let it through
    // The same credentials again (each server's selection sets them): no
    // new logon.
    http.SetProxyCredentials(vtest::NtlmUser(), vtest::NtlmPassword());
    EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
  }
  ASSERT_EQ(Logons().size(), 1u);
  EXPECT_EQ(Logons()[0].result, os::kOk);

  // A wrong password: refused once, then never tried again in this run, by
  // this client or another.
  for (int client = 0; client < 2; ++client) {
    Zuzaza http(sink);
    UseNtlmProxy(http, "wrong-password");
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), kNetProxyAuthentication);
  }
  std::vector<os::RecordedLogon> logons = Logons();
  ASSERT_EQ(logons.size(), 2u);
  EXPECT_EQ(logons[1].result, os::kErrorLogonFailure);
  EXPECT_EQ(LogCount("ERROR: LogonUser(" + vtest::NtlmUser() + ") failed 0x0000052E"), 1);
  EXPECT_GE(LogCount("ZUZAZA: LogonUser(" + vtest::NtlmUser() + ") not tried again"), 1);

  // The account is not locked out: the right password logs on again, as
  // does another password, once (the user typed it on the proxy page).
  Zuzaza http(sink);
  UseNtlmProxy(http, "another-wrong");
  EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), kNetProxyAuthentication);
  UseNtlmProxy(http, vtest::NtlmPassword());
  EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
  logons = Logons();
  ASSERT_EQ(logons.size(), 4u);
  EXPECT_EQ(logons[2].result, os::kErrorLogonFailure);
  EXPECT_EQ(logons[3].result, os::kOk);

  // Without a domain in the user name there is no logon at all.
  TheLog().ClearEntries();
  http.SetProxyCredentials("ntlm-user", vtest::NtlmPassword());
  (void)http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF);
  EXPECT_EQ(LogCount("ERROR: Invalid username ntlm-user"), 1);
  EXPECT_EQ(Logons().size(), 4u);
}

TEST_F(ZuzazaWininetTest, TheImpersonationLastsForTheRequestAndEndsOnEveryWayOut) {
  VTEST_REQUIRE_HOST();
  KnowTheDomainAccount();
  const std::string self = ThreadAccount();
  const std::string account = vtest::NtlmUser();
  vtest::WriteServedFile("wininet/long.bin", ScriptedBody(100000));
  struct Case {
    const char* what;
    std::string url;
    std::uint32_t cancelAt, result;
  } cases[] = {
      {"success", ProxiedUrl("/wininet/long.bin"), 0xFFFFFFFF, 0},
      {"404", ProxiedUrl("/wininet/none.bin"), 0xFFFFFFFF, kNetHttpError},
      {"cancelled in the body", ProxiedUrl("/wininet/long.bin"), kProgressItemPosition, 1223},
      {"cancelled at the start", ProxiedUrl("/wininet/long.bin"), kProgressItemStart, 1223},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountSink sink;
    sink.CancelAt(c.cancelAt);
    Zuzaza http(sink);
    UseNtlmProxy(http, vtest::NtlmPassword());
    EXPECT_EQ(http.FetchFile(Path("out.bin"), c.url, 100000), c.result);
    EXPECT_TRUE(sink.Saw(account));
    EXPECT_EQ(ThreadAccount(), self);
  }
  // A proxy that is not there: the connection fails while impersonating.
  AccountSink sink;
  Zuzaza http(sink);
  UseNtlmProxy(http, vtest::NtlmPassword());
  http.SetProxy(kAccessHttpProxy, "127.0.0.1", vtest::ClosedPort());
  EXPECT_EQ(http.FetchFile(Path("out.bin"), ProxiedUrl("/x"), 100000), kNetCannotConnect);
  EXPECT_TRUE(sink.Saw(account));
  EXPECT_EQ(ThreadAccount(), self);
  std::uint32_t status = 0;
  EXPECT_EQ(http.HttpPost(ProxiedUrl("/x"), "text/plain", "x", 1, &status), kNetCannotConnect);
  EXPECT_EQ(ThreadAccount(), self);
}

// The impersonated account's Internet Explorer settings decide for a session
// that follows Internet Explorer; the account's profile is not loaded, so
// they are the default user's.
TEST_F(ZuzazaWininetTest, TheAccountsInternetExplorerSettingsApplyWhileImpersonating) {
  VTEST_REQUIRE_HOST();
  KnowTheDomainAccount();
  SetIeSettings(os::RegRoot::kCurrentUser, "", 0, vtest::ServerAddress("NTLM_PROXY"));
  // Only the account's choice of a proxy counts; the server is the session's.
  SetIeSettings(os::RegRoot::kUsers, ".DEFAULT\\", 1, "elsewhere.example:1");
  vtest::WriteServedFile("wininet/ie.bin", "by the account's settings");
  std::string url = ProxiedUrl("/wininet/ie.bin?" + m_tag);
  RecordingSink sink;
  Zuzaza http(sink);
  http.SetProxy(kAccessIeSettings, "", 0);
  ASSERT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
  EXPECT_EQ(vtest::RecordedNtlmSteps(m_tag), "");  // the user's own settings: direct
  http.SetNtlm(true);
  http.SetProxyCredentials(vtest::NtlmUser(), vtest::NtlmPassword());
  ASSERT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
  EXPECT_EQ(Read("out.bin"), "by the account's settings");
  EXPECT_EQ(vtest::RecordedNtlmSteps(m_tag),
            "plain\nnegotiate\nauthenticate " + vtest::NtlmUser() + " ok\n");
}

TEST_F(ZuzazaWininetTest, WorkingOfflineConnectsDirectlyAndKeepsTheUsersChoice) {
  RecordingSink sink;
  Zuzaza http(sink);
  http.SetProxy(kAccessIeSettings, "", 0);
  EXPECT_EQ(http.Access(), kAccessIeSettings);
  VTEST_REQUIRE_HOST();  // Wine reports connected whatever the setting says
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Create(os::RegRoot::kCurrentUser, kSettingsKey, os::kKeyAllAccess, &key),
            os::kOk);
  ASSERT_EQ(key.SetDword("GlobalUserOffline", 1), os::kOk);
  http.SetProxy(kAccessIeSettings, "", 0);
  EXPECT_EQ(http.Access(), kAccessDirect);
  EXPECT_EQ(LogCount("ZUZAZA: IE in offline mode, switching to Direct connection"), 1);
  vtest::WriteServedFile("wininet/offline.bin", "direct");
  ASSERT_EQ(http.FetchFile(Path("out.bin"), ServerUrl("NGINX", "/wininet/offline.bin"), 0xFFFFFFFF),
            0u);
  EXPECT_EQ(LogCount("HttpGetWinsock("), 1);
  http.SaveProxySettings("Common", Path("proxy.ini"));
  EXPECT_EQ(os::GetProfileString(Path("proxy.ini"), "Common", "NetAcc", ""), "1");
  // Online again: the next selection of a server goes back to the choice.
  ASSERT_EQ(key.DeleteValue("GlobalUserOffline"), os::kOk);
  http.RestoreConnection();
  EXPECT_EQ(http.Access(), kAccessIeSettings);
}

TEST_F(ZuzazaWininetTest, WhereTheLibraryIsThereUndecidedMeansInternetExplorersSettings) {
  RecordingSink sink;
  ASSERT_EQ(os::WriteWholeFile(Path("proxy.ini"), "[Common]\r\nNetIP=proxy.lan\r\n"), os::kOk);
  {
    Zuzaza http(sink);
    EXPECT_EQ(http.Access(), kAccessIeSettings);
    http.SetProxy(kAccessDirect, "", 0);
    http.LoadProxySettings("Common", Path("proxy.ini"));
    EXPECT_EQ(http.Access(), kAccessIeSettings);
    EXPECT_EQ(http.Auth(), kAuthOther);
  }
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Machine]\nMissingLibraries=wininet.dll\n");
  Zuzaza http(sink);
  EXPECT_FALSE(Zuzaza::WininetAvailable());
  EXPECT_EQ(http.Access(), kAccessUndecided);
  http.LoadProxySettings("Common", Path("proxy.ini"));
  EXPECT_EQ(http.Access(), kAccessUndecided);

  // A machine without the library: what needs it ends with a clear error.
  std::string url = "http://update.example/proxyauth/ntlm/" + m_tag;
  http.SetProxy(kAccessHttpProxy, vtest::ServerHost("SCRIPTED"), vtest::ServerPort("SCRIPTED"));
  EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), kNetProxyAuthentication);
  http.SetProxy(kAccessHttpProxy, vtest::ServerHost("SCRIPTED"), vtest::ServerPort("SCRIPTED"));
  http.SetProxyCredentials("joe", "secret");
  EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), kNetSystemLibraryNeeded);
  EXPECT_EQ(http.Auth(), kAuthOther);
  EXPECT_EQ(http.LastStatus(), os::kErrorModNotFound);
  EXPECT_EQ(LogCount("the system HTTP library is needed for the proxy's authentication scheme"), 1);
  http.SetProxy(kAccessIeSettings, "", 0);
  EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), kNetSystemLibraryNeeded);
  EXPECT_EQ(LogCount("the system HTTP library is needed for the Internet Explorer settings"), 1);
  std::uint32_t status = 0;
  EXPECT_EQ(http.HttpPost(url, "text/plain", "x", 1, &status), kNetSystemLibraryNeeded);
  http.SetProxy(kAccessHttpProxy, vtest::ServerHost("SCRIPTED"), vtest::ServerPort("SCRIPTED"));
  http.SetNtlm(true);
  EXPECT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), kNetSystemLibraryNeeded);
  EXPECT_EQ(LogCount("the system HTTP library is needed for NTLM proxy authentication"), 1);
}

// The proxy page's connection test has a client of its own.
TEST_F(ZuzazaWininetTest, APrivateClientLeavesTheRunsTotalsAndServerAlone) {
  vtest::WriteServedFile("wininet/private.bin", "private");
  std::string url = ServerUrl("NGINX", "/wininet/private.bin");
  SGW32P& sg = TheSettings();
  sg.m_strLastUsedServer = "earlier";
  const TransferCounters before = sg.m_counters;
  RecordingSink sink;
  for (TransferScope scope : {TransferScope::kPrivate, TransferScope::kRun}) {
    Zuzaza http(sink, scope);
    http.SetProxy(kAccessIeSettings, "", 0);
    http.SetCurrentServerUrl([] { return std::string("http://the-server"); });
    ASSERT_EQ(http.FetchFile(Path("out.bin"), url, 0xFFFFFFFF), 0u);
    const bool run = scope == TransferScope::kRun;
    EXPECT_EQ(sg.m_strLastUsedServer, run ? "http://the-server" : "earlier");
    EXPECT_EQ(sg.m_counters.files, before.files + (run ? 1 : 0));
    EXPECT_EQ(sg.m_counters.bytes, before.bytes + (run ? 7 : 0));
    if (!run) {
      EXPECT_EQ(sg.m_counters.milliseconds, before.milliseconds);
    }
  }
}

}  // namespace
