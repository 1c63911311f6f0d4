// The emulated machine's system HTTP library. It is part of the machine, not
// of the program under test, so it has an HTTP/1.1 client of its own
// (http_wire.h) rather than the program's: the program's faults cannot hide
// behind the same code on both of its paths. It does what the program relies
// on WinInet for:
// - the Internet Explorer settings of the thread's user (the registry's
//   "Internet Settings": ProxyEnable, ProxyServer, GlobalUserOffline), or a
//   named proxy;
// - a proxy's demand for credentials, answered with those set on the
//   connection: Basic, or NTLM's three messages on one kept connection
//   (ntlm_messages.h), the request and its body sent again after each;
// - WinInet's error codes and its time limit for a silent peer (30 s unless
//   the session sets another).
// A machine.ini that lists "wininet.dll" under [Machine] MissingLibraries has
// no such library; MissingFunctions takes single functions away.
#include "os/inet.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "os/host/http_wire.h"
#include "os/host/impersonation.h"
#include "os/host/machine.h"
#include "os/host/ntlm_messages.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

constexpr Error kInetIncorrectHandleState = 12019;
constexpr const char* kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kFunctions[] = {"InternetOpenA",        "InternetCloseHandle",
                                      "InternetConnectA",     "InternetReadFile",
                                      "InternetWriteFile",    "InternetSetOptionA",
                                      "HttpOpenRequestA",     "HttpAddRequestHeadersA",
                                      "HttpSendRequestA",     "HttpSendRequestExA",
                                      "HttpEndRequestA",      "HttpQueryInfoA",
                                      "InternetQueryOptionA", "InternetGetLastResponseInfoA"};

// What Internet Explorer's settings of a user say.
struct IeSettings {
  bool proxyEnabled = false;
  std::string proxyServer;  // "host:port" for HTTP, or empty
  bool offline = false;
};

// "host:port", or "http=host:port;ftp=..." with a server for each protocol.
std::string HttpProxyOf(const std::string& server) {
  if (server.find('=') == std::string::npos) return server;
  for (std::size_t pos = 0; pos < server.size();) {
    std::size_t end = server.find(';', pos);
    if (end == std::string::npos) end = server.size();
    std::string entry = server.substr(pos, end - pos);
    if (ToLower(entry.substr(0, 5)) == "http=") return entry.substr(5);
    pos = end + 1;
  }
  return {};
}

// The settings of the thread's user: the process's user, or for a thread
// that acts as a domain account, whose profile a network logon does not
// load, the default user's.
IeSettings ReadIeSettings() {
  IeSettings settings;
  RegKey key;
  Error opened =
      host::ThreadImpersonation()
          ? RegKey::Open(RegRoot::kUsers, std::string(".DEFAULT\\") + kSettingsKey, kKeyRead, &key)
          : RegKey::Open(RegRoot::kCurrentUser, kSettingsKey, kKeyRead, &key);
  if (opened != kOk) return settings;
  std::uint32_t value = 0;
  settings.proxyEnabled = key.GetDword("ProxyEnable", &value) == kOk && value != 0;
  settings.offline = key.GetDword("GlobalUserOffline", &value) == kOk && value != 0;
  std::string server;
  if (key.GetString("ProxyServer", &server) == kOk) settings.proxyServer = HttpProxyOf(server);
  return settings;
}

struct Object {
  virtual ~Object() = default;
};

// WinInet's default time limit for the peer (INTERNET_OPTION_RECEIVE_TIMEOUT).
constexpr std::uint32_t kDefaultTimeout = 30000;

struct Session final : Object {
  std::string agent;
  std::uint32_t timeout = kDefaultTimeout;
  std::string proxy;  // the named one, or the settings' server
  bool proxyEnabled = false;
  std::optional<std::uint32_t> flags;  // per-connection flags set on the session
  bool UsesProxy() const {
    return !proxy.empty() && (flags ? (*flags & kInetProxyTypeProxy) != 0 : proxyEnabled);
  }
};

struct Connection final : Object {
  std::shared_ptr<Session> session;
  std::string host;
  std::uint16_t port = 80;
  std::string proxyUser, proxyPassword;
};

struct Request final : Object {
  std::shared_ptr<Connection> connection;
  std::string verb, path;
  std::uint32_t flags = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // the caller's, in order
  bool announced = false;                                    // BeginRequest gave the body's length
  std::uint32_t total = 0;
  std::string body;  // written so far, for a repeat after a challenge
  std::unique_ptr<host::HttpWire> wire;
  host::HttpHead head;
  bool answered = false;
  std::string authorization;  // the Proxy-Authorization of the next send
  bool triedBasic = false, triedNtlm = false;
};

