#include "net/zuzaza.h"

#include <cstdio>
#include <memory>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "net/http_connection.h"
#include "net/http_exchange.h"
#include "net/http_request.h"
#include "net/net_results.h"
#include "net/setup_temp.h"
#include "net/url_split.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "settings/base/password_form.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "winops/base/disk.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

namespace {

constexpr std::uint32_t kAttempts = 5;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

// One text shared by all clients of the process, built on first use. The constructor builds the
// "p" variant only while it is empty, so a variant chosen earlier survives the creation of another
// client.
std::string& AgentText() {
  static std::string agent;
  return agent;
}

void BuildAgent(bool full) {
  char text[100];
  std::snprintf(text, sizeof text, "Zuzaza/4.80 (%s-%d;%s)", kEditionCode,
                static_cast<int>(SETUP_BUILD), full ? "f" : "p");
  AgentText() = text;
  LogMessage(kLogVrb, kLogInternet, "ZUZAZA: Agent=%s", text);
}

// The response body into the landing file, in writes of up to 64 KB: the
// socket delivers 8 KB at a time, and fewer, larger writes keep a fast
// download from waiting on the file system.
class FileWriter final : public BodyWriter {
 public:
  explicit FileWriter(os::File& file) : m_file(file) { m_buffer.reserve(kSize); }
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    // Buffered bytes must go out before new ones that no longer fit, or the file would be out of
    // order. With 60000 bytes held and 8192 arriving, 68192 exceeds 65536: the 60000 are written
    // and the 8192 start the next buffer.
    if (m_buffer.size() + count > kSize)
      if (std::uint32_t error = Flush()) return error;
    // The buffer is empty here, because a piece this large either found it empty or has just
    // forced the flush, so writing past it keeps the order.
    if (count >= kSize) return WriteAll(data, count);
    m_buffer.append(static_cast<const char*>(data), count);
    return 0;
  }
  std::uint32_t Flush() {
    std::uint32_t error = WriteAll(m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()));
    // Cleared after a failed write as well, so a later Flush does not write the same bytes a
    // second time.
    m_buffer.clear();
    return error;
  }
  void Discard() { m_buffer.clear(); }

 private:
  static constexpr std::size_t kSize = 65536;
  std::uint32_t WriteAll(const void* data, std::uint32_t count) {
    if (count == 0) return 0;
    std::uint32_t done = 0;
    os::Error error = m_file.Write(data, count, &done);
    // A write that reports success but stores fewer bytes than asked is turned into a disk-full
    // error; otherwise a truncated download would pass for a complete one.
    if (error == os::kOk && done != count) error = os::kErrorDiskFull;
    return error;
  }
  os::File& m_file;
  std::string m_buffer;
};

std::string FileNameOfUrl(std::string_view url) {
  std::size_t cut = url.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? url : url.substr(cut + 1));
}

}  // namespace

const char* AccessTypeName(std::int32_t accessType) {
  switch (accessType) {
    case kAccessDirect:
      return "no proxy";
    case kAccessIeSettings:
      return "use IE settings";
    case kAccessHttpProxy:
      return "standard HTTP proxy (rfc2616,2617)";
    case kAccessSocks:
      return "SOCKS proxy (rfc1928,1929)";
    // An undecided access type (-1) ends up here as well, so "Invalid" in the log can simply mean
    // that no type has been chosen yet.
    default:
      return "Invalid";
  }
}

const char* AuthKindName(std::int32_t authKind, bool ntlm) {
  // NTLM is tested first because it overrides the auth kind, just as it does in UsesSystemLibrary.
  if (ntlm) return "NTLM";
  switch (authKind) {
    case kAuthBasic:
      return "basic authentication, use Winsock";
    case kAuthOther:
      return "another authentication, use WinInet";
    default:
      return "no authentication";
  }
}

