// The program's HTTP client: fetches a URL into a file and posts a buffer,
// speaking HTTP/1.0 over sockets, directly, through an HTTP proxy with Basic
// authentication or through a SOCKS 4 proxy. The Internet Explorer settings,
// a proxy that demands another scheme than Basic, and NTLM go through the
// system HTTP library instead (zuzaza_wininet.cpp). Local sources ("file://"
// URLs and plain paths) are copied. Every transfer reports progress through
// the sink and stops with 1223 when the sink asks to cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/inet.h"
#include "os/logon.h"
#include "os/socket.h"
#include "settings/proxy_store.h"

class BodyWriter;
class HttpConnection;
class ProgressSink;
struct UrlSplit;

enum AccessType : std::int32_t {
  kAccessUndecided = -1,  // the socket path treats it as direct
  kAccessDirect = 0,
  kAccessIeSettings = 1,  // always through the system HTTP library
  kAccessHttpProxy = 2,
  kAccessSocks = 3,
};

enum AuthKind : std::int32_t {
  kAuthNone = 0,   // none, or not known yet
  kAuthBasic = 1,  // sent by the socket path
  kAuthOther = 2,  // left to the system HTTP library
};

// Files, bytes and milliseconds of one transfer (or of the whole run).
struct TransferCount {
  std::uint32_t files = 0;
  std::uint32_t bytes = 0;
  std::uint32_t milliseconds = 0;
};

// The log texts of the access types and auth kinds.
const char* AccessTypeName(std::int32_t accessType);
const char* AuthKindName(std::int32_t authKind, bool ntlm);

// The result a request path's outcome gives a fetch or a post: 0, 1223, the
// stored error, or the program's connect, proxy-authentication and HTTP
// error codes. A 407 asks for credentials only from a proxy (a configured
// HTTP proxy or Internet Explorer's), a SOCKS refusal only from a SOCKS
// proxy. A computer without the system library gives 0x20000020.
std::uint32_t TransferResult(std::uint32_t outcome, std::uint32_t status, std::int32_t accessType);

// Whether a client's transfers are the run's: counted in the run-wide
// totals and naming the server last used. A private client (the proxy
// page's connection test) leaves both alone.
enum class TransferScope { kRun, kPrivate };

class Zuzaza {
 public:
  explicit Zuzaza(ProgressSink& sink, TransferScope scope = TransferScope::kRun);
  ~Zuzaza();
  Zuzaza(const Zuzaza&) = delete;
  Zuzaza& operator=(const Zuzaza&) = delete;

  void SetProxy(std::int32_t accessType, std::string_view host, std::uint32_t port);
  void GetProxy(std::int32_t* accessType, std::string* host, std::uint32_t* port) const;
  void SetProxyCredentials(std::string_view user, std::string_view password);
  void GetProxyCredentials(std::string* user, std::string* password) const;
  void SetNtlm(bool ntlm);
  bool Ntlm() const { return m_bNtlm; }
  // The user-agent's variant tag: "f" when set, else "p".
  void SetAgentVariant(bool full);
  static const std::string& UserAgent();
  // From a section of setup.ini ("Common" unless named) of the setup folder
  // (or the proxy-settings file the command line named), or of `file` when
  // given. The password is kept in its protected stored form.
  void LoadProxySettings(std::string_view section, std::string_view file = {});
  void SaveProxySettings(std::string_view section, std::string_view file = {}) const;

  // For a mirror reached without the proxy: a direct connection now, and the
  // settings the client had before that when the next server is selected.
  void UseDirectConnection();
  void RestoreConnection();
  // The access type undecided again, so that the way to the servers is
  // asked for anew; the user's proxy, port and credentials stay, also when
  // a mirror reached directly holds them aside just now.
  void ResetAccessType();

  // 0 or an error code. An expected size of 0 or 0xFFFFFFFF is unknown.
  std::uint32_t FetchFile(std::string_view destination, std::string_view url,
                          std::uint32_t expectedSize);
  std::uint32_t HttpPost(std::string_view url, std::string_view contentType, const void* body,
                         std::uint32_t length, std::uint32_t* status);

  // The last request: HTTP status (or the socket error, or the SOCKS reply),
  // host text with any port, connect port, request path.
  std::uint32_t LastStatus() const { return m_dwLastStatus; }
  const std::string& LastHost() const { return m_strLastHost; }
  std::uint32_t LastPort() const { return m_dwLastPort; }
  const std::string& LastPath() const { return m_strLastPath; }
  const TransferCount& FileCounters() const { return m_fileCounters; }
  const TransferCount& PostCounters() const { return m_postCounters; }
  bool ProxyAuthDemanded() const { return m_bProxyAuthDemanded; }
  // Whether the last request was given up because the server fell silent
  // or too slow (unattended runs only).
  bool ServerGaveUp() const { return m_bServerGaveUp; }
  std::int32_t Access() const { return m_nAccessType; }
  std::int32_t Auth() const { return m_nAuthKind; }

  // What the run fetched over HTTP, all transfers together (the settings
  // record's run-wide counters).
  static TransferCount RunTotals();

  // The url of the current server, which "Used server:" names after a fetch.
  void SetCurrentServerUrl(std::function<std::string()> currentServerUrl) {
    m_currentServerUrl = std::move(currentServerUrl);
  }
  // The pause before a repeated attempt after a dropped connection (5 s).
  void SetRetryPause(std::uint32_t milliseconds) { m_dwRetryPause = milliseconds; }

  // Whether Internet Explorer works offline ("Work offline" chosen by the
  // user); a library that cannot tell counts as online.
  static bool IEOffline();
  // Whether the system folder holds the system HTTP library.
  static bool WininetAvailable();

