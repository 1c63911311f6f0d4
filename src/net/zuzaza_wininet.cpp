// The HTTP client's second path: the system HTTP library, for the Internet
// Explorer settings, a proxy that demands a scheme the socket path cannot
// answer, and NTLM proxy authentication with a domain account. Its requests
// end in the same outcomes as the socket path's, so that GetInetFile and
// HttpPost treat both alike.
#include <cstdio>
#include <vector>

#include "log/setup_log.h"
#include "net/http_exchange.h"
#include "net/net_results.h"
#include "net/url_split.h"
#include "net/zuzaza.h"
#include "os/clock.h"
#include "settings/progress.h"
#include "settings/settings_record.h"

namespace {

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr std::uint32_t kPieceSize = 8192;
constexpr std::uint32_t kGetFlags = os::kInetFlagReload | os::kInetFlagNoCacheWrite |
                                    os::kInetFlagKeepConnection | os::kInetFlagNoCookies |
                                    os::kInetFlagPragmaNoCache;
constexpr std::uint32_t kPostFlags =
    os::kInetFlagNoCacheWrite | os::kInetFlagKeepConnection | os::kInetFlagNoCookies;
// The longest proxy user name and password the logon takes.
constexpr std::size_t kAccountLimit = 289;
constexpr std::size_t kPasswordBuffer = 260;

bool Is2xx(std::uint32_t status) { return status >= 200 && status <= 299; }

// Accounts and passwords the domain refused as wrong in this run (1326).
// Each further try would count as one more bad password and bring the
// account nearer to its lock-out, so no client of the run tries them again.
struct RefusedLogon {
  std::string account, password;
};
std::vector<RefusedLogon>& RefusedLogons() {
  static std::vector<RefusedLogon> refused;
  return refused;
}

bool WasRefused(const std::string& account, const std::string& password) {
  for (const RefusedLogon& refused : RefusedLogons())
    if (refused.account == account && refused.password == password) return true;
  return false;
}

void Wipe(char* buffer, std::size_t size) {
  volatile char* bytes = buffer;
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace

// One request's handles and the impersonation, released when it ends,
// whichever way: the impersonation first, then the request and the
// connection.
struct Zuzaza::SystemRequest {
  os::InternetHandle connection;
  os::InternetHandle request;
  os::Impersonation impersonation;
};

bool Zuzaza::WininetAvailable() { return os::SystemHttpLibraryExists(); }

bool Zuzaza::IEOffline() {
  os::InternetLibrary library;
  if (os::Error error = library.Load()) {
    if (!library.Found())
      LogMessage(kLogVrb, kLogInternet,
                 "ZUZAZA: IEOffline: LoadLibrary( wininet.dll ) returned 0x%08X", error);
    else
      LogMessage(kLogVrb, kLogInternet,
                 "ZUZAZA: IEOffline: GetProcAddress( InternetQueryOptionA ) returned 0x%08X",
                 error);
    return false;
  }
  std::uint32_t state = 0;
  if (os::Error error = library.QueryConnectedState(&state)) {
    LogMessage(kLogVrb, kLogInternet, "ZUZAZA: IEOffline: pfnInternetQueryOption returned 0x%08X",
               error);
    return false;
  }
  return (state & os::kInetStateDisconnectedByUser) != 0;
}

std::uint32_t Zuzaza::InitWininet() {
  if (m_inet.IsLoaded() && m_session.IsOpen()) return 0;
  if (!m_inet.IsLoaded()) {
    if (os::Error error = m_inet.Load()) return error;
    LogMessage(kLogVrb, kLogInternet, "ZUZAZA: InitWininet: %s loaded",
               m_inet.LoadedFrom().c_str());
  }
  std::string proxy;
  if (m_nAccessType == kAccessHttpProxy)
    proxy = m_strProxyHost + ":" + std::to_string(m_dwProxyPort);
  else if (m_nAccessType != kAccessIeSettings)
    return os::kErrorInvalidParameter;  // no session for other access types
  if (os::Error error = m_inet.OpenSession(UserAgent(), proxy, &m_session)) return error;
  // An unattended run gives a silent server up after the silence limit, on
  // this path as on the socket path.
  if (std::uint32_t limit = SilenceLimit()) (void)m_inet.SetTimeouts(m_session, limit * 1000);
  return 0;
}

void Zuzaza::UnloadWininet() {
  m_session.Close();
  m_inet.Unload();
}

std::uint32_t Zuzaza::SystemLibraryUnavailable(os::Error error) {
  const char* reason = m_bNtlm                              ? "NTLM proxy authentication"
                       : m_nAccessType == kAccessIeSettings ? "the Internet Explorer settings"
                                                            : "the proxy's authentication scheme";
  LogMessage(kLogMin, kLogInternet,
             "ERROR:ZUZAZA: the system HTTP library is needed for %s, and \"%s\" cannot be loaded "
             "(0x%08X)",
             reason, os::SystemHttpLibraryPath().c_str(), error);
  m_dwLastStatus = error;
  return kOutcomeSystemLibraryNeeded;
}

std::uint32_t Zuzaza::StartSystemRequest(const char* caller) {
  m_dwLastStatus = 0;
  m_strAuthenticateHead.clear();
  std::uint32_t error = InitWininet();
  if (error == 0) return kOutcomeOk;
  LogMessage(kLogMin, kLogInternet, "ERROR:%s, InitWininet() returned 0x%08X", caller, error);
  // A computer without the library cannot take this way at all.
  if (!m_inet.Found()) return SystemLibraryUnavailable(error);
  m_dwLastStatus = error;
  return kOutcomeLibraryFailed;
}

void Zuzaza::NoteSilence(os::Error error) {
  if (error == os::kInetTimeout && SilenceLimit() != 0 && !m_bServerGaveUp) {
    LogMessage(kLogNrm, kLogInternet, "ZUZAZA: nothing received for %u s, giving up the connection",
               static_cast<unsigned>(SilenceLimit()));
    m_bServerGaveUp = true;
  }
}

std::string Zuzaza::SplitSystemUrl(std::string_view url, std::uint16_t* port, std::string* host) {
  UrlSplit split = ParseUrl(url, kAccessDirect, {}, 0);
  m_strLastHost = split.hostText;
  m_dwLastPort = split.targetPort;
  m_strLastPath = split.requestPath;
  *host = split.targetHost;
  *port = static_cast<std::uint16_t>(split.targetPort);
  return split.requestPath;
}

bool Zuzaza::LogOnProxyAccount(const std::string& domain, const std::string& user) {
  if (m_bLogonTried) return m_logonToken.IsValid();
  m_bLogonTried = true;
  const std::string account = domain + "\\" + user;
  if (WasRefused(account, m_strProxyPassword)) {
    LogMessage(kLogNrm, kLogInternet,
               "ZUZAZA: LogonUser(%s) not tried again: the domain refused this account and "
               "password before in this run",
               account.c_str());
    return false;
  }
  char password[kPasswordBuffer] = {};
  m_strProxyPassword.copy(password, sizeof password - 1);
  os::Error error = os::LogonToken::LogonNetwork(domain, user, password, &m_logonToken);
  Wipe(password, sizeof password);
  if (error == 0) return true;
  LogMessage(kLogMin, kLogInternet, "ERROR: LogonUser(%s\\%s) failed 0x%08X", domain.c_str(),
             user.c_str(), error);
  if (error == os::kErrorLogonFailure) RefusedLogons().push_back({account, m_strProxyPassword});
  return false;
}

void Zuzaza::ImpersonateProxyAccount(bool logOptions, os::Impersonation* impersonation) {
  const std::string account = m_strProxyUser.substr(0, kAccountLimit);
  const std::size_t slash = account.find('\\');
  if (slash == std::string::npos) {
    LogMessage(kLogMin, kLogInternet, "ERROR: Invalid username %s", account.c_str());
    return;
  }
  if (!LogOnProxyAccount(account.substr(0, slash), account.substr(slash + 1))) return;
  if (os::Error error = impersonation->Begin(m_logonToken)) {
    LogMessage(kLogMin, kLogInternet, "ERROR: ImpersonateLoggedOnUser failed 0x%08X", error);
    return;
  }
  os::InternetConnectionOptions options;
  if (os::Error error = m_inet.QueryConnectionOptions(&options)) {
    LogMessage(kLogNrm, kLogInternet, "InternetQueryOption failed! (%d)\n",
               static_cast<int>(error));
    return;
  }
  if (logOptions) {
    LogMessage(kLogVrb, kLogInternet, "INTERNET_PER_CONN_AUTODISCOVERY_FLAGS=%d\n",
               static_cast<int>(options.autoDiscoveryFlags));
    LogMessage(kLogVrb, kLogInternet, "INTERNET_PER_CONN_FLAGS=%d\n",
               static_cast<int>(options.flags));
  }
  // The account's Internet Explorer settings apply where the session follows
  // Internet Explorer's; a proxy the user named stays the proxy.
  if (m_nAccessType == kAccessIeSettings) (void)m_inet.SetConnectionOptions(m_session, options);
}

os::Error Zuzaza::ConnectSystemRequest(const std::string& host, std::uint16_t port, bool logOptions,
                                       SystemRequest* request) {
  if (os::Error error = m_inet.SetUserAgent(m_session, UserAgent())) return error;
  if (os::Error error = m_inet.Connect(m_session, host, port, &request->connection)) return error;
  if (m_bNtlm && TheSettings().OsIs(OS_NT))
    ImpersonateProxyAccount(logOptions, &request->impersonation);
  if (!m_strProxyUser.empty())
    if (os::Error error =
            m_inet.SetProxyCredentials(request->connection, m_strProxyUser, m_strProxyPassword))
      return error;
  return 0;
}

std::uint32_t Zuzaza::HttpGetWininet(std::string_view url, BodyWriter* writer,
                                     std::uint32_t expectedSize) {
  LogMessage(kLogVrb, kLogInternet, "HttpGetWininet(%.*s)", static_cast<int>(url.size()),
             url.data());
  if (std::uint32_t outcome = StartSystemRequest("HttpGetWininet")) return outcome;
  std::string host;
  std::uint16_t port = 80;
  const std::string path = SplitSystemUrl(url, &port, &host);
  SystemRequest request;
  bool announced = false;
  std::uint32_t status = 0, unwritten = 0;
  const os::Error error = [&]() -> os::Error {
    if (os::Error e = ConnectSystemRequest(host, port, false, &request)) return e;
    if (expectedSize != kUnknownSize) {
      announced = true;
      Notify(kProgressItemStart, expectedSize);
    }
    if (os::Error e =
            m_inet.OpenRequest(request.connection, "GET", path, kGetFlags, &request.request))
      return e;
    if (os::Error e =
            m_inet.AddRequestHeaders(request.request, "UserAgent: " + UserAgent() + "\r\n",
                                     os::kInetHeaderAdd | os::kInetHeaderReplace))
      return e;
    if (os::Error e = m_inet.SendRequest(request.request)) return e;
    if (os::Error e = m_inet.QueryNumber(request.request, os::kInetQueryStatusCode, &status))
      return e;
    if (!Is2xx(status)) return 0;
    std::uint32_t length = 0;
    const bool lengthKnown =
        m_inet.QueryNumber(request.request, os::kInetQueryContentLength, &length) == 0;
    if (lengthKnown) {
      announced = true;
      Notify(kProgressItemStart, length);
    }
    char buffer[kPieceSize];
    std::uint32_t total = 0;
    // The minimum rate of unattended runs, over stretches of the silence
    // limit, as on the socket path: a byte now and then keeps the library's
    // time limit from ever striking.
    const std::uint32_t limit = SilenceLimit(), rate = MinimumRate();
    std::uint32_t stretchStart = os::TickCount();
    std::uint64_t stretchBytes = 0;
    for (;;) {
      std::uint32_t read = 0;
      if (os::Error e = m_inet.Read(request.request, buffer, sizeof buffer, &read)) return e;
      if (read == 0) break;
      if ((unwritten = writer->Write(buffer, read)) != 0) return 0;
      total += read;
      Notify(kProgressTotalAdvance, read);
      if (lengthKnown) Notify(kProgressItemPosition, total);
      stretchBytes += read;
      const std::uint32_t elapsed = os::TickCount() - stretchStart;
      if (rate != 0 && elapsed >= limit * 1000ull) {
        if (stretchBytes < std::uint64_t{rate} * limit) {
          LogMessage(kLogNrm, kLogInternet,
                     "ZUZAZA: %u bytes in %u s, below %u bytes a second, giving up the connection",
                     static_cast<unsigned>(stretchBytes), static_cast<unsigned>(elapsed / 1000),
                     static_cast<unsigned>(rate));
          m_bServerGaveUp = true;
          return os::kInetTimeout;
        }
        stretchStart += elapsed;
        stretchBytes = 0;
      }
    }
    // A body that ends before its length is a dropped connection, as on the
    // socket path: the attempt is worth repeating, the file is not whole.
    if (lengthKnown && total < length) {
      LogMessage(kLogNrm, kLogInternet, "ZUZAZA: the body ended after %u of %u bytes",
                 static_cast<unsigned>(total), static_cast<unsigned>(length));
      return os::kInetConnectionAborted;
    }
    return 0;
  }();
  request.impersonation.End();
  if (announced) Notify(kProgressItemDone, 0);
  if (unwritten != 0) {
    m_dwLastStatus = unwritten;
    return kOutcomeLibraryFailed;
  }
  if (error != 0) {
    m_dwLastStatus = error;
    LogMessage(kLogMin, kLogInternet, "ERROR:HttpGetWininet, catch returned 0x%08X", error);
    NoteSilence(error);
    const bool dropped = error == os::kInetTimeout || error == os::kInetConnectionAborted ||
                         error == os::kInetConnectionReset;
    return dropped ? kOutcomeTransferFailed : kOutcomeConnectFailed;
  }
  m_dwLastStatus = status;
  return Is2xx(status) ? kOutcomeOk : kOutcomeHttpStatus;
}

std::uint32_t Zuzaza::HttpPostWininet(std::string_view url, std::string_view contentType,
                                      const void* body, std::uint32_t length, std::uint32_t* sent) {
  LogMessage(kLogVrb, kLogInternet, "HttpPostWininet(%.*s)", static_cast<int>(url.size()),
             url.data());
  if (std::uint32_t outcome = StartSystemRequest("HttpPostWininet")) return outcome;
  std::string host;
  std::uint16_t port = 80;
  const std::string path = SplitSystemUrl(url, &port, &host);
  SystemRequest request;
  bool announced = false;
  if (length != kUnknownSize) {
    announced = true;
    Notify(kProgressItemStart, length);
  }
  std::uint32_t status = 0;
  const os::Error error = [&]() -> os::Error {
    if (os::Error e = ConnectSystemRequest(host, port, true, &request)) return e;
    if (os::Error e =
            m_inet.OpenRequest(request.connection, "POST", path, kPostFlags, &request.request))
      return e;
    const std::string headers = "UserAgent: " + UserAgent() +
                                "\r\nContent-Type: " + std::string(contentType) +
                                "\r\nContent-Length: " + std::to_string(length);
    if (os::Error e = m_inet.AddRequestHeaders(request.request, headers,
                                               os::kInetHeaderAdd | os::kInetHeaderAddIfNew))
      return e;
    if (os::Error e = m_inet.BeginRequest(request.request, length)) return e;
    const char* bytes = static_cast<const char*>(body);
    for (std::uint32_t offset = 0; offset < length;) {
      const std::uint32_t piece = length - offset < kPieceSize ? length - offset : kPieceSize;
      std::uint32_t written = 0;
      if (os::Error e = m_inet.Write(request.request, bytes + offset, piece, &written)) return e;
      *sent += written;
      Notify(kProgressItemPosition, offset);
      Notify(kProgressTotalAdvance, written);
      offset += written;
      if (written == 0) break;
    }
    if (os::Error e = m_inet.EndRequest(request.request)) return e;
    return m_inet.QueryNumber(request.request, os::kInetQueryStatusCode, &status);
  }();
  request.impersonation.End();
  if (announced) Notify(kProgressItemDone, 0);
  if (error != 0) {
    m_dwLastStatus = error;
    LogMessage(kLogMin, kLogInternet, "ERROR:HttpPostWininet, catch returned 0x%08X", error);
    NoteSilence(error);
    return error == os::kInetCannotConnect ? kOutcomeConnectFailed : kOutcomeTransferFailed;
  }
  m_dwLastStatus = status;
  return Is2xx(status) ? kOutcomeOk : kOutcomeHttpStatus;
}