std::uint32_t TransferResult(std::uint32_t outcome, std::uint32_t status, std::int32_t accessType) {
  switch (outcome) {
    case kOutcomeOk:
      return 0;
    case kOutcomeCancelled:
      return kOutcomeCancelled;
    case kOutcomeLibraryFailed:
      return status;
    case kOutcomeSystemLibraryNeeded:
      return kNetSystemLibraryNeeded;
    case kOutcomeConnectFailed:
    case kOutcomeTransferFailed:
      return kNetCannotConnect;
    default:
      break;
  }
  if (accessType == kAccessSocks && status >= 91 && status <= 93)
    return status == 93 ? kNetProxyAuthentication : kNetCannotConnect;
  // Only a proxy may ask for the proxy's credentials, the configured one or
  // Internet Explorer's; from anyone else a 407 is an HTTP error like any
  // other.
  if (status == 407 && (accessType == kAccessHttpProxy || accessType == kAccessIeSettings))
    return kNetProxyAuthentication;
  if (status >= 500 && status <= 599) return kNetCannotConnect;
  return kNetHttpError;
}

Zuzaza::Zuzaza(ProgressSink& sink, TransferScope scope) : m_sink(sink), m_scope(scope) {
  if (AgentText().empty()) BuildAgent(false);
  // Where the system library is there, a client starts with Internet
  // Explorer's settings; elsewhere undecided, which the socket path treats as
  // direct.
  if (WininetAvailable()) {
    m_nAccessType = kAccessIeSettings;
    m_nAuthKind = kAuthOther;
  }
  ApplyCredentials({}, {});
}

Zuzaza::~Zuzaza() { UnloadWininet(); }

const std::string& Zuzaza::UserAgent() {
  if (AgentText().empty()) BuildAgent(false);
  return AgentText();
}

void Zuzaza::SetAgentVariant(bool full) { BuildAgent(full); }

// --- proxy settings -----------------------------------------------------------

void Zuzaza::ApplyProxyType(std::int32_t accessType, std::string_view host, std::uint32_t port) {
  // The next request opens a session with the new settings.
  UnloadWininet();
  if (accessType == kAccessIeSettings && IEOffline()) {
    LogMessage(kLogNrm, kLogInternet, "ZUZAZA: IE in offline mode, switching to Direct connection");
    // The user's choice is kept aside for the next selection of a server and
    // for the saved settings: working offline is a passing state of Internet
    // Explorer, not a new choice.
    if (!m_beforeDirect) m_beforeDirect = CurrentProxy();
    m_beforeDirect->accessType = kAccessIeSettings;
    accessType = kAccessDirect;
  }
  m_nAccessType = accessType;
  m_nAuthKind = accessType == kAccessIeSettings ? kAuthOther : kAuthNone;
  if ((accessType == kAccessHttpProxy || accessType == kAccessSocks) && !host.empty()) {
    m_strProxyHost = std::string(host);
    m_dwProxyPort = port != 0 ? port : (accessType == kAccessHttpProxy ? 8080 : 1080);
  } else if (accessType == kAccessUndecided && !host.empty()) {
    m_strProxyHost = std::string(host);
    m_dwProxyPort = port;
  }
  if (!m_strProxyHost.empty())
    LogMessage(kLogVrb, kLogInternet, "ZUZAZA: Proxy %s:%d", m_strProxyHost.c_str(),
               static_cast<int>(m_dwProxyPort));
  LogMessage(kLogVrb, kLogInternet, "ZUZAZA: Type: %s", AccessTypeName(m_nAccessType));
  LogMessage(kLogVrb, kLogInternet, "ZUZAZA: Auth: %s", AuthKindName(m_nAuthKind, m_bNtlm));
  if (!m_strProxyUser.empty())
    LogMessage(kLogVrb, kLogInternet, "ZUZAZA: Proxy l/p: %s/***", m_strProxyUser.c_str());
}

void Zuzaza::ApplyCredentials(std::string_view user, std::string_view password) {
  // Other credentials are another account for NTLM's logon.
  if (user != m_strProxyUser || password != m_strProxyPassword) {
    m_logonToken.Close();
    m_bLogonTried = false;
  }
  m_strProxyUser = std::string(user);
  m_strProxyPassword = std::string(password);
  m_strBasicCredentials = Base64Encode(m_strProxyUser + ":" + m_strProxyPassword);
  // Neither the password nor the header value that carries it may reach a
  // log file; short texts would mask ordinary words.
  if (m_strProxyPassword.size() >= 4) TheLog().AddSecret(m_strProxyPassword);
  if (!m_strProxyPassword.empty()) TheLog().AddSecret(m_strBasicCredentials);
}