std::string HostText(const Connection& c) {
  return c.port == 80 ? c.host : c.host + ":" + std::to_string(c.port);
}

const std::string* HeaderOf(const Request& r, std::string_view name) {
  for (const auto& [field, value] : r.headers)
    if (EqualsNoCase(field, name)) return &value;
  return nullptr;
}

std::string RequestHead(const Request& r) {
  const Connection& c = *r.connection;
  const bool proxied = c.session->UsesProxy();
  std::string head =
      r.verb + " " + (proxied ? "http://" + HostText(c) + r.path : r.path) + " HTTP/1.1\r\n";
  if (!c.session->agent.empty()) head += "User-Agent: " + c.session->agent + "\r\n";
  head += "Host: " + HostText(c) + "\r\n";
  if (r.flags & kInetFlagPragmaNoCache) head += "Pragma: no-cache\r\n";
  for (const auto& [field, value] : r.headers) head += field + ": " + value + "\r\n";
  if (r.announced && !HeaderOf(r, "Content-Length"))
    head += "Content-Length: " + std::to_string(r.total) + "\r\n";
  head += proxied ? "Proxy-Connection: Keep-Alive\r\n" : "Connection: Keep-Alive\r\n";
  if (!r.authorization.empty()) head += "Proxy-Authorization: " + r.authorization + "\r\n";
  return head + "\r\n";
}

// The request's head on its connection, a new one unless the last answer
// left it open.
Error SendHead(Request& r) {
  if (!r.wire || !r.wire->Reusable()) {
    r.wire.reset();
    const Connection& c = *r.connection;
    std::string host = c.host;
    std::uint16_t port = c.port;
    if (c.session->UsesProxy()) {
      const std::string& proxy = c.session->proxy;
      std::size_t colon = proxy.rfind(':');
      host = proxy.substr(0, colon);
      port = colon == std::string::npos
                 ? 80
                 : static_cast<std::uint16_t>(std::strtoul(proxy.c_str() + colon + 1, nullptr, 10));
    }
    if (Error error = host::HttpWire::Open(host, port, c.session->timeout, &r.wire)) return error;
  }
  return r.wire->Send(RequestHead(r));
}

// The Proxy-Authorization that answers a proxy's 407, or empty when the
// credentials set on the connection have nothing (more) to offer.
std::string AnswerToProxy(Request& r) {
  const Connection& c = *r.connection;
  if (c.proxyUser.empty()) return {};
  for (const std::string& offer : r.head.All("proxy-authenticate")) {
    std::string scheme = ToLower(offer.substr(0, offer.find(' ')));
    if (scheme != "ntlm") continue;
    if (!r.triedNtlm) {
      r.triedNtlm = true;
      return "NTLM " + host::Base64Encode(host::NtlmNegotiate());
    }
    std::string message, challenge;
    const bool negotiated = r.authorization.rfind("NTLM ", 0) == 0;
    if (negotiated && offer.size() > 5 && host::Base64Decode(offer.substr(5), &message) &&
        host::NtlmChallenge(message, &challenge)) {
      std::size_t slash = c.proxyUser.find('\\');
      std::string domain = slash == std::string::npos ? "" : c.proxyUser.substr(0, slash);
      std::string user = slash == std::string::npos ? c.proxyUser : c.proxyUser.substr(slash + 1);
      return "NTLM " + host::Base64Encode(host::NtlmAuthenticate(challenge, domain, user,
                                                                 ComputerName(), c.proxyPassword));
    }
  }
  for (const std::string& offer : r.head.All("proxy-authenticate")) {
    if (ToLower(offer.substr(0, 5)) != "basic" || r.triedBasic) continue;
    r.triedBasic = true;
    return "Basic " + host::Base64Encode(c.proxyUser + ":" + c.proxyPassword);
  }
  return {};
}

// The response, after as many rounds with a demanding proxy as its
// authentication takes.
Error Answer(Request& r) {
  for (int round = 0;; ++round) {
    if (Error error = r.wire->ReadHead(&r.head)) return error;
    if (r.head.status != 407 || !r.connection->session->UsesProxy() || round >= 3) break;
    std::string next = AnswerToProxy(r);
    if (next.empty()) break;
    if (Error error = r.wire->SkipBody()) return error;
    // NTLM's answer belongs on the connection that carried its challenge.
    if (r.authorization.rfind("NTLM ", 0) == 0 && !r.wire->Reusable()) break;
    r.authorization = next;
    if (Error error = SendHead(r)) return error;
    if (!r.body.empty())
      if (Error error = r.wire->Send(r.body)) return error;
  }
  r.answered = true;
  return kOk;
}

