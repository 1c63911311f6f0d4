// The program's HTTP client: fetches a URL into a file and posts a buffer,
// speaking HTTP/1.0 over sockets, directly, through an HTTP proxy with Basic
// authentication or through a SOCKS 4 proxy. Local sources ("file://" URLs
// and plain paths) are copied. Every transfer reports progress through the
// sink and stops with 1223 when the sink asks to cancel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ProgressSink;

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

class Zuzaza {
 public:
  explicit Zuzaza(ProgressSink& sink);
  ~Zuzaza();
  Zuzaza(const Zuzaza&) = delete;
  Zuzaza& operator=(const Zuzaza&) = delete;

  void SetProxy(std::int32_t accessType, std::string_view host, std::uint32_t port);
  void GetProxy(std::int32_t* accessType, std::string* host, std::uint32_t* port) const;
  void SetProxyCredentials(std::string_view user, std::string_view password);
  void GetProxyCredentials(std::string* user, std::string* password) const;
  void SetNtlm(bool ntlm);
  // The user-agent's variant tag: "f" when set, else "p".
  void SetAgentVariant(bool full);
  // From a section of setup.ini ("Common" unless named) of the setup folder,
  // or of `file` when given.
  void LoadProxySettings(std::string_view section, std::string_view file = {});
  void SaveProxySettings(std::string_view section, std::string_view file = {}) const;

  // For a mirror reached without the proxy: a direct connection now, and the
  // settings the client had before that when the next server is selected.
  void UseDirectConnection();
  void RestoreConnection();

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
  std::int32_t Access() const { return m_nAccessType; }
  std::int32_t Auth() const { return m_nAuthKind; }

  // What the run fetched over HTTP, all transfers together.
  static const TransferCount& RunTotals();

 private:
  ProgressSink& m_sink;
  std::uint32_t m_dwLastStatus = 0;
  std::string m_strLastHost;
  std::uint32_t m_dwLastPort = 0;
  std::string m_strLastPath;
  TransferCount m_fileCounters;
  TransferCount m_postCounters;
  bool m_bProxyAuthDemanded = false;
  std::int32_t m_nAccessType = kAccessUndecided;
  std::int32_t m_nAuthKind = kAuthNone;
};