void Zuzaza::SetProxy(std::int32_t accessType, std::string_view host, std::uint32_t port) {
  // Settings chosen now replace whatever a mirror's direct connection saved.
  m_beforeDirect.reset();
  ApplyProxyType(accessType, host, port);
}

// Each output may be null. While a mirror's direct connection is in force this reports the direct
// settings, whereas SaveProxySettings writes the ones put aside.
void Zuzaza::GetProxy(std::int32_t* accessType, std::string* host, std::uint32_t* port) const {
  if (accessType) *accessType = m_nAccessType;
  if (host) *host = m_strProxyHost;
  if (port) *port = m_dwProxyPort;
}

void Zuzaza::SetProxyCredentials(std::string_view user, std::string_view password) {
  m_beforeDirect.reset();
  ApplyCredentials(user, password);
}

void Zuzaza::GetProxyCredentials(std::string* user, std::string* password) const {
  if (user) *user = m_strProxyUser;
  if (password) *password = m_strProxyPassword;
}

void Zuzaza::SetNtlm(bool ntlm) {
  // As with the other setters, dropping the saved state turns a later RestoreConnection into a
  // no-op, so the new choice is not overwritten by older settings.
  m_beforeDirect.reset();
  m_bNtlm = ntlm;
}

Zuzaza::ProxyState Zuzaza::CurrentProxy() const {
  return {m_nAccessType,  m_strProxyHost,     m_dwProxyPort,
          m_strProxyUser, m_strProxyPassword, m_bNtlm};
}

void Zuzaza::ApplyProxy(const ProxyState& state) {
  // NTLM and the credentials come first because ApplyProxyType logs them, and its lines should
  // describe the new state.
  m_bNtlm = state.ntlm;
  ApplyCredentials(state.user, state.password);
  // Host and port are assigned directly because ApplyProxyType ignores an empty host. Without
  // this, switching to a direct connection would keep the old proxy's address, and GetProxy would
  // go on reporting it.
  m_strProxyHost = state.host;
  m_dwProxyPort = state.port;
  ApplyProxyType(state.accessType, state.host, state.port);
}

void Zuzaza::UseDirectConnection() {
  // Only the first call saves. A second mirror in a row would otherwise store the direct
  // connection over the user's settings, and those could not be restored.
  if (!m_beforeDirect) m_beforeDirect = CurrentProxy();
  ProxyState direct;
  direct.accessType = kAccessDirect;
  // SetProxy would not do here: it resets m_beforeDirect and so would lose the state just saved.
  ApplyProxy(direct);
}

void Zuzaza::RestoreConnection() {
  if (!m_beforeDirect) return;
  ProxyState saved = std::move(*m_beforeDirect);
  // Moving out of the optional leaves it engaged, so it has to be reset explicitly; otherwise the
  // next UseDirectConnection would take the emptied state for a saved one. The auth kind is not
  // part of the state, so a proxy that wants credentials has to ask again with a 407.
  m_beforeDirect.reset();
  ApplyProxy(saved);
}

void Zuzaza::ResetAccessType() {
  RestoreConnection();
  const std::string host = m_strProxyHost;
  SetProxy(kAccessUndecided, host, m_dwProxyPort);
}

void Zuzaza::LoadProxySettings(std::string_view section, std::string_view file) {
  std::string path = file.empty() ? TheSettings().ProxyIniPath({}) : std::string(file);
  std::int32_t accessType = os::GetProfileInt(path, section, "NetAcc", -1);
  std::string host = os::GetProfileString(path, section, "NetIP", m_strProxyHost);
  std::uint32_t port = static_cast<std::uint32_t>(
      os::GetProfileInt(path, section, "NetPort", static_cast<std::int32_t>(m_dwProxyPort)));
  // Undecided where the system library is there: Internet Explorer's settings.
  if (accessType == kAccessUndecided && WininetAvailable()) accessType = kAccessIeSettings;
  m_beforeDirect.reset();
  m_bNtlm = os::GetProfileInt(path, section, "UseNTLM", 0) != 0;
  std::string user = os::GetProfileString(path, section, "NetUser", m_strProxyUser);
  std::string stored = os::GetProfileString(path, section, "NetPwd", "\x01");
  // The credentials first, so that a choice kept aside holds them too.
  ApplyCredentials(user, stored == "\x01" ? m_strProxyPassword : DecodeStoredPassword(stored));
  ApplyProxyType(accessType, host, port);
}

