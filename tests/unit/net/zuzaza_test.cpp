// The HTTP client's socket path against real servers on the loopback
// interface: nginx, tinyproxy with Basic authentication, danted as SOCKS 4
// proxy and the scripted server for what real servers do not do on demand.
// The same tests run on the emulated machine and under Wine; the path
// through the system HTTP library is zuzaza_wininet_test.cpp's.
#include "net/zuzaza.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/setup_log.h"
#include "net/net_results.h"
#include "os/file.h"
#include "os/ini.h"
#include "scripted_connection.h"
#include "settings/base/password_form.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "test_servers.h"

namespace {

using vtest::RecordingSink;
using vtest::ScriptedBody;
using vtest::ServerUrl;

class ZuzazaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    SGW32P& sg = TheSettings();
    sg.m_strTempFolder = m_dir + "\\temp";
    ASSERT_EQ(os::CreateDirectory(sg.m_strTempFolder), os::kOk);
    sg.m_dwUiMode = UI_GUI;
    sg.m_dwServerSilenceLimit = 120;
    sg.m_dwServerMinimumRate = 256;
    TheLog().ClearEntries();
    m_http = std::make_unique<Zuzaza>(m_sink);
    m_http->SetRetryPause(0);
    m_http->SetProxy(kAccessDirect, "", 0);
    m_tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    m_http.reset();
    TheSettings().m_strTempFolder.clear();
    TheSettings().m_dwUiMode = UI_GUI;
  }

  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
  std::string Read(const std::string& name) const {
    std::string content;
    return os::ReadWholeFile(Path(name), &content) ? content : "<missing>";
  }
  std::uint32_t Fetch(const std::string& url, const std::string& name = "out.bin",
                      std::uint32_t expected = 0xFFFFFFFF) {
    return m_http->FetchFile(Path(name), url, expected);
  }
  bool LogHas(const std::string& text) const { return LogCount(text) > 0; }
  int LogCount(const std::string& text) const {
    int count = 0;
    for (const LogEntry& entry : TheLog().Entries())
      count += entry.text.find(text) != std::string::npos;
    return count;
  }
  std::string Get(const std::string& url, const std::string& host) const {
    return "GET " + url + " HTTP/1.0\r\nHost: " + host +
           "\r\nPragma: no-cache\r\nUser-Agent: " + Zuzaza::UserAgent() + "\r\n";
  }

  std::string m_dir, m_tag;
  RecordingSink m_sink;
  // Declared after m_sink, from which it is built, so it is also destroyed before it.
  std::unique_ptr<Zuzaza> m_http;
};

TEST_F(ZuzazaTest, AFileFromNginxAndTheRequestBytesOnTheWire) {
  std::string content = ScriptedBody(300000);
  vtest::WriteServedFile("p/file.bin", content);
  ASSERT_EQ(Fetch(ServerUrl("NGINX", "/p/file.bin")), 0u);
  EXPECT_EQ(Read("out.bin"), content);
  EXPECT_EQ(m_http->LastStatus(), 200u);
  EXPECT_EQ(m_http->FileCounters().files, 1u);
  // Only the body counts, not the response header.
  EXPECT_EQ(m_http->FileCounters().bytes, content.size());
  EXPECT_EQ(m_http->LastHost(), vtest::ServerAddress("NGINX"));
  EXPECT_EQ(m_http->LastPort(), vtest::ServerPort("NGINX"));
  EXPECT_EQ(m_http->LastPath(), "/p/file.bin");
  // The download passes through a temporary file, which must be gone after a success.
  EXPECT_FALSE(os::PathExists(TheSettings().m_strTempFolder + "\\dld1.tmp"));

  // A port in the host part: the Host line repeats it, the connection goes there.
  std::string path = "/ok/16/" + m_tag;
  ASSERT_EQ(Fetch(ServerUrl("SCRIPTED", path)), 0u);
  EXPECT_EQ(vtest::RecordedRequest(m_tag), Get(path, vtest::ServerAddress("SCRIPTED")) + "\r\n");
  EXPECT_EQ(m_http->LastPort(), vtest::ServerPort("SCRIPTED"));
}

