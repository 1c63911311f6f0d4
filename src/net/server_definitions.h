// The update servers: what "servers.def" (signed) and "servers_mirror.def"
// (checksummed) list, grouped by kind, and the choice of the current server:
// at random by weight, kind by kind in the order of priority, skipping
// servers that failed in this run, host forms that are not allowed and kinds
// in maintenance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

enum ServerKind : std::uint32_t {
  kServerNone = 0,
  kServerMain = 1,    // "servers.def", signed
  kServerMirror = 2,  // "servers_mirror.def", checksummed
  kServerSfx = 3,     // the local source the run inserts
};

// What the caller wants the selected server for.
enum UrlPurpose : std::uint32_t { kUrlDownload = 0, kUrlLogs = 1, kUrlSubmit = 2 };

// "main", "mirror", "sfx"; "???" for anything else.
const char* ServerKindName(std::uint32_t kind);
// The kind a name gives (case-insensitive); 0 for any other name.
std::uint32_t ServerKindFromName(std::string_view name);

struct ServerRecord {
  std::string url;  // base URL without a trailing slash
  std::string name;
  std::string stats;
  std::string logs;
  std::string submit;
  std::string submit_stats;
  bool available = true;
  std::int32_t weight = 1;  // 0..500
};

class ServerDefinitions {
 public:
  // Called after every successful selection: true when the new server is a
  // mirror to be reached without the proxy, false when the run's own proxy
  // settings apply again. The run-wide HTTP client installs it.
  using ConnectionSwitch = std::function<void(bool directForMirror)>;

  ServerDefinitions();

  void SetDefinitionFile(std::uint32_t kind, std::string_view path);  // empty: none
  void SetPriorities(std::string_view text);
  void ResetPriorities();
  void SetMirrorUrl(std::string_view url);
  void SetFailSafeUrl(std::string_view url);
  // "UseProxyForMirror", "ServersDNS", "ServersIP".
  void SetUseProxyForMirror(bool use);
  void SetHostFilter(bool allowNames, bool allowAddresses);
  void SetConnectionSwitch(ConnectionSwitch onSelect);
  // The generator of the weighted choice; the run seeds it once from the
  // tick count, tests with a fixed value.
  void SeedRandom(std::uint32_t seed);

  void LoadDefinitions(std::string_view productCode);
  void AddServer(std::uint32_t kind, const ServerRecord& record);
  void AddMirrorPseudoServer();
  void AddFailSafeServer();

  bool SelectCurrent(std::uint32_t kind, bool ignoreMaintenance, std::uint32_t purpose);
  bool SelectNext(bool ignoreMaintenance, std::uint32_t purpose);
  void InvalidateCurrent();
  // For a server that fell silent or too slow: invalidated for the rest of
  // the run, which neither a revalidation nor a give-back undoes.
  void ExcludeCurrent();
  bool CurrentExcluded() const;
  bool Revalidate(std::uint32_t kind, bool ignoreMaintenance);
  bool RevalidateFirst(bool ignoreMaintenance);
  // The invalidations made so far, and giving back those made after such a
  // mark: for the retrieval of a file the caller then does without, or has
  // replaced by another, whose failures must not cost the run its servers.
  std::size_t InvalidationMark() const { return m_invalidations.size(); }
  void GiveBackSince(std::size_t mark);

  std::string CurrentUrlFor(std::string_view relativePath) const;
  ServerRecord CurrentServer() const;  // an empty record when none
  // The servers of a kind by name; empty for kind 0.
  const std::map<std::string, ServerRecord>& Servers(std::uint32_t kind) const;
  std::uint32_t CurrentKind() const { return m_dwCurrentKind; }
  std::uint32_t ServerCount(std::uint32_t kind) const;
  std::uint32_t TotalServerCount() const;
  std::uint32_t LastError() const { return m_dwLastError; }
  const std::vector<std::uint32_t>& Priorities() const { return m_priorities; }
  // Successful selections in this run.
  std::uint32_t TriedServers() const { return m_dwTriedServers; }

 private:
  struct KindState {
    std::string file;
    std::map<std::string, ServerRecord> servers;  // byte-wise name order
    bool maintenance = false;
    // Names this run took out after a failure, kept across reloads of the
    // file; and those given back once, which a second failure takes out
    // for the rest of the run.
    std::set<std::string> invalidated;
    std::set<std::string> revalidated;
    std::set<std::string> excluded;  // for the whole run, also in `invalidated`
  };
  struct Invalidation {
    std::uint32_t kind;
    std::string name;
  };
  KindState* Kind(std::uint32_t kind);
  const KindState* Kind(std::uint32_t kind) const;
  void LoadKind(std::uint32_t kind, std::string_view productCode);
  void ParseFile(std::uint32_t kind, const std::string& path, std::string_view productCode);
  void RecordNoServer();
  std::uint32_t NextRandom();

  KindState m_kinds[4];
  // Each server that became invalidated, in order.
  std::vector<Invalidation> m_invalidations;
  std::vector<std::uint32_t> m_priorities;
  std::string m_strMirrorUrl;
  std::string m_strFailSafeUrl;
  bool m_bUseProxyForMirror = false;
  bool m_bAllowNames = true;
  bool m_bAllowAddresses = true;
  ConnectionSwitch m_onSelect;
  std::uint32_t m_dwRandom = 1;
  std::uint32_t m_dwCurrentKind = kServerNone;
  std::string m_strCurrentName;
  std::uint32_t m_dwLastError = 0;
  std::uint32_t m_dwTriedServers = 0;
};