void Zuzaza::SaveProxySettings(std::string_view section, std::string_view file) const {
  std::string path = file.empty() ? TheSettings().ProxyIniPath({}) : std::string(file);
  // What the user chose, not a mirror's passing direct connection.
  ProxyState state = m_beforeDirect ? *m_beforeDirect : CurrentProxy();
  os::WriteProfileString(path, section, "NetAcc", std::to_string(state.accessType));
  os::WriteProfileString(path, section, "NetIP", state.host);
  os::WriteProfileString(path, section, "NetPort", std::to_string(state.port));
  os::WriteProfileString(path, section, "NetUser", state.user);
  os::WriteProfileString(path, section, "NetPwd", EncodeStoredPassword(state.password));
  os::WriteProfileString(path, section, "UseNTLM", state.ntlm ? "1" : "0");
}

TransferCount Zuzaza::RunTotals() {
  const TransferCounters& c = TheSettings().m_counters;
  return {c.files, c.bytes, c.milliseconds};
}

// --- the socket path ------------------------------------------------------------

void Zuzaza::Notify(std::uint32_t event, std::uint32_t value, const char* text) {
  // The exception unwinds through the request methods, whose local connection and exchange are
  // destroyed on the way. Callers of Notify therefore need a handler above them; GetInetFile,
  // FetchFile and HttpPost provide it.
  if (m_sink.OnProgressEvent(event, value, text) == -1) throw UserAbort{};
}

void Zuzaza::StatusText(std::uint32_t stringId, std::string_view tail) {
  std::string text;
  TheSettings().LoadString(stringId, &text);
  text.append(tail);
  Notify(kProgressStatusText, 0, text.c_str());
}

std::uint32_t Zuzaza::SilenceLimit() const {
  const SGW32P& sg = TheSettings();
  // Only a person watching can end a wait on a silent server; an unattended
  // run gives up after the limit, so it never holds the instance lock forever.
  if (sg.m_dwUiMode != UI_SILENT && sg.m_dwUiMode != UI_VERYSILENT) return 0;
  return sg.m_dwServerSilenceLimit != 0 ? sg.m_dwServerSilenceLimit : kDefaultServerSilenceLimit;
}

std::uint32_t Zuzaza::MinimumRate() const {
  // A slow link is no reason to stop a transfer, however long it takes: a
  // rate and not a deadline bounds it. Watched by a person, neither applies.
  const SGW32P& sg = TheSettings();
  if (SilenceLimit() == 0) return 0;
  return sg.m_dwServerMinimumRate != 0 ? sg.m_dwServerMinimumRate : kDefaultServerMinimumRate;
}

// The kind becomes Basic only after a proxy's 407, through ProxyAuthenticationAsked. The first
// request thus goes out without credentials, and the password is sent only to a configured HTTP
// proxy that has asked for it.
bool Zuzaza::SendsCredentials() const {
  return m_nAuthKind == kAuthBasic && m_nAccessType == kAccessHttpProxy && !m_strProxyUser.empty();
}

std::uint32_t Zuzaza::OpenConnection(const char* caller, std::string_view url, UrlSplit* split,
                                     std::unique_ptr<HttpConnection>* connection) {
  // Both are cleared before anything can fail, so that a 407 and its header from the previous
  // attempt are not read as the answer to this one.
  m_dwLastStatus = 0;
  m_strAuthenticateHead.clear();
  if (os::Error error = m_sockets.Start()) {
    m_dwLastStatus = error;
    LogMessage(kLogMin, kLogInternet, "ERROR:%s, InitWinsock() returned 0x%08X", caller, error);
    return kOutcomeLibraryFailed;
  }
  *split = ParseUrl(url, m_nAccessType, m_strProxyHost, m_dwProxyPort);
  // Kept before connecting, so that the last host, port and path describe the request even when
  // the connection fails. Behind a proxy the port is the proxy's, while the host text is still the
  // target's.
  m_strLastHost = split->hostText;
  m_dwLastPort = split->connectPort;
  m_strLastPath = split->requestPath;
  if (std::uint32_t error = WinsockTcpConnect(split->connectHost, split->connectPort, connection)) {
    m_dwLastStatus = error;
    LogMessage(kLogMin, kLogInternet, "ERROR:%s, WinsockTcpConnect() returned 0x%08X", caller,
               error);
    return kOutcomeConnectFailed;
  }
  return kOutcomeOk;
}