TEST_F(ZuzazaTest, ResponsesOfEveryKindAndWhatTheyLeaveAtTheDestination) {
  // The status is the HTTP code when a response was understood. When the connection itself failed
  // it is the Winsock error instead: 10054 connection reset, 10061 connection refused, 11001 host
  // not found. Note that 503 is reported as kNetCannotConnect, unlike 404, and that an oversized
  // header leaves 0.
  struct Case {
    std::string url;
    std::uint32_t result, status;
    std::string content;  // of the destination afterwards; it held "old" before
  } cases[] = {
      {ServerUrl("SCRIPTED", "/split/3/600"), 0, 200, ScriptedBody(600)},
      {ServerUrl("SCRIPTED", "/nolength/5000"), 0, 200, ScriptedBody(5000)},
      {ServerUrl("SCRIPTED", "/bigheader/9000"), kNetHttpError, 0, "old"},
      {ServerUrl("SCRIPTED", "/status/404"), kNetHttpError, 404, "old"},
      {ServerUrl("NGINX", "/no/such/file"), kNetHttpError, 404, "old"},
      {ServerUrl("SCRIPTED", "/status/503"), kNetCannotConnect, 503, "old"},
      // Each of the five attempts ends short: never a success.
      {ServerUrl("SCRIPTED", "/short/1000/10"), kNetCannotConnect, 10054, "old"},
      {"http://127.0.0.1:" + std::to_string(vtest::ClosedPort()) + "/x", kNetCannotConnect, 10061,
       "old"},
      {"http://1nvalid.example/x", kNetCannotConnect, 11001, "old"},
      // Without a proxy a 407 is an HTTP error like any other.
      {ServerUrl("SCRIPTED", "/proxyauth/basic/direct"), kNetHttpError, 407, "old"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, since a successful one replaces it. A failed fetch must leave
    // these three bytes untouched.
    ASSERT_EQ(os::WriteWholeFile(Path("out.bin"), "old"), os::kOk);
    EXPECT_EQ(Fetch(c.url), c.result) << c.url;
    EXPECT_EQ(m_http->LastStatus(), c.status) << c.url;
    EXPECT_EQ(Read("out.bin"), c.content) << c.url;
  }
  // The 407 came from the server itself and not from a proxy, so it must neither count as a
  // proxy's demand nor make the client send credentials.
  EXPECT_FALSE(m_http->ProxyAuthDemanded());
  EXPECT_EQ(vtest::RecordedRequest("/proxyauth/basic/direct").find("Proxy-Authorization"),
            std::string::npos);
}

TEST_F(ZuzazaTest, ADroppedConnectionIsRetriedWithTheFileStartedAfresh) {
  std::string url = ServerUrl("SCRIPTED", "/drop/" + m_tag + "/200000/2");
  ASSERT_EQ(Fetch(url, "out.bin", 200000), 0u);
  // Equal to one clean body: bytes received before a drop must not stay in front of those of the
  // next attempt.
  EXPECT_EQ(Read("out.bin"), ScriptedBody(200000));
  EXPECT_EQ(m_sink.Count(kProgressRestart), 2);
  int retries = 0;
  // Adds 1 for each status text that matches in full, including the URL.
  for (const auto& e : m_sink.Events())
    retries +=
        e.event == kProgressStatusText && e.text == "Connection terminated, retrying... " + url;
  EXPECT_EQ(retries, 2);
}

TEST_F(ZuzazaTest, ASilentServerFailsUnattendedRunsAndIsCancelledByAPerson) {
  TheSettings().m_dwUiMode = UI_SILENT;
  TheSettings().m_dwServerSilenceLimit = 1;
  EXPECT_EQ(Fetch(ServerUrl("SCRIPTED", "/silent")), kNetCannotConnect);
  EXPECT_EQ(m_http->LastStatus(), 10060u);
  EXPECT_TRUE(m_http->ServerGaveUp());
  // One silence is enough: the attempt is not repeated.
  EXPECT_EQ(m_sink.Count(kProgressRestart), 0);
  EXPECT_EQ(LogCount("ZUZAZA: nothing received for 1 s, giving up the connection"), 1);

  // Watched by a person, only the cancel ends the wait.
  TheSettings().m_dwUiMode = UI_PROGRESS;
  RecordingSink sink;
  sink.CancelAt(kProgressTotalAdvance, 2);
  Zuzaza http(sink);
  http.SetProxy(kAccessDirect, "", 0);
  ASSERT_EQ(os::WriteWholeFile(Path("out.bin"), "old"), os::kOk);
  EXPECT_EQ(http.FetchFile(Path("out.bin"), ServerUrl("SCRIPTED", "/silent"), 0xFFFFFFFF), 1223u);
  EXPECT_FALSE(os::PathExists(TheSettings().m_strTempFolder + "\\dld1.tmp"));
  EXPECT_EQ(Read("out.bin"), "old");
}

// What bounds a request: in unattended runs a server that falls silent for
// the silence limit, or brings less than the minimum rate over a stretch of
// that length; a slow but healthy server is waited for. A person watching
// ends a wait by cancelling, so nothing bounds it then.
TEST_F(ZuzazaTest, TheSilenceLimitAndTheMinimumRateBoundUnattendedRequestsOnly) {
  struct Case {
    const char* what;
    std::uint32_t mode, silenceLimit, minimumRate;
    std::string path;
    std::uint32_t result;
    const char* logged;  // the line that gives up, or none
  } cases[] = {
      // A byte every 200 ms keeps the connection from ever falling silent.
      {"trickle", UI_SILENT, 1, 1000, "/trickle/100/1/200", kNetCannotConnect,
       "below 1000 bytes a second, giving up the connection"},
      {"trickle, the default rate", UI_VERYSILENT, 1, 0, "/trickle/100/1/200", kNetCannotConnect,
       "below 256 bytes a second"},
      {"fast enough", UI_SILENT, 2, 1000, "/trickle/20000/1000/20", 0, nullptr},
      {"watched", UI_PROGRESS, 1, 1000, "/trickle/10/1/100", 0, nullptr},
      // 0 is the default limit, not none at all: a first answer after 1.5 s.
      {"slow start, limit 0", UI_SILENT, 0, 1000, "/trickle/16/16/0/1500", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TheLog().ClearEntries();
    SGW32P& sg = TheSettings();
    sg.m_dwUiMode = c.mode;
    sg.m_dwServerSilenceLimit = c.silenceLimit;
    sg.m_dwServerMinimumRate = c.minimumRate;
    RecordingSink sink;
    Zuzaza http(sink);
    http.SetRetryPause(0);
    http.SetProxy(kAccessDirect, "", 0);
    ASSERT_EQ(os::WriteWholeFile(Path("out.bin"), "old"), os::kOk);
    EXPECT_EQ(http.FetchFile(Path("out.bin"), ServerUrl("SCRIPTED", c.path), 0xFFFFFFFF), c.result);
    EXPECT_EQ(http.ServerGaveUp(), c.logged != nullptr);
    EXPECT_EQ(sink.Count(kProgressRestart), 0);
    if (c.logged) {
      EXPECT_EQ(LogCount(c.logged), 1);
      EXPECT_EQ(Read("out.bin"), "old");
    } else {
      EXPECT_FALSE(LogHas("giving up the connection"));
      EXPECT_NE(Read("out.bin"), "old");
    }
  }
}

TEST_F(ZuzazaTest, ACancelAtAnyEventEndsTheFetch) {
  vtest::WriteServedFile("cancel.bin", ScriptedBody(50000));
  // The cancel is tried at events from the first status text to the position reports during the
  // transfer; the result must be the same wherever it falls.
  for (std::uint32_t event :
       {kProgressStatusText, kProgressRestartPoint, kProgressItemStart, kProgressItemPosition}) {
    RecordingSink sink;
    sink.CancelAt(event);
    Zuzaza http(sink);
    http.SetProxy(kAccessDirect, "", 0);
    EXPECT_EQ(http.FetchFile(Path("out.bin"), ServerUrl("NGINX", "/cancel.bin"), 50000), 1223u)
        << event;
    // The destination did not exist before, so a cancelled fetch must not create it, not even with
    // part of the content.
    EXPECT_FALSE(os::PathExists(Path("out.bin"))) << event;
    EXPECT_FALSE(os::PathExists(TheSettings().m_strTempFolder + "\\dld1.tmp")) << event;
  }
}

// Three fetches of one URL through the proxy: without a user, with a wrong password and with the
// right one. The outcome tells a caller whether to ask for credentials (kNetProxyAuthentication)
// or to report an HTTP error.
TEST_F(ZuzazaTest, TinyproxyAcceptsTheBasicCredentialsOfTheSecondAttempt) {
  std::string content = ScriptedBody(70000);
  vtest::WriteServedFile("proxied.bin", content);
  std::string url = ServerUrl("NGINX", "/proxied.bin");
  m_http->SetProxy(kAccessHttpProxy, vtest::ServerHost("TINYPROXY"),
                   vtest::ServerPort("TINYPROXY"));

  // No user: the proxy's demand is the result.
  EXPECT_EQ(Fetch(url), kNetProxyAuthentication);
  EXPECT_EQ(m_http->LastStatus(), 407u);
  EXPECT_TRUE(m_http->ProxyAuthDemanded());

  // A wrong password: tinyproxy answers it with 401, an HTTP error.
  m_http->SetProxyCredentials(vtest::ProxyUser(), "wrong-password");
  EXPECT_EQ(Fetch(url), kNetHttpError);
  EXPECT_EQ(m_http->LastStatus(), 401u);

  m_http->SetProxy(kAccessHttpProxy, vtest::ServerHost("TINYPROXY"),
                   vtest::ServerPort("TINYPROXY"));
  m_http->SetProxyCredentials(vtest::ProxyUser(), vtest::ProxyPassword());
  ASSERT_EQ(Fetch(url), 0u);
  EXPECT_EQ(Read("out.bin"), content);
  EXPECT_EQ(m_http->Auth(), kAuthBasic);
  EXPECT_EQ(m_http->LastPath(), url);  // a proxy is sent the whole URL

  // Neither the password nor the header value that carries it is logged.
  std::string credentials = Base64Encode(vtest::ProxyUser() + ":" + vtest::ProxyPassword());
  EXPECT_TRUE(LogHas("ZUZAZA: Proxy l/p: " + vtest::ProxyUser() + "/***"));
  // Both forms are searched for, because Base64 can be turned back into the password by anyone who
  // reads the log.
  EXPECT_FALSE(LogHas(vtest::ProxyPassword()));
  EXPECT_FALSE(LogHas(credentials));
}

TEST_F(ZuzazaTest, TheSecondAttemptCarriesTheBase64OfUserAndPassword) {
  // The scripted server as the proxy shows the exact bytes.
  m_http->SetProxy(kAccessHttpProxy, vtest::ServerHost("SCRIPTED"), vtest::ServerPort("SCRIPTED"));
  // The password holds a colon and a byte outside ASCII. Only the first colon separates user and
  // password, and the byte E9 must be encoded as it is: as UTF-8 it would become two bytes and
  // change the header value.
  m_http->SetProxyCredentials("joe", "se:cr\xe9t");
  std::string url = "http://update.example:8081/proxyauth/basic/" + m_tag;
  ASSERT_EQ(Fetch(url), 0u);
  EXPECT_EQ(Read("out.bin"), ScriptedBody(32));
  EXPECT_EQ(
      vtest::RecordedRequest(m_tag),
      Get(url, "update.example:8081") + "Proxy-Authorization: Basic am9lOnNlOmNy6XQ=\r\n\r\n");
  // The port connected to is the proxy's, not the 8081 of the URL, whose host name is left to the
  // proxy.
  EXPECT_EQ(m_http->LastPort(), vtest::ServerPort("SCRIPTED"));
}

TEST_F(ZuzazaTest, ResettingTheAccessTypeKeepsTheUsersProxy) {
  m_http->SetProxy(kAccessHttpProxy, "proxy.lan", 3128);
  m_http->SetProxyCredentials("joe", "secret");
  // A mirror reached directly holds the user's settings aside.
  m_http->UseDirectConnection();
  m_http->ResetAccessType();
  std::int32_t access = 0;
  std::string host, user, password;
  std::uint32_t port = 0;
  m_http->GetProxy(&access, &host, &port);
  m_http->GetProxyCredentials(&user, &password);
  EXPECT_EQ(access, kAccessUndecided);
  EXPECT_EQ(host, "proxy.lan");
  EXPECT_EQ(port, 3128u);
  EXPECT_EQ(user, "joe");
  EXPECT_EQ(password, "secret");
  m_http->SaveProxySettings("Common", Path("proxy.ini"));
  EXPECT_EQ(os::GetProfileString(Path("proxy.ini"), "Common", "NetAcc", ""), "-1");
  EXPECT_EQ(os::GetProfileString(Path("proxy.ini"), "Common", "NetIP", ""), "proxy.lan");
  EXPECT_EQ(os::GetProfileString(Path("proxy.ini"), "Common", "NetUser", ""), "joe");
}

TEST_F(ZuzazaTest, DanteConnectsWithAnEmptyUserAndRefusesOtherDestinations) {
  std::string content = ScriptedBody(40000);
  vtest::WriteServedFile("socks.bin", content);
  m_http->SetProxy(kAccessSocks, vtest::ServerHost("DANTE"), vtest::ServerPort("DANTE"));
  ASSERT_EQ(Fetch(ServerUrl("NGINX", "/socks.bin")), 0u);
  EXPECT_EQ(Read("out.bin"), content);
  // Unlike an HTTP proxy, a SOCKS proxy only relays the connection, so the server is sent the path
  // alone, while LastPort still names the proxy's port.
  EXPECT_EQ(m_http->LastPath(), "/socks.bin");
  EXPECT_EQ(m_http->LastPort(), vtest::ServerPort("DANTE"));
  // Only 127.0.0.1 is allowed through.
  EXPECT_EQ(Fetch("http://127.0.0.2:" + std::to_string(vtest::ServerPort("NGINX")) + "/socks.bin"),
            kNetCannotConnect);
  // 91 is the SOCKS 4 reply code for a request rejected or failed.
  EXPECT_EQ(m_http->LastStatus(), 91u);
}

TEST_F(ZuzazaTest, TheSocksRequestBytesAndEveryRefusal) {
  m_http->SetProxy(kAccessSocks, vtest::ServerHost("SCRIPTED_SOCKS"),
                   vtest::ServerPort("SCRIPTED_SOCKS"));
  std::uint32_t port = vtest::ServerPort("SCRIPTED");
  ASSERT_EQ(Fetch(ServerUrl("SCRIPTED", "/ok/16/" + m_tag)), 0u);
  std::string expected = std::string("\x04\x01", 2) + static_cast<char>(port >> 8) +
                         static_cast<char>(port & 0xFF) + std::string("\x7f\x00\x00\x01\x00", 5);
  EXPECT_EQ(vtest::RecordedSocksRequest(port), expected);
  EXPECT_EQ(expected.size(), 9u);

  // The destination port selects how the scripted proxy behaves; for 91 to 93 it equals the reply
  // code expected as status. Only 93, a refusal over the user's identity, is reported as an
  // authentication problem.
  struct Case {
    std::uint32_t port, result, status;
  } cases[] = {
      {91, kNetCannotConnect, 91},
      {92, kNetCannotConnect, 92},
      {93, kNetProxyAuthentication, 93},
      // The proxy hangs up in the middle of its answer, or before it.
      {94, kNetCannotConnect, 10054},
      {95, kNetCannotConnect, 10054},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(c.port) + "/x"), c.result) << c.port;
    EXPECT_EQ(m_http->LastStatus(), c.status) << c.port;
  }
}

