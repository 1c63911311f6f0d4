// The system HTTP library: WinInet under Wine, the emulated machine's own on
// the host, against the real test servers (tests/servers). Wine has no NTLM
// helper and ignores "Work offline": the NTLM handshake and the offline state
// are shown on the host only.
#include "os/inet.h"

#include <gtest/gtest.h>

#include <string>

#include "net/test_servers.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"
#include "support/test_machine.h"

namespace {

constexpr const char* kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct Response {
  os::Error error = 0;  // of the first call that failed
  std::uint32_t status = 0;
  std::string body;
};

// A URL of nginx for requests through a proxy: Wine keeps the connections
// of earlier requests by their server alone and would send a proxy's request
// down one of them, so these name the server as no direct request does.
std::string ProxiedUrl(const std::string& path) {
  return "http://localhost:" + std::to_string(vtest::ServerPort("NGINX")) + path;
}

class InetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_library.Load(), os::kOk);
    m_tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    os::RegKey key;
    if (os::RegKey::Open(os::RegRoot::kCurrentUser, kSettingsKey, os::kKeyAllAccess, &key) ==
        os::kOk) {
      (void)key.DeleteValue("ProxyEnable");
      (void)key.DeleteValue("ProxyServer");
      (void)key.DeleteValue("GlobalUserOffline");
    }
  }

  // The Internet Explorer settings of the user.
  static void SetIeProxy(const std::string& server) {
    os::RegKey key;
    ASSERT_EQ(os::RegKey::Create(os::RegRoot::kCurrentUser, kSettingsKey, os::kKeyAllAccess, &key),
              os::kOk);
    ASSERT_EQ(key.SetDword("ProxyEnable", 1), os::kOk);
    ASSERT_EQ(key.SetString("ProxyServer", server), os::kOk);
  }

  // One GET through a session with the named proxy (or IE's settings), the
  // credentials on the connection when given.
  Response Get(const std::string& url, const std::string& proxy = {}, const std::string& user = {},
               const std::string& password = {}) {
    Response r;
    os::InternetHandle session, connection, request;
    std::string rest = url.substr(7);
    std::string hostText = rest.substr(0, rest.find('/'));
    std::string path = rest.substr(hostText.size());
    std::uint16_t port =
        static_cast<std::uint16_t>(std::stoi(hostText.substr(hostText.find(':') + 1)));
    std::string host = hostText.substr(0, hostText.find(':'));
    r.error = m_library.OpenSession("inet-test", proxy, &session);
    if (!r.error) r.error = m_library.Connect(session, host, port, &connection);
    if (!r.error && !user.empty())
      r.error = m_library.SetProxyCredentials(connection, user, password);
    if (!r.error)
      r.error = m_library.OpenRequest(connection, "GET", path,
                                      os::kInetFlagReload | os::kInetFlagNoCacheWrite |
                                          os::kInetFlagKeepConnection | os::kInetFlagPragmaNoCache,
                                      &request);
    if (!r.error)
      r.error = m_library.AddRequestHeaders(request, "UserAgent: inet-test\r\n",
                                            os::kInetHeaderAdd | os::kInetHeaderReplace);
    if (!r.error) r.error = m_library.SendRequest(request);
    if (!r.error) r.error = m_library.QueryNumber(request, os::kInetQueryStatusCode, &r.status);
    char buffer[4096];
    for (std::uint32_t read = 1; !r.error && read > 0;) {
      r.error = m_library.Read(request, buffer, sizeof buffer, &read);
      r.body.append(buffer, read);
    }
    return r;
  }

  os::InternetLibrary m_library;
  std::string m_tag;
};

TEST_F(InetTest, TheLibraryIsTheSystemFoldersFile) {
  EXPECT_TRUE(
      os::EqualsNoCase(os::SystemHttpLibraryPath(), os::SystemDirectory() + "\\wininet.dll"));
  EXPECT_TRUE(os::SystemHttpLibraryExists());
  EXPECT_TRUE(m_library.IsLoaded());
  EXPECT_TRUE(m_library.Found());
}