std::uint32_t Zuzaza::HttpGetWinsock(std::string_view url, BodyWriter* writer,
                                     std::uint32_t expectedSize) {
  LogMessage(kLogVrb, kLogInternet, "HttpGetWinsock(%.*s)", static_cast<int>(url.size()),
             url.data());
  UrlSplit split;
  std::unique_ptr<HttpConnection> connection;
  if (std::uint32_t outcome = OpenConnection("HttpGetWinsock", url, &split, &connection))
    return outcome;
  bool announced = expectedSize != kUnknownSize;
  if (announced) Notify(kProgressItemStart, expectedSize);
  HttpExchange exchange(*connection, m_sink, SilenceLimit(), MinimumRate());
  std::uint32_t outcome = kOutcomeOk;
  if (m_nAccessType == kAccessSocks)
    outcome = exchange.SocksConnect(split.hostText, m_strProxyUser, &m_dwLastStatus);
  if (outcome == kOutcomeOk) {
    std::string request =
        BuildGetRequest(split.requestPath, split.hostText, UserAgent(),
                        SendsCredentials() ? m_strBasicCredentials : std::string());
    if (std::uint32_t error = exchange.SendAll(request)) {
      m_dwLastStatus = error;
      outcome = kOutcomeTransferFailed;
    } else {
      outcome = exchange.ReadResponse(writer, &m_dwLastStatus);
      m_strAuthenticateHead = exchange.AuthenticateHead();
    }
  }
  m_bServerGaveUp = exchange.GaveUp();
  if (announced || exchange.LengthAnnounced()) Notify(kProgressItemDone, 0);
  return outcome;
}

std::uint32_t Zuzaza::HttpPostWinsock(std::string_view url, std::string_view contentType,
                                      const void* body, std::uint32_t length, std::uint32_t* sent) {
  if (length != kUnknownSize) Notify(kProgressItemStart, length);
  LogMessage(kLogVrb, kLogInternet, "HttpPostWinsock(%.*s)", static_cast<int>(url.size()),
             url.data());
  UrlSplit split;
  std::unique_ptr<HttpConnection> connection;
  if (std::uint32_t outcome = OpenConnection("HttpPostWinsock", url, &split, &connection))
    return outcome;
  HttpExchange exchange(*connection, m_sink, SilenceLimit(), MinimumRate());
  if (m_nAccessType == kAccessSocks) {
    std::uint32_t outcome = exchange.SocksConnect(split.hostText, m_strProxyUser, &m_dwLastStatus);
    m_bServerGaveUp = exchange.GaveUp();
    if (outcome != kOutcomeOk) return outcome;
  }
  std::string head =
      BuildPostHead(split.requestPath, split.hostText, UserAgent(), contentType, length,
                    SendsCredentials() ? m_strBasicCredentials : std::string());
  if (std::uint32_t error = exchange.SendAll(head)) {
    m_dwLastStatus = error;
    return kOutcomeTransferFailed;
  }
  const char* bytes = static_cast<const char*>(body);
  std::uint32_t offset = 0;
  while (offset < length) {
    std::uint32_t piece = length - offset < 8192 ? length - offset : 8192;
    std::uint32_t done = 0;
    if (std::uint32_t error = exchange.SendOnce(bytes + offset, piece, &done)) {
      m_dwLastStatus = error;
      return kOutcomeTransferFailed;
    }
    *sent += done;
    Notify(kProgressItemPosition, offset);
    Notify(kProgressTotalAdvance, done);
    offset += done;
    if (done == 0) break;
  }
  std::uint32_t outcome = exchange.ReadResponse(nullptr, &m_dwLastStatus);
  m_strAuthenticateHead = exchange.AuthenticateHead();
  m_bServerGaveUp = exchange.GaveUp();
  return outcome;
}