TEST_F(ZuzazaTest, PostsAndTheirAnswers) {
  std::string body = ScriptedBody(20000);
  std::uint32_t status = 0;
  std::string url = ServerUrl("SCRIPTED", "/status/204/" + m_tag);
  ASSERT_EQ(m_http->HttpPost(url, "application/octet-stream", body.data(),
                             static_cast<std::uint32_t>(body.size()), &status),
            0u);
  EXPECT_EQ(status, 204u);
  EXPECT_EQ(vtest::RecordedRequest(m_tag),
            "POST /status/204/" + m_tag + " HTTP/1.0\r\nHost: " + vtest::ServerAddress("SCRIPTED") +
                "\r\nUser-Agent: " + Zuzaza::UserAgent() +
                "\r\nContent-Type: application/octet-stream\r\nContent-Length: 20000\r\n\r\n" +
                body);
  EXPECT_EQ(m_http->PostCounters().files, 1u);
  EXPECT_EQ(m_http->PostCounters().bytes, 20000u);

  EXPECT_EQ(m_http->HttpPost(ServerUrl("SCRIPTED", "/status/406"), "text/plain", "x", 1, &status),
            kNetHttpError);
  EXPECT_EQ(status, 406u);
  // A post that gets no answer tells no status, whatever came before.
  EXPECT_EQ(m_http->HttpPost(url, "text/plain", "x", 1, &status), 0u);
  EXPECT_EQ(m_http->HttpPost(ServerUrl("SCRIPTED", "/close"), "text/plain", "x", 1, &status),
            kNetCannotConnect);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(m_http->LastStatus(), 0u);
}

TEST_F(ZuzazaTest, LocalSourcesAreCopied) {
  ASSERT_EQ(os::CreateDirectory(Path("src")), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("src\\local.vpu"), "local content"), os::kOk);
  ASSERT_EQ(Fetch(Path("src\\local.vpu"), "copy1.bin"), 0u);
  EXPECT_EQ(Read("copy1.bin"), "local content");
  // The URL mixes both separators, "\" from the scratch folder and "/" before the file name, and
  // must still be found.
  std::string url = "file://" + Path("src/local.vpu");
  ASSERT_EQ(Fetch(url, "copy2.bin"), 0u);
  EXPECT_EQ(Read("copy2.bin"), "local content");
  // 2 is the Windows error for a file not found; it comes through as the result and is not turned
  // into a kNet code.
  EXPECT_EQ(Fetch(Path("src\\missing.vpu"), "copy3.bin"), 2u);
}

}  // namespace