 private:
  struct ProxyState {
    std::int32_t accessType = kAccessUndecided;
    std::string host;
    std::uint32_t port = 0;
    std::string user;
    std::string password;
    bool ntlm = false;
  };
  ProxyState CurrentProxy() const;
  void ApplyProxy(const ProxyState& state);
  void ApplyProxyType(std::int32_t accessType, std::string_view host, std::uint32_t port);
  void ApplyCredentials(std::string_view user, std::string_view password);
  // Event to the sink; throws UserAbort when it asks to cancel.
  void Notify(std::uint32_t event, std::uint32_t value, const char* text = nullptr);
  void StatusText(std::uint32_t stringId, std::string_view tail);
  // Whether an attempt goes through the system HTTP library: for the
  // Internet Explorer settings and a scheme the socket path cannot answer,
  // and for NTLM where there is an HTTP proxy to answer it (a direct
  // connection and a SOCKS proxy have none).
  bool UsesSystemLibrary() const {
    return m_nAuthKind == kAuthOther || (m_bNtlm && m_nAccessType == kAccessHttpProxy);
  }
  std::uint32_t SilenceLimit() const;
  std::uint32_t MinimumRate() const;
  bool SendsCredentials() const;
  // The socket library started and the connection to the server of `url`
  // (or to the proxy that reaches it) made, the URL's parts kept for the
  // log: kOutcomeOk, or the outcome of the step that failed, logged as
  // `caller`'s.
  std::uint32_t OpenConnection(const char* caller, std::string_view url, UrlSplit* split,
                               std::unique_ptr<HttpConnection>* connection);
  std::uint32_t HttpGetWinsock(std::string_view url, BodyWriter* writer,
                               std::uint32_t expectedSize);
  std::uint32_t HttpPostWinsock(std::string_view url, std::string_view contentType,
                                const void* body, std::uint32_t length, std::uint32_t* sent);
  std::uint32_t GetInetFile(std::string_view destination, std::string_view url,
                            std::uint32_t expectedSize);
  std::uint32_t compatCopyFile(std::string_view destination, std::string_view source,
                               std::uint32_t expectedSize);
  // A 407 after an attempt: true when the attempt is worth repeating. The
  // system library has answered what it could itself.
  bool ProxyAuthenticationAsked(const std::string& authenticateHead, bool systemLibrary);

  // The path through the system HTTP library (zuzaza_wininet.cpp).
  struct SystemRequest;
  std::uint32_t InitWininet();
  void UnloadWininet();
  // A request on the system library's path that ended with the library's
  // time limit: in an unattended run the server fell silent, and is given up.
  void NoteSilence(os::Error error);
  // InitWininet for a request: kOutcomeOk, or the outcome of its failure.
  std::uint32_t StartSystemRequest(const char* caller);
  // The URL's parts for the library, kept as the last request's.
  std::string SplitSystemUrl(std::string_view url, std::uint16_t* port, std::string* host);
  // The agent, the connection, the impersonation for NTLM and the proxy's
  // credentials: 0 or the library's error.
  os::Error ConnectSystemRequest(const std::string& host, std::uint16_t port, bool logOptions,
                                 SystemRequest* request);
  void ImpersonateProxyAccount(bool logOptions, os::Impersonation* impersonation);
  bool LogOnProxyAccount(const std::string& domain, const std::string& user);
  std::uint32_t HttpGetWininet(std::string_view url, BodyWriter* writer,
                               std::uint32_t expectedSize);
  std::uint32_t HttpPostWininet(std::string_view url, std::string_view contentType,
                                const void* body, std::uint32_t length, std::uint32_t* sent);
  std::uint32_t SystemLibraryUnavailable(os::Error error);

  ProgressSink& m_sink;
  TransferScope m_scope;
  std::uint32_t m_dwLastStatus = 0;
  std::string m_strLastHost;
  std::uint32_t m_dwLastPort = 0;
  std::string m_strLastPath;
  TransferCount m_fileCounters;
  TransferCount m_postCounters;
  bool m_bProxyAuthDemanded = false;
  bool m_bServerGaveUp = false;
  std::int32_t m_nAccessType = kAccessUndecided;
  std::int32_t m_nAuthKind = kAuthNone;
  std::string m_strProxyHost;
  std::uint32_t m_dwProxyPort = 0;
  std::string m_strProxyUser;
  std::string m_strProxyPassword;
  std::string m_strBasicCredentials;
  bool m_bNtlm = false;
  std::string m_strAuthenticateHead;
  std::optional<ProxyState> m_beforeDirect;
  os::SocketLibrary m_sockets;
  // The system library and its session (closed before the library goes).
  os::InternetLibrary m_inet;
  os::InternetHandle m_session;
  // NTLM's domain logon: one per client, whatever the number of requests,
  // kept until the credentials change.
  os::LogonToken m_logonToken;
  bool m_bLogonTried = false;
  std::function<std::string()> m_currentServerUrl;
  std::uint32_t m_dwRetryPause = 5000;
};

// A client as the place where the settings record loads and saves the proxy
// settings (the run-wide one is installed by the downloader).
class ZuzazaProxyStore final : public ProxySettingsStore {
 public:
  explicit ZuzazaProxyStore(Zuzaza& http) : m_http(http) {}
  void LoadProxySettings(std::string_view section, std::string_view path) override {
    m_http.LoadProxySettings(section, path);
  }
  void SaveProxySettings(std::string_view section, std::string_view path) override {
    m_http.SaveProxySettings(section, path);
  }

 private:
  Zuzaza& m_http;
};