TEST_F(InetTest, GetsAndPostsWithTheLibrarysCodes) {
  std::string content = vtest::ScriptedBody(20000);
  vtest::WriteServedFile("inet/file.bin", content);
  Response ok = Get(vtest::ServerUrl("NGINX", "/inet/file.bin"));
  EXPECT_EQ(ok.error, os::kOk);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, content);
  Response missing = Get(vtest::ServerUrl("NGINX", "/inet/missing.bin"));
  EXPECT_EQ(missing.error, os::kOk);
  EXPECT_EQ(missing.status, 404u);
  Response refused = Get("http://127.0.0.1:" + std::to_string(vtest::ClosedPort()) + "/x");
  EXPECT_EQ(refused.error, os::kInetCannotConnect);

  // A POST with its length announced, the body in two writes.
  os::InternetHandle session, connection, request;
  ASSERT_EQ(m_library.OpenSession("inet-test", {}, &session), os::kOk);
  ASSERT_EQ(
      m_library.Connect(session, vtest::ServerHost("SCRIPTED"),
                        static_cast<std::uint16_t>(vtest::ServerPort("SCRIPTED")), &connection),
      os::kOk);
  ASSERT_EQ(
      m_library.OpenRequest(connection, "POST", "/status/204/" + m_tag,
                            os::kInetFlagNoCacheWrite | os::kInetFlagKeepConnection, &request),
      os::kOk);
  ASSERT_EQ(m_library.AddRequestHeaders(request, "Content-Type: text/plain\r\nContent-Length: 10",
                                        os::kInetHeaderAdd | os::kInetHeaderAddIfNew),
            os::kOk);
  ASSERT_EQ(m_library.BeginRequest(request, 10), os::kOk);
  std::uint32_t written = 0;
  ASSERT_EQ(m_library.Write(request, "01234", 5, &written), os::kOk);
  ASSERT_EQ(m_library.Write(request, "56789", 5, &written), os::kOk);
  EXPECT_EQ(written, 5u);
  ASSERT_EQ(m_library.EndRequest(request), os::kOk);
  std::uint32_t status = 0;
  ASSERT_EQ(m_library.QueryNumber(request, os::kInetQueryStatusCode, &status), os::kOk);
  EXPECT_EQ(status, 204u);
  std::uint32_t length = 0;
  EXPECT_EQ(m_library.QueryNumber(request, os::kInetQueryContentLength, &length), os::kOk);
  std::string recorded = vtest::RecordedRequest(m_tag);
  EXPECT_EQ(recorded.rfind("POST /status/204/" + m_tag + " HTTP/1.1\r\n", 0), 0u) << recorded;
  EXPECT_NE(recorded.find("\r\nContent-Length: 10\r\n"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.substr(recorded.size() - 14), "\r\n\r\n0123456789");
}

TEST_F(InetTest, ANamedProxyAndInternetExplorersProxyAnswerBasicWithTheConnectionsCredentials) {
  vtest::WriteServedFile("inet/proxied.bin", "through the proxy");
  std::string url = ProxiedUrl("/inet/proxied.bin");
  std::string proxy = vtest::ServerAddress("TINYPROXY");
  EXPECT_EQ(Get(url, proxy).status, 407u);
  Response ok = Get(url, proxy, vtest::ProxyUser(), vtest::ProxyPassword());
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "through the proxy");

  SetIeProxy(proxy);
  EXPECT_EQ(Get(url).status, 407u);
  EXPECT_EQ(Get(url, {}, vtest::ProxyUser(), vtest::ProxyPassword()).status, 200u);
  os::InternetConnectionOptions options;
  ASSERT_EQ(m_library.QueryConnectionOptions(&options), os::kOk);
  EXPECT_TRUE(options.flags & os::kInetProxyTypeProxy);
}

TEST_F(InetTest, AProxyThatOffersOnlyNtlm) {
  vtest::WriteServedFile("inet/ntlm.bin", "behind NTLM");
  std::string url = ProxiedUrl("/inet/ntlm.bin?" + m_tag);
  std::string proxy = vtest::ServerAddress("NTLM_PROXY");
  EXPECT_EQ(Get(url, proxy).status, 407u);
  Response r = Get(url, proxy, vtest::NtlmUser(), vtest::NtlmPassword());
  if (!vtest::IsHost()) {
    // Wine has no NTLM helper: the demand comes back as it is.
    EXPECT_EQ(r.status, 407u);
    return;
  }
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "behind NTLM");
  EXPECT_EQ(Get(url, proxy, vtest::NtlmUser(), "wrong").status, 407u);
  std::string user = vtest::NtlmUser();
  EXPECT_EQ(vtest::RecordedNtlmSteps(m_tag), "plain\nplain\nnegotiate\nauthenticate " + user +
                                                 " ok\nplain\nnegotiate\nauthenticate " + user +
                                                 " refused\n");
}

TEST_F(InetTest, WorkOfflineIsTheConnectedStatesUserBit) {
  std::uint32_t state = 0;
  ASSERT_EQ(m_library.QueryConnectedState(&state), os::kOk);
  EXPECT_FALSE(state & os::kInetStateDisconnectedByUser);
  VTEST_REQUIRE_HOST();  // Wine reports connected whatever the setting says
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Create(os::RegRoot::kCurrentUser, kSettingsKey, os::kKeyAllAccess, &key),
            os::kOk);
  ASSERT_EQ(key.SetDword("GlobalUserOffline", 1), os::kOk);
  ASSERT_EQ(m_library.QueryConnectedState(&state), os::kOk);
  EXPECT_TRUE(state & os::kInetStateDisconnectedByUser);
}

TEST(InetMachineTest, AWindowsWithoutTheLibraryOrOneOfItsFunctions) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Machine]\nMissingLibraries=wininet.dll\n");
  os::InternetLibrary library;
  EXPECT_FALSE(os::SystemHttpLibraryExists());
  EXPECT_EQ(library.Load(), os::kErrorModNotFound);
  EXPECT_FALSE(library.Found());
  vtest::ConfigureMachine("[Machine]\nMissingFunctions=HttpSendRequestExA\n");
  EXPECT_TRUE(os::SystemHttpLibraryExists());
  EXPECT_EQ(library.Load(), os::kErrorProcNotFound);
  EXPECT_TRUE(library.Found());
  EXPECT_FALSE(library.IsLoaded());
  vtest::ResetMachine();
}

}  // namespace