void ApplyHeaders(Request& r, std::string_view text, std::uint32_t mode) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string field(line.substr(0, colon));
    std::size_t start = line.find_first_not_of(' ', colon + 1);
    std::string value(start == std::string_view::npos ? "" : line.substr(start));
    auto existing = r.headers.end();
    for (auto it = r.headers.begin(); it != r.headers.end(); ++it)
      if (EqualsNoCase(it->first, field)) existing = it;
    if (existing != r.headers.end() && (mode & kInetHeaderAddIfNew)) continue;
    if (existing != r.headers.end() && (mode & kInetHeaderReplace))
      existing->second = value;
    else
      r.headers.emplace_back(field, value);
  }
}

}  // namespace

struct InternetLibrary::State {
  bool loaded = false;
  bool found = false;
  std::mutex mutex;
  std::map<std::intptr_t, std::shared_ptr<Object>> handles;
  std::intptr_t next = 0xCC0004;

  // The object of a handle, null for a handle of another kind or none.
  template <typename T>
  std::shared_ptr<T> Get(std::intptr_t value) {
    std::lock_guard lock(mutex);
    auto it = handles.find(value);
    return it == handles.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  std::intptr_t Add(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex);
    std::intptr_t value = next;
    next += 4;
    handles[value] = std::move(object);
    return value;
  }
};

std::string SystemHttpLibraryPath() { return SystemDirectory() + "\\wininet.dll"; }

bool SystemHttpLibraryExists() { return host::Machine::Get().Settings().HasLibrary("wininet.dll"); }

InternetLibrary::InternetLibrary() : m_state(std::make_unique<State>()) {}

InternetLibrary::~InternetLibrary() { Unload(); }

bool InternetLibrary::IsLoaded() const { return m_state->loaded; }

bool InternetLibrary::Found() const { return m_state->found; }

Error InternetLibrary::Load() {
  if (m_state->loaded) return kOk;
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  m_state->found = settings.HasLibrary("wininet.dll");
  if (!m_state->found) return kErrorModNotFound;
  for (const char* name : kFunctions)
    if (!settings.HasFunction(name)) return kErrorProcNotFound;
  m_state->loaded = true;
  return kOk;
}

std::string InternetLibrary::LoadedFrom() const {
  return m_state->loaded ? SystemHttpLibraryPath() : std::string();
}

void InternetLibrary::Unload() {
  std::lock_guard lock(m_state->mutex);
  m_state->handles.clear();
  m_state->loaded = false;
  m_state->found = false;
}

void InternetLibrary::CloseHandle(std::intptr_t value) const {
  std::lock_guard lock(m_state->mutex);
  m_state->handles.erase(value);
}

Error InternetLibrary::OpenSession(std::string_view agent, std::string_view proxy,
                                   InternetHandle* session) const {
  if (!m_state->loaded) return kErrorInvalidHandle;
  auto s = std::make_shared<Session>();
  s->agent = std::string(agent);
  if (proxy.empty()) {
    IeSettings settings = ReadIeSettings();
    s->proxy = settings.proxyServer;
    s->proxyEnabled = settings.proxyEnabled;
  } else {
    s->proxy = std::string(proxy);
    s->proxyEnabled = true;
  }
  Adopt(this, m_state->Add(std::move(s)), session);
  return kOk;
}

Error InternetLibrary::SetUserAgent(const InternetHandle& session, std::string_view agent) const {
  auto s = m_state->Get<Session>(session.m_value);
  if (!s) return kErrorInvalidHandle;
  s->agent = std::string(agent.substr(0, 99));
  return kOk;
}

Error InternetLibrary::SetTimeouts(const InternetHandle& session,
                                   std::uint32_t milliseconds) const {
  auto s = m_state->Get<Session>(session.m_value);
  if (!s) return kErrorInvalidHandle;
  s->timeout = milliseconds;
  return kOk;
}

Error InternetLibrary::Connect(const InternetHandle& session, std::string_view host,
                               std::uint16_t port, InternetHandle* connection) const {
  auto s = m_state->Get<Session>(session.m_value);
  if (!s) return kErrorInvalidHandle;
  auto c = std::make_shared<Connection>();
  c->session = s;
  c->host = std::string(host);
  c->port = port != 0 ? port : 80;
  Adopt(this, m_state->Add(std::move(c)), connection);
  return kOk;
}

Error InternetLibrary::SetProxyCredentials(const InternetHandle& connection, std::string_view user,
                                           std::string_view password) const {
  auto c = m_state->Get<Connection>(connection.m_value);
  if (!c) return kErrorInvalidHandle;
  c->proxyUser = std::string(user);
  c->proxyPassword = std::string(password);
  return kOk;
}