bool Zuzaza::ProxyAuthenticationAsked(const std::string& authenticateHead, bool systemLibrary) {
  if (m_dwLastStatus != 407) return false;
  if (m_nAccessType != kAccessHttpProxy && m_nAccessType != kAccessIeSettings) return false;
  m_bProxyAuthDemanded = true;
  if (m_nAuthKind != kAuthNone || systemLibrary) return false;
  m_nAuthKind = ParseProxyAuthenticate(authenticateHead);
  LogMessage(kLogVrb, kLogInternet, "ZUZAZA: Auth: %s", AuthKindName(m_nAuthKind, m_bNtlm));
  return !m_strProxyUser.empty();
}

std::uint32_t Zuzaza::GetInetFile(std::string_view destination, std::string_view url,
                                  std::uint32_t expectedSize) {
  SGW32P& sg = TheSettings();
  if (sg.m_strTempFolder.empty() || !os::DirectoryExists(sg.m_strTempFolder)) {
    if (std::uint32_t error = CreateSetupTemp()) return error;
  }
  std::string landing = JoinPath(sg.m_strTempFolder, "dld1.tmp");
  (void)os::DeleteFile(landing);
  os::Error error = os::kOk;
  os::File file = os::File::Open(landing, os::FileAccess::kReadWrite,
                                 os::FileDisposition::kCreateAlways, os::kShareRead, &error);
  if (!file.IsOpen()) {
    LogMessage(kLogMin, kLogInternet, "ERROR:GetInetFile, CreateFile( \"%s\") returned 0x%08X",
               landing.c_str(), error);
    return error;
  }
  auto count = [&] {
    if (m_scope != TransferScope::kRun) return;
    std::uint64_t size = 0;
    (void)file.GetSize(&size);
    sg.m_counters.files += 1;
    sg.m_counters.bytes += static_cast<std::uint32_t>(size);
  };
  FileWriter writer(file);
  std::uint32_t outcome = kOutcomeOk;
  try {
    Notify(kProgressRestartPoint, 0);
    bool stopped = false;
    for (std::uint32_t attempt = 1; attempt <= kAttempts && !stopped; ++attempt) {
      writer.Discard();
      (void)file.Seek(0, os::SeekOrigin::kBegin);
      (void)file.Truncate();
      m_bServerGaveUp = false;
      const bool systemLibrary = UsesSystemLibrary();
      outcome = systemLibrary ? HttpGetWininet(url, &writer, expectedSize)
                              : HttpGetWinsock(url, &writer, expectedSize);
      if (std::uint32_t unwritten = writer.Flush(); unwritten && outcome == kOutcomeOk) {
        outcome = kOutcomeLibraryFailed;
        m_dwLastStatus = unwritten;
      }
      bool retry = false;
      switch (outcome) {
        case kOutcomeConnectFailed:
          StatusText(2617, "");
          break;
        case kOutcomeTransferFailed:
          // A server that fell silent or too slow is not asked again: each
          // attempt would cost the whole limit once more.
          if (m_bServerGaveUp) {
            StatusText(2617, "");
            break;
          }
          StatusText(2618, " " + std::string(url));
          retry = true;
          break;
        case kOutcomeHttpStatus: {
          char code[16];
          std::snprintf(code, sizeof code, " %03u", static_cast<unsigned>(m_dwLastStatus));
          StatusText(2619, code);
          retry = ProxyAuthenticationAsked(m_strAuthenticateHead, systemLibrary);
          break;
        }
        default:
          break;
      }
      if (!retry) {
        stopped = true;
      } else if (attempt < kAttempts) {
        if (outcome == kOutcomeTransferFailed) os::Sleep(m_dwRetryPause);
        Notify(kProgressRestart, 0);
      }
    }
    if (stopped) count();
  } catch (const UserAbort&) {
    count();
    file.Close();
    (void)os::DeleteFile(landing);
    return kOutcomeCancelled;
  }
  file.Close();
  std::uint32_t result = TransferResult(outcome, m_dwLastStatus, m_nAccessType);
  if (result == 0) {
    (void)os::DeleteFile(destination);
    if (os::MoveFile(landing, destination) != os::kOk) {
      if (!CopyFileWithRetry(landing, destination, false)) {
        result = os::LastError();
        LogMessage(kLogMin, kLogInternet,
                   "ERROR:GetInetFile, CopyFile( \"%s\", \"%s\" ) returned 0x%08X", landing.c_str(),
                   std::string(destination).c_str(), result);
      }
    }
  }
  (void)os::DeleteFile(landing);
  return result;
}

