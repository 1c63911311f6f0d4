// The proxy page: what its entries do to the HTTP client, and the connection
// test against the real test servers (nginx, tinyproxy, the scripted server
// and its SOCKS listener), which only tells the user and changes nothing of
// the run. The page itself on the emulated screen.
#include "ui/proxy_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/setup_log.h"
#include "net/downloader.h"
#include "net/test_servers.h"
#include "net/zuzaza.h"
#include "os/dialog.h"
#include "os/file.h"
#include "pkg_fixture.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "ui/control_ids.h"
#include "ui/pages.h"
#include "ui/ui_language.h"
#include "winops/base/path.h"

namespace {

class SilentSink final : public ProgressSink {
 public:
  std::int32_t OnProgressEvent(std::uint32_t, std::uint32_t, const char*) override { return 0; }
};

// The messages the run would have shown (no screen here: they are logged).
std::vector<std::string> Messages() {
  std::vector<std::string> messages;
  for (const LogEntry& entry : TheLog().Entries())
    if (entry.text.rfind("Message not shown (", 0) == 0) messages.push_back(entry.text);
  return messages;
}

class ProxyPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGW32P& sg = TheSettings();
    sg.m_dwUiMode = UI_GUI;
    sg.m_wLanguage = 1033;
    sg.m_dwOperation = INST_OP_INSTALL;
    sg.m_bAlreadyInstalled = false;
    m_dir = vtest::ScratchFolder();
    sg.m_strTempFolder = m_dir;
    TheLog().ClearEntries();
  }
  void TearDown() override { vtest::RemoveFolderTree(m_dir); }

  // "servers.def" with these servers, signed as the maker signs it, where an
  // installation looks for it (the temporary folder).
  void WriteServers(const std::vector<std::string>& urls) {
    std::string text = "[servers]\r\ncount=" + std::to_string(urls.size()) + "\r\n";
    for (std::size_t i = 0; i < urls.size(); ++i)
      text += "[server" + std::to_string(i) + "]\r\nname=s" + std::to_string(i) +
              "\r\nurl=" + urls[i] + "\r\n";
    vpumake::Bytes file = vpumake::ToBytes(text);
    std::string error;
    ASSERT_TRUE(vpumake::AppendSignature(&file, vpumake::BlockKind::kBin, &vtest::TestKey(),
                                         nullptr, &error))
        << error;
    ASSERT_EQ(
        os::WriteWholeFile(JoinPath(m_dir, "servers.def"), std::string(file.begin(), file.end())),
        os::kOk);
  }

  static ProxyEntries Proxy(const char* server, bool socks = false) {
    ProxyEntries entries;
    entries.choice = ProxyEntries::kSpecify;
    entries.socks = socks;
    entries.address = vtest::ServerHost(server);
    entries.port = std::to_string(vtest::ServerPort(server));
    return entries;
  }

  std::string m_dir;
};

TEST_F(ProxyPageTest, TheEntriesGoToTheClient) {
  SilentSink sink;
  Zuzaza http(sink);
  std::int32_t access = 0;
  std::string host, user, password;
  std::uint32_t port = 0;

  // An empty port is the type's default.
  ProxyEntries entries;
  entries.choice = ProxyEntries::kSpecify;
  entries.address = "proxy.example";
  ASSERT_TRUE(ApplyProxyEntries(entries, http));
  http.GetProxy(&access, &host, &port);
  EXPECT_EQ(access, kAccessHttpProxy);
  EXPECT_EQ(host, "proxy.example");
  EXPECT_EQ(port, 8080u);
  entries.socks = true;
  entries.port = "none";
  ASSERT_TRUE(ApplyProxyEntries(entries, http));
  http.GetProxy(&access, &host, &port);
  EXPECT_EQ(access, kAccessSocks);
  EXPECT_EQ(port, 1080u);

  // Credentials with NTLM, then entries the page refuses: nothing changes.
  entries.socks = false;
  entries.port = "3128";
  entries.authentication = ProxyEntries::kNtlm;
  entries.user = "DOMAIN\\user";
  entries.password = "secret";
  ASSERT_TRUE(ApplyProxyEntries(entries, http));
  EXPECT_TRUE(http.Ntlm());
  entries.user = "user";
  EXPECT_FALSE(ApplyProxyEntries(entries, http));
  entries.authentication = ProxyEntries::kBasic;
  entries.user = "";
  EXPECT_FALSE(ApplyProxyEntries(entries, http));
  entries.choice = ProxyEntries::kDirect;
  EXPECT_TRUE(http.Ntlm());
  http.GetProxyCredentials(&user, &password);
  EXPECT_EQ(user, "DOMAIN\\user");
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                "Message not shown (Error): Please specify the account in the form DOMAIN\\USER, "
                "answered 1",
                "Message not shown (Error): Please specify a user account for the proxy server, "
                "answered 1"}));

  // No proxy: no credentials kept for one either.
  ASSERT_TRUE(ApplyProxyEntries(entries, http));
  http.GetProxy(&access, &host, &port);
  http.GetProxyCredentials(&user, &password);
  EXPECT_EQ(access, kAccessDirect);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  EXPECT_FALSE(http.Ntlm());
}

