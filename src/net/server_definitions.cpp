#include "net/server_definitions.h"

#include <algorithm>
#include <cstdint>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/text.h"
#include "pkg/signature.h"
#include "settings/result_codes.h"

namespace {

// Every string value is read into a buffer of the system's path length.
constexpr std::size_t kValueLimit = 260;
constexpr std::int32_t kMaxWeight = 500;
constexpr char kMirrorPseudoName[] = "temp_mirror";
constexpr char kFailSafeName[] = "FailSafeServer";

std::int32_t ClampWeight(std::int32_t weight) { return std::clamp(weight, 0, kMaxWeight); }

bool IsHttpUrl(std::string_view url) { return os::StartsWithNoCase(url, "http://"); }

// One number of an address text as the socket library reads it: decimal,
// octal after a leading 0, hexadecimal after 0x.
bool ParseAddressPart(std::string_view text, std::uint64_t* value) {
  unsigned base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // Eleven hexadecimal digits stay below 2^44, so the sum cannot overflow 64 bits. An empty part,
  // as in "1..2" or a bare "0x", is refused.
  if (text.empty() || text.size() > 11) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    if (digit >= base) return false;
    result = result * base + digit;
  }
  *value = result;
  return true;
}

// Whether a host text is a literal IPv4 address in one of the dotted forms
// ("a.b.c.d", "a.b.c", "a.b", "a"); "10.0.0.1:8080" is not.
bool IsIPv4Literal(std::string_view host) {
  std::uint64_t parts[4];
  std::size_t count = 0;
  while (true) {
    std::size_t dot = host.find('.');
    // The count is tested first, so a fifth part never writes past the array. With a port the last
    // part is "1:8080", whose colon fails the parse, so such a host counts as a name in
    // SelectCurrent's filter.
    if (count == 4 || !ParseAddressPart(host.substr(0, dot), &parts[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return false;
  // The last number fills the bytes the others left.
  return parts[count - 1] <= (0xFFFFFFFFull >> (8 * (count - 1)));
}

// The host of an "http://" URL (port included); other URLs name local
// folders and have none.
bool HttpHost(std::string_view url, std::string_view* host) {
  if (!IsHttpUrl(url)) return false;
  url.remove_prefix(7);
  *host = url.substr(0, url.find('/'));
  return true;
}

// A piece of the comma-separated list that the product code begins with.
bool ProductListMatches(std::string_view products, std::string_view productCode) {
  while (!products.empty()) {
    std::size_t comma = products.find(',');
    std::string_view piece = products.substr(0, comma);
    // Pieces match as case-sensitive prefixes: "AB,CD" accepts "CD12". Empty pieces are passed
    // over, because an empty prefix would match every code.
    if (!piece.empty() && productCode.substr(0, piece.size()) == piece) return true;
    if (comma == std::string_view::npos) break;
    products.remove_prefix(comma + 1);
  }
  return false;
}

// The numbers i of the "server<i>" sections the file has below `count`,
// highest first. Sections that do not exist read as empty and are skipped
// anyway; listing them first keeps a huge "count" from costing anything.
std::vector<std::uint32_t> ServerSections(const std::string& path, std::int32_t count) {
  std::vector<std::uint32_t> numbers;
  for (const std::string& name : os::GetProfileSectionNames(path)) {
    if (!os::StartsWithNoCase(name, "server")) continue;
    std::string_view digits = std::string_view(name).substr(6);
    // Only the spelling that ParseFile builds again from the number is accepted: "server7" passes,
    // "server07" does not, and "servers" fails on its last letter. Ten digits fit easily in 64
    // bits.
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0') ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    std::uint64_t number = 0;
    for (char digit : digits) number = number * 10 + static_cast<unsigned>(digit - '0');
    if (number < static_cast<std::uint64_t>(std::max(count, 0)))
      numbers.push_back(static_cast<std::uint32_t>(number));
  }
  // Highest first also settles duplicate names: AddServer overwrites, so of "server3" and
  // "server0" with one name the record of "server0" remains. The sort also brings equal numbers
  // together for unique, as "Server1" beside "server1" would give.
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// The last good copy beside the file: written under a new name and moved
// over the old copy only when complete, so a failed copy leaves the old one.
void SaveLastKnownGood(const std::string& path) {
  const std::string copy = path + ".lkg";
  const std::string fresh = copy + ".new";
  os::Error error = os::CopyFile(path, fresh, false);
  if (error == os::kOk) {
    error = os::MoveFileEx(fresh, copy, os::kMoveReplaceExisting);
    // The 9x line has no replacing move; the verified file itself stands in
    // for the copy meanwhile.
    if (error == os::kErrorCallNotImplemented) {
      os::DeleteFile(copy);
      error = os::MoveFile(fresh, copy);
    }
  }
  if (error != os::kOk) {
    os::DeleteFile(fresh);
    LogMessage(kLogNrm, kLogInternet, "ERROR: cannot save %s (0x%08X)", copy.c_str(), error);
  }
}

}  // namespace

const char* ServerKindName(std::uint32_t kind) {
  switch (kind) {
    case kServerMain:
      return "main";
    case kServerMirror:
      return "mirror";
    case kServerSfx:
      return "sfx";
    default:
      return "???";
  }
}

std::uint32_t ServerKindFromName(std::string_view name) {
  for (std::uint32_t kind : {kServerMain, kServerMirror, kServerSfx})
    if (os::EqualsNoCase(name, ServerKindName(kind))) return kind;
  return kServerNone;
}

ServerDefinitions::ServerDefinitions() : m_dwRandom(os::TickCount()) { ResetPriorities(); }

ServerDefinitions::KindState* ServerDefinitions::Kind(std::uint32_t kind) {
  return kind >= kServerMain && kind <= kServerSfx ? &m_kinds[kind] : nullptr;
}

const ServerDefinitions::KindState* ServerDefinitions::Kind(std::uint32_t kind) const {
  return kind >= kServerMain && kind <= kServerSfx ? &m_kinds[kind] : nullptr;
}

void ServerDefinitions::SetDefinitionFile(std::uint32_t kind, std::string_view path) {
  if (KindState* state = Kind(kind)) state->file = std::string(path);
}

// Splits at commas without trimming, drops unknown names and keeps the order: "mirror,foo,main"
// gives 2, 1. Empty text, or text with no known name, restores the default order, so the list is
// not left empty.
void ServerDefinitions::SetPriorities(std::string_view text) {
  m_priorities.clear();
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    if (std::uint32_t kind = ServerKindFromName(text.substr(0, comma)))
      m_priorities.push_back(kind);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (m_priorities.empty()) ResetPriorities();
}

void ServerDefinitions::ResetPriorities() { m_priorities = {kServerMirror, kServerMain}; }

// ParseFile compares this text exactly with each record's URL, so another letter case or a
// trailing slash counts as a different mirror.
void ServerDefinitions::SetMirrorUrl(std::string_view url) { m_strMirrorUrl = std::string(url); }

void ServerDefinitions::SetFailSafeUrl(std::string_view url) {
  m_strFailSafeUrl = std::string(url);
}

void ServerDefinitions::SetUseProxyForMirror(bool use) { m_bUseProxyForMirror = use; }

void ServerDefinitions::SetHostFilter(bool allowNames, bool allowAddresses) {
  m_bAllowNames = allowNames;
  m_bAllowAddresses = allowAddresses;
}

void ServerDefinitions::SetConnectionSwitch(ConnectionSwitch onSelect) {
  m_onSelect = std::move(onSelect);
}

void ServerDefinitions::SeedRandom(std::uint32_t seed) { m_dwRandom = seed; }

// Unsigned arithmetic wraps at 32 bits. Results run from 0 to 32767: seed 1 gives the state
// 2745024, and shifting by 16 leaves 41.
std::uint32_t ServerDefinitions::NextRandom() {
  m_dwRandom = m_dwRandom * 214013u + 2531011u;
  return (m_dwRandom >> 16) & 0x7FFF;
}

void ServerDefinitions::LoadDefinitions(std::string_view productCode) {
  for (std::uint32_t kind : m_priorities) {
    const KindState* state = Kind(kind);
    if (!state || state->file.empty()) continue;
    LoadKind(kind, productCode);
  }
}

// Each kind has its own rule. Main needs a valid signature and falls back to the last good copy;
// mirror needs its checksum and falls back to the configured URL; any other kind is parsed
// directly. The kind must be valid, since Kind's result is used untested.
void ServerDefinitions::LoadKind(std::uint32_t kind, std::string_view productCode) {
  const std::string path = Kind(kind)->file;
  const char* name = ServerKindName(kind);
  if (kind == kServerMain) {
    if (pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr) == 0) {
      SaveLastKnownGood(path);
      ParseFile(kind, path, productCode);
      return;
    }
  } else if (kind == kServerMirror) {
    if (pkg::DSA_FileVerify(path, pkg::SIGCHECK_MD5, nullptr) == 0) {
      ParseFile(kind, path, productCode);
      return;
    }
    if (!m_strMirrorUrl.empty()) {
      AddMirrorPseudoServer();
      return;
    }
  } else {
    ParseFile(kind, path, productCode);
    return;
  }

  if (os::PathExists(path))
    LogMessage(kLogMin, kLogInternet, "Server definition file for '%s' (%s) is invalid.", name,
               path.c_str());
  if (kind != kServerMain) return;
  const std::string copy = path + ".lkg";
  // The copy is verified again, because it may have changed on disk since it was saved.
  if (pkg::DSA_FileVerify(copy, pkg::SIGCHECK_DSA, nullptr) != 0) return;
  LogMessage(kLogVrb, kLogInternet, "Server definition file for '%s' read from LKG copy (%s).",
             name, copy.c_str());
  ParseFile(kind, copy, productCode);
}

void ServerDefinitions::ParseFile(std::uint32_t kind, const std::string& path,
                                  std::string_view productCode) {
  KindState& state = *Kind(kind);
  const std::int32_t maintenance = os::GetProfileInt(path, "servers", "maintenance", 0);
  state.maintenance = maintenance != 0;
  const std::int32_t count = os::GetProfileInt(path, "servers", "count", 0);
  bool mirrorMatched = false;
  for (std::uint32_t number : ServerSections(path, count)) {
    const std::string section = "server" + std::to_string(number);
    auto text = [&](const char* key, std::string_view fallback = {}) {
      return os::GetProfileString(path, section, key, fallback, kValueLimit);
    };
    ServerRecord record;
    record.available = os::GetProfileInt(path, section, "available", 1) != 0;
    record.url = text("url");
    if (record.url.empty()) continue;
    // Unavailable records count as a match too, so a configured mirror that the file switches off
    // is not replaced by the pseudo server.
    if (kind == kServerMirror && (m_strMirrorUrl.empty() || m_strMirrorUrl == record.url))
      mirrorMatched = true;
    record.name = text("name");
    if (record.name.empty()) continue;
    record.stats = text("stats");
    record.logs = text("logs");
    record.submit = text("submit");
    record.submit_stats = text("submit_stats", record.submit);
    record.weight = ClampWeight(os::GetProfileInt(path, section, "weight", 1));
    const std::string products = text("products");
    // The product filter works only when both the list and the code are given. A record that does
    // not match is still stored, so it counts in ServerCount but cannot be selected.
    if (record.available && !products.empty() && !productCode.empty())
      record.available = ProductListMatches(products, productCode);
    AddServer(kind, record);
  }
  // A configured mirror has to be one of the file's servers, or it stands
  // in for all of them. Without one there is nothing to stand in.
  if (kind == kServerMirror && !mirrorMatched && !m_strMirrorUrl.empty()) {
    // The invalidated names outlive this clearing, so a pseudo server that failed and was not
    // given back is stored as unavailable.
    state.servers.clear();
    AddMirrorPseudoServer();
  }
  LogMessage(kLogNrm, kLogInternet, "Server definition(s) loaded for '%s': %d (maintenance:%d)",
             ServerKindName(kind), static_cast<int>(ServerCount(kind)), maintenance);
}

void ServerDefinitions::AddServer(std::uint32_t kind, const ServerRecord& record) {
  KindState* state = Kind(kind);
  if (!state) return;
  ServerRecord& stored = state->servers[record.name] = record;
  stored.weight = ClampWeight(stored.weight);
  // A server that failed in this run stays out when its record comes back;
  // one that the record itself excludes has nothing left to give back,
  // unless the run took it out for good.
  if (state->excluded.count(stored.name))
    stored.available = false;
  else if (!stored.available)
    state->invalidated.erase(stored.name);
  else if (state->invalidated.count(stored.name))
    stored.available = false;
}

// Weight 1 and availability come from the record's defaults. The log and submit URLs stay empty,
// so this server can be chosen for downloads only.
void ServerDefinitions::AddMirrorPseudoServer() {
  ServerRecord record;
  record.url = m_strMirrorUrl;
  record.name = kMirrorPseudoName;
  AddServer(kServerMirror, record);
  LogMessage(kLogNrm, kLogInternet, "Mirror server pseudo definition loaded as '%s'.",
             m_strMirrorUrl.c_str());
}

// Resetting the priorities puts main back in the order, so that SelectNext reaches this server
// even after a list such as "mirror". It joins the main servers already held and is subject to
// main's maintenance flag.
void ServerDefinitions::AddFailSafeServer() {
  ResetPriorities();
  ServerRecord record;
  record.url = m_strFailSafeUrl;
  record.name = kFailSafeName;
  AddServer(kServerMain, record);
  LogMessage(kLogNrm, kLogInternet, "Default server pseudo definition loaded as '%s'.",
             m_strFailSafeUrl.c_str());
}

void ServerDefinitions::RecordNoServer() {
  // Maintenance outranks a missing server: with mirror in maintenance and main empty, SelectNext
  // leaves the maintenance code for the caller to read.
  if (m_dwLastError != kResultServersMaintenance) m_dwLastError = kResultNoServer;
}

bool ServerDefinitions::SelectCurrent(std::uint32_t kind, bool ignoreMaintenance,
                                      std::uint32_t purpose) {
  const KindState* state = Kind(kind);
  const char* kindName = ServerKindName(kind);
  if (state && state->maintenance && !ignoreMaintenance) {
    LogMessage(kLogNrm, kLogInternet, "SelectCurrent: we're in maintenance mode for '%s'",
               kindName);
    m_dwLastError = kResultServersMaintenance;
    return false;
  }
  if (!state || state->servers.empty()) {
    RecordNoServer();
    return false;
  }

  std::vector<const std::string*> candidates;
  for (const auto& [name, record] : state->servers) {
    if (!record.available) continue;
    const std::string& url = purpose == kUrlLogs     ? record.logs
                             : purpose == kUrlSubmit ? record.submit
                                                     : record.url;
    if (url.empty()) continue;
    std::string_view host;
    if (HttpHost(url, &host) && !(IsIPv4Literal(host) ? m_bAllowAddresses : m_bAllowNames))
      continue;
    // One entry per unit of weight, none for weight 0: "north" at 3 and "south" at 1 give four
    // entries, three of them "north", so a draw of 41 takes index 41 % 4 = 1, which is "north".
    candidates.insert(candidates.end(), static_cast<std::size_t>(record.weight), &name);
  }
  if (candidates.empty()) {
    LogMessage(kLogMin, kLogInternet, "SelectCurrent: unable to find any suitable server in '%s'",
               kindName);
    RecordNoServer();
    return false;
  }

  // The selection changes only here; after a failed call CurrentUrlFor still uses the earlier
  // server.
  m_dwCurrentKind = kind;
  m_strCurrentName = *candidates[NextRandom() % candidates.size()];
  LogMessage(kLogNrm, kLogInternet, "SelectCurrent: selected server '%s' from '%s'",
             m_strCurrentName.c_str(), kindName);

  const bool direct = kind == kServerMirror && !m_bUseProxyForMirror;
  if (direct) LogMessage(kLogNrm, kLogPackage, "GetPackages - set direct connection for mirror");
  // Called with false as well, because a direct connection set for an earlier mirror has to be
  // undone.
  if (m_onSelect) m_onSelect(direct);

  ++m_dwTriedServers;
  m_dwLastError = 0;
  return true;
}

// Stops at the first kind that yields a server. It can draw the same one again unless
// InvalidateCurrent was called before.
bool ServerDefinitions::SelectNext(bool ignoreMaintenance, std::uint32_t purpose) {
  for (std::uint32_t kind : m_priorities)
    if (SelectCurrent(kind, ignoreMaintenance, purpose)) return true;
  return false;
}

void ServerDefinitions::InvalidateCurrent() {
  KindState* state = Kind(m_dwCurrentKind);
  if (!state || m_strCurrentName.empty()) return;
  // Only the step from available to invalidated is recorded, so that a
  // give-back never undoes what happened before its mark.
  if (state->invalidated.insert(m_strCurrentName).second)
    m_invalidations.push_back({m_dwCurrentKind, m_strCurrentName});
  auto it = state->servers.find(m_strCurrentName);
  if (it != state->servers.end()) it->second.available = false;
  LogMessage(kLogNrm, kLogInternet, "InvalidateCurrent: invalidated server '%s' from '%s'",
             m_strCurrentName.c_str(), ServerKindName(m_dwCurrentKind));
}

void ServerDefinitions::ExcludeCurrent() {
  KindState* state = Kind(m_dwCurrentKind);
  if (!state || m_strCurrentName.empty()) return;
  InvalidateCurrent();
  if (state->excluded.insert(m_strCurrentName).second)
    LogMessage(kLogNrm, kLogInternet, "ExcludeCurrent: server '%s' from '%s' is not asked again",
               m_strCurrentName.c_str(), ServerKindName(m_dwCurrentKind));
}

bool ServerDefinitions::CurrentExcluded() const {
  const KindState* state = Kind(m_dwCurrentKind);
  return state && state->excluded.count(m_strCurrentName) != 0;
}

void ServerDefinitions::GiveBackSince(std::size_t mark) {
  for (std::size_t i = mark; i < m_invalidations.size(); ++i) {
    const Invalidation& entry = m_invalidations[i];
    KindState& state = *Kind(entry.kind);
    if (state.excluded.count(entry.name) || !state.invalidated.erase(entry.name)) continue;
    auto it = state.servers.find(entry.name);
    if (it != state.servers.end()) it->second.available = true;
    LogMessage(kLogNrm, kLogInternet, "GiveBackSince: server '%s' from '%s' is available again",
               entry.name.c_str(), ServerKindName(entry.kind));
  }
  if (mark < m_invalidations.size()) m_invalidations.resize(mark);
}

bool ServerDefinitions::Revalidate(std::uint32_t kind, bool ignoreMaintenance) {
  KindState* state = Kind(kind);
  if (state && state->maintenance && !ignoreMaintenance) {
    LogMessage(kLogNrm, kLogInternet, "SelectCurrent: we're in maintenance mode for '%s'",
               ServerKindName(kind));
    m_dwLastError = kResultServersMaintenance;
    return false;
  }
  if (!state || state->servers.empty()) {
    RecordNoServer();
    return false;
  }
  // Only what this run took out comes back, and each server once: a file
  // that no server has must not send the retries round the servers forever.
  for (auto it = state->invalidated.begin(); it != state->invalidated.end();) {
    if (state->revalidated.count(*it) || state->excluded.count(*it)) {
      ++it;
      continue;
    }
    auto server = state->servers.find(*it);
    if (server != state->servers.end()) server->second.available = true;
    state->revalidated.insert(*it);
    it = state->invalidated.erase(it);
  }
  return true;
}

bool ServerDefinitions::RevalidateFirst(bool ignoreMaintenance) {
  for (std::uint32_t kind : m_priorities)
    if (Revalidate(kind, ignoreMaintenance)) return true;
  return false;
}

std::string ServerDefinitions::CurrentUrlFor(std::string_view relativePath) const {
  const KindState* state = Kind(m_dwCurrentKind);
  if (!state || m_strCurrentName.empty()) return {};
  auto it = state->servers.find(m_strCurrentName);
  if (it == state->servers.end()) return {};
  // A base written with its separator at the end ("http://host/vorda/")
  // gets no second one.
  std::string url = it->second.url;
  if (url.empty() || (url.back() != '/' && url.back() != '\\')) url += '/';
  url += relativePath;
  // Remote names join their folders with a backslash; a URL's path uses
  // slashes. A local folder keeps its backslashes.
  if (IsHttpUrl(url)) std::replace(url.begin(), url.end(), '\\', '/');
  return url;
}

ServerRecord ServerDefinitions::CurrentServer() const {
  const KindState* state = Kind(m_dwCurrentKind);
  if (!state || m_strCurrentName.empty()) return {};
  auto it = state->servers.find(m_strCurrentName);
  return it == state->servers.end() ? ServerRecord{} : it->second;
}

const std::map<std::string, ServerRecord>& ServerDefinitions::Servers(std::uint32_t kind) const {
  static const std::map<std::string, ServerRecord> kNone;
  const KindState* state = Kind(kind);
  return state ? state->servers : kNone;
}

std::uint32_t ServerDefinitions::ServerCount(std::uint32_t kind) const {
  const KindState* state = Kind(kind);
  return state ? static_cast<std::uint32_t>(state->servers.size()) : 0;
}

std::uint32_t ServerDefinitions::TotalServerCount() const {
  // A kind listed twice in the priorities still has its servers once.
  std::vector<std::uint32_t> kinds = m_priorities;
  // unique drops only equal neighbours, hence the sort, done on a copy so that the priority order
  // stays: 2, 1, 2 becomes 1, 2.
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  std::uint32_t total = 0;
  for (std::uint32_t kind : kinds) total += ServerCount(kind);
  return total;
}