std::uint32_t Zuzaza::compatCopyFile(std::string_view destination, std::string_view source,
                                     std::uint32_t expectedSize) {
  std::string path(source.substr(0, 7) == "file://" ? source.substr(7) : source);
  for (char& c : path)
    if (c == '/') c = '\\';
  if (!CopyFileWithRetry(path, destination, false)) {
    std::uint32_t error = os::LastError();
    LogMessage(kLogMin, kLogInternet, "compatCopyFile( %s, %s ) failed with error 0x%08X",
               path.c_str(), std::string(destination).c_str(), error);
    return error;
  }
  Notify(kProgressTotalAdvance, expectedSize);
  return 0;
}

std::uint32_t Zuzaza::FetchFile(std::string_view destination, std::string_view url,
                                std::uint32_t expectedSize) {
  SGW32P& sg = TheSettings();
  std::uint32_t start = 0;
  m_bServerGaveUp = false;
  try {
    std::string name = FileNameOfUrl(url);
    StatusText(2600, " " + name);
    if (expectedSize != 0 && expectedSize != kUnknownSize) {
      std::uint64_t free = GetDiskFreeBytes(FolderOf(destination));
      if (free < 0x100000000ULL && free < expectedSize) {
        LogMessage(kLogMin, kLogInternet, "Not enough space to download %s ( %u < %d )",
                   std::string(destination).c_str(), static_cast<unsigned>(free),
                   static_cast<int>(expectedSize));
        return os::kErrorDiskFull;
      }
    }
    m_fileCounters = {};
    start = os::TickCount();
    std::uint32_t result = url.substr(0, 7) == "http://"
                               ? GetInetFile(destination, url, expectedSize)
                               : compatCopyFile(destination, url, expectedSize);
    std::uint32_t elapsed = os::TickCount() - start;
    if (m_scope == TransferScope::kRun) sg.m_counters.milliseconds += elapsed;
    if (result != 0) return result;
    std::uint64_t size = 0;
    (void)os::GetFileSize(destination, &size);
    m_fileCounters = {1, static_cast<std::uint32_t>(size), elapsed};
    StatusText(2601, " " + name);
    if (m_currentServerUrl) {
      std::string used = m_currentServerUrl();
      LogMessage(kLogVrb, kLogInternet, "Used server: %s", used.c_str());
      if (m_scope == TransferScope::kRun) sg.m_strLastUsedServer = used;
    }
    return 0;
  } catch (const UserAbort&) {
    if (start != 0 && m_scope == TransferScope::kRun)
      sg.m_counters.milliseconds += os::TickCount() - start;
    return kOutcomeCancelled;
  }
}

std::uint32_t Zuzaza::HttpPost(std::string_view url, std::string_view contentType, const void* body,
                               std::uint32_t length, std::uint32_t* status) {
  if (status) *status = 0;
  std::uint32_t sent = 0;
  std::uint32_t start = os::TickCount();
  std::uint32_t outcome = kOutcomeOk;
  try {
    Notify(kProgressRestartPoint, 0);
    m_postCounters = {};
    start = os::TickCount();
    for (std::uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
      m_bServerGaveUp = false;
      const bool systemLibrary = UsesSystemLibrary();
      outcome = systemLibrary ? HttpPostWininet(url, contentType, body, length, &sent)
                              : HttpPostWinsock(url, contentType, body, length, &sent);
      bool retry = false;
      if (outcome == kOutcomeConnectFailed) {
        StatusText(2617, "");
      } else if (outcome == kOutcomeHttpStatus) {
        char code[16];
        std::snprintf(code, sizeof code, " %03u", static_cast<unsigned>(m_dwLastStatus));
        StatusText(2619, code);
        retry = ProxyAuthenticationAsked(m_strAuthenticateHead, systemLibrary);
      }
      if (!retry || attempt == kAttempts) break;
      Notify(kProgressRestart, 0);
    }
  } catch (const UserAbort&) {
    outcome = kOutcomeCancelled;
  }
  m_postCounters = {sent > 0 ? 1u : 0u, sent, os::TickCount() - start};
  if (outcome == kOutcomeOk || outcome == kOutcomeHttpStatus) {
    if (status) *status = m_dwLastStatus;
  }
  return TransferResult(outcome, m_dwLastStatus, m_nAccessType);
}