// A dead proxy: every server is tried once, the user is told, and the run's
// counters and server last used are as they were.
TEST_F(ProxyPageTest, ATestThroughADeadProxyTellsTheFailureAndChangesNothing) {
  SGW32P& sg = TheSettings();
  WriteServers({vtest::ServerUrl("NGINX", ""), vtest::ServerUrl("SCRIPTED", "/ok/10")});
  sg.m_counters = TransferCounters{};
  sg.m_counters.files = 7;
  sg.m_strLastUsedServer = "http://before";
  ProxyEntries entries;
  entries.choice = ProxyEntries::kSpecify;
  entries.address = "127.0.0.1";
  entries.port = std::to_string(vtest::ClosedPort());
  EXPECT_FALSE(TestProxyEntries(entries));
  EXPECT_EQ(sg.m_counters.files, 7u);
  EXPECT_EQ(sg.m_counters.bytes, 0u);
  EXPECT_EQ(sg.m_strLastUsedServer, "http://before");
  int invalidated = 0;
  for (const LogEntry& entry : TheLog().Entries())
    invalidated += entry.text.rfind("InvalidateCurrent: invalidated server", 0) == 0;
  EXPECT_EQ(invalidated, 2);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(),
            "Message not shown (Error): Cannot connect to server using these settings.\r\nPlease "
            "change the "
            "proxy server settings and try to test again., answered 1");
  EXPECT_FALSE(os::PathExists(JoinPath(m_dir, "conntest.tmp")));
  // The run's own client was not touched.
  EXPECT_NE(TheDownloader().Http().Access(), kAccessHttpProxy);
}

TEST_F(ProxyPageTest, ATestThroughTinyproxySucceeds) {
  WriteServers({vtest::ServerUrl("NGINX", "")});
  vtest::WriteServedFile("servers.def.stamp", "stamp");
  ProxyEntries entries = Proxy("TINYPROXY");
  entries.authentication = ProxyEntries::kBasic;
  entries.user = vtest::ProxyUser();
  entries.password = vtest::ProxyPassword();
  EXPECT_TRUE(TestProxyEntries(entries));
  EXPECT_EQ(Messages().back(),
            "Message not shown (Information): Proxy server settings are correct., answered 1");
  vtest::RemoveServedFile("servers.def.stamp");
}

// SOCKS with "Basic" kept from before: the user goes to the proxy as its
// user id.
TEST_F(ProxyPageTest, SocksTakesTheBasicUserAsItsUserId) {
  const std::uint32_t port = vtest::ServerPort("SCRIPTED");
  WriteServers({"http://127.0.0.1:" + std::to_string(port) + "/ok/10"});
  ProxyEntries entries = Proxy("SCRIPTED_SOCKS", true);
  entries.authentication = ProxyEntries::kBasic;
  entries.user = "socksuser";
  entries.password = "unused";
  EXPECT_TRUE(TestProxyEntries(entries));
  std::string request = vtest::RecordedSocksRequest(port);
  EXPECT_NE(request.find("socksuser"), std::string::npos);
}

// On the emulated screen: after a proxy asked for credentials in this run,
// "Direct connection" is not offered; on a machine without the system HTTP
// library Internet Explorer's settings are not either (the client could not
// reach the servers through them); the page's state follows the choices.
TEST_F(ProxyPageTest, ThePageOnTheEmulatedScreen) {
  VTEST_REQUIRE_HOST();
  InitUserInterface();
  Zuzaza& http = TheDownloader().Http();
  http.SetProxyCredentials({}, {});
  http.SetProxy(kAccessHttpProxy, vtest::ServerHost("SCRIPTED"), vtest::ServerPort("SCRIPTED"));
  (void)http.FetchFile(JoinPath(m_dir, "x"), "http://127.0.0.1:1/proxyauth/ntlm", 0xFFFFFFFF);
  ASSERT_TRUE(http.ProxyAuthDemanded());
  vtest::ConfigureMachine(
      "[Machine]\nMissingLibraries=wininet.dll\n"
      "[Pages]\n257=select 5202=1; select 5033=1; text 5043=user; click 5052\n");
  EXPECT_EQ(ShowProxyPage(true), kPageNext);
  std::vector<os::RecordedDialog> dialogs;
  ASSERT_EQ(os::ReadDialogs(&dialogs), os::kOk);
  ASSERT_EQ(dialogs.size(), 1u);
  const os::RecordedDialog& page = dialogs[0];
  EXPECT_FALSE(page.Control(IDC_PROXY_DIRECT)->enabled);
  EXPECT_FALSE(page.Control(IDC_PROXY_AUTO)->enabled);
  EXPECT_TRUE(page.Control(IDC_PROXY_SPECIFY)->checked);
  EXPECT_FALSE(page.Control(IDC_BACK)->shown);
  EXPECT_EQ(page.Control(IDC_NEXT)->text, "&Next >");
  // SOCKS: no authentication type, but the user's fields.
  EXPECT_FALSE(page.Control(IDC_PROXY_AUTH)->enabled);
  EXPECT_TRUE(page.Control(IDC_PROXY_USER)->enabled);
  EXPECT_EQ(http.Access(), kAccessSocks);
  std::string user, password;
  http.GetProxyCredentials(&user, &password);
  EXPECT_EQ(user, "user");
  http.SetProxyCredentials({}, {});
  http.SetProxy(kAccessUndecided, {}, 0);
  vtest::ResetMachine();
}

// Where the system HTTP library is there, Internet Explorer's settings are
// offered.
TEST_F(ProxyPageTest, TheInternetExplorerSettingsAreOfferedWhereTheSystemLibraryIs) {
  VTEST_REQUIRE_HOST();
  InitUserInterface();
  vtest::ConfigureMachine("[Pages]\n257=click 5052\n");
  EXPECT_EQ(ShowProxyPage(true), kPageNext);
  std::vector<os::RecordedDialog> dialogs;
  ASSERT_EQ(os::ReadDialogs(&dialogs), os::kOk);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].Control(IDC_PROXY_AUTO)->enabled);
  vtest::ResetMachine();
}

}  // namespace