Error InternetLibrary::QueryConnectionOptions(InternetConnectionOptions* options) const {
  if (!m_state->loaded) return kErrorInvalidHandle;
  IeSettings settings = ReadIeSettings();
  options->autoDiscoveryFlags = 0;
  options->flags =
      kInetProxyTypeDirect |
      (settings.proxyEnabled && !settings.proxyServer.empty() ? kInetProxyTypeProxy : 0);
  return kOk;
}

Error InternetLibrary::SetConnectionOptions(const InternetHandle& session,
                                            const InternetConnectionOptions& options) const {
  auto s = m_state->Get<Session>(session.m_value);
  if (!s) return kErrorInvalidHandle;
  s->flags = options.flags;
  return kOk;
}

Error InternetLibrary::QueryConnectedState(std::uint32_t* state) const {
  if (!m_state->loaded) return kErrorInvalidHandle;
  *state = ReadIeSettings().offline ? kInetStateDisconnectedByUser : 1;
  return kOk;
}

Error InternetLibrary::OpenRequest(const InternetHandle& connection, std::string_view verb,
                                   std::string_view path, std::uint32_t flags,
                                   InternetHandle* request) const {
  auto c = m_state->Get<Connection>(connection.m_value);
  if (!c) return kErrorInvalidHandle;
  auto r = std::make_shared<Request>();
  r->connection = c;
  r->verb = std::string(verb);
  r->path = path.empty() ? "/" : std::string(path);
  r->flags = flags;
  Adopt(this, m_state->Add(std::move(r)), request);
  return kOk;
}

Error InternetLibrary::AddRequestHeaders(const InternetHandle& request, std::string_view headers,
                                         std::uint32_t mode) const {
  auto r = m_state->Get<Request>(request.m_value);
  if (!r) return kErrorInvalidHandle;
  ApplyHeaders(*r, headers, mode);
  return kOk;
}

Error InternetLibrary::SendRequest(const InternetHandle& request) const {
  auto r = m_state->Get<Request>(request.m_value);
  if (!r) return kErrorInvalidHandle;
  if (Error error = SendHead(*r)) return error;
  return Answer(*r);
}

Error InternetLibrary::BeginRequest(const InternetHandle& request,
                                    std::uint32_t totalLength) const {
  auto r = m_state->Get<Request>(request.m_value);
  if (!r) return kErrorInvalidHandle;
  r->announced = true;
  r->total = totalLength;
  return SendHead(*r);
}

Error InternetLibrary::Write(const InternetHandle& request, const void* data, std::uint32_t count,
                             std::uint32_t* written) const {
  *written = 0;
  auto r = m_state->Get<Request>(request.m_value);
  if (!r) return kErrorInvalidHandle;
  if (!r->wire || r->answered) return kInetIncorrectHandleState;
  std::string_view bytes(static_cast<const char*>(data), count);
  if (Error error = r->wire->Send(bytes)) return error;
  r->body.append(bytes);
  *written = count;
  return kOk;
}

Error InternetLibrary::EndRequest(const InternetHandle& request) const {
  auto r = m_state->Get<Request>(request.m_value);
  if (!r) return kErrorInvalidHandle;
  if (!r->wire || r->answered) return kInetIncorrectHandleState;
  return Answer(*r);
}

Error InternetLibrary::QueryNumber(const InternetHandle& request, std::uint32_t info,
                                   std::uint32_t* value) const {
  auto r = m_state->Get<Request>(request.m_value);
  if (!r) return kErrorInvalidHandle;
  if (!r->answered) return kInetIncorrectHandleState;
  if (info == kInetQueryStatusCode) {
    *value = r->head.status;
    return kOk;
  }
  const std::string* length =
      info == kInetQueryContentLength ? r->head.Find("content-length") : nullptr;
  if (!length || length->empty() || (*length)[0] < '0' || (*length)[0] > '9')
    return kInetHeaderNotFound;
  *value = static_cast<std::uint32_t>(std::strtoul(length->c_str(), nullptr, 10));
  return kOk;
}

Error InternetLibrary::Read(const InternetHandle& request, void* buffer, std::uint32_t count,
                            std::uint32_t* read) const {
  *read = 0;
  auto r = m_state->Get<Request>(request.m_value);
  if (!r) return kErrorInvalidHandle;
  if (!r->answered) return kInetIncorrectHandleState;
  // As WinInet's, a read fills the buffer unless the body ends first; a
  // failure after some bytes shows at the next read.
  char* bytes = static_cast<char*>(buffer);
  while (*read < count) {
    std::uint32_t piece = 0;
    Error error = r->wire->ReadBody(bytes + *read, count - *read, &piece);
    if (error) return *read > 0 ? kOk : error;
    if (piece == 0) break;
    *read += piece;
  }
  return kOk;
}

}  // namespace os
