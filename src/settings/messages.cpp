/*
 * Builds the text shown for a result code. ErrorText picks between setup's own string resources
 * and the system's messages, and sends only its own texts through ExpandMessageMacros; HintText
 * fetches a matching second string. The expansion draws on the global settings, their transfer
 * counters and the facts of a registered source, which is asked at most once per expansion.
 */
#include "settings/messages.h"

#include <cstdio>
#include <optional>

#include "os/clock.h"
#include "os/socket.h"
#include "os/system.h"
#include "os/text.h"
#include "build_info/build_info.h"
#include "settings/settings_record.h"

namespace {

ServerFactsSource g_serverFacts = nullptr;

bool IsProgramCode(std::uint32_t code) { return code > 0x20000000 && code < 0x40000000; }

// The search goes on behind the inserted value, so a value that contains its own macro cannot loop
// forever.
void ReplaceAll(std::string& text, std::string_view macro, const std::string& value) {
  for (std::size_t pos = text.find(macro); pos != std::string::npos;
       pos = text.find(macro, pos + value.size()))
    text.replace(pos, macro.size(), value);
}

// The server's name and address, looked up once per expansion and only when
// a text asks for them.
class ServerLookups {
 public:
  ServerLookups(const ServerFacts& facts, bool inet) : m_facts(facts), m_inet(inet) {}

  // A host given as a dotted address is turned back into a name; when that fails, the host is
  // shown as it stands.
  std::string Name() {
    if (!m_inet || m_facts.host.empty()) return "unknown";
    std::uint32_t address = 0;
    if (IsDottedAddress(m_facts.host) && os::ResolveIPv4(m_facts.host, &address)) {
      std::string name;
      if (os::ReverseLookup(address, &name)) return name.substr(0, 1023);
    }
    return m_facts.host;
  }

  std::string Address() {
    if (!m_inet || m_facts.host.empty()) return "unknown";
    if (!m_address) {
      std::uint32_t address = 0;
      // A failed lookup is kept as "unknown" as well, so a second call does not resolve again.
      m_address = os::ResolveIPv4(m_facts.host, &address) ? os::FormatIPv4(address) : "unknown";
    }
    return *m_address;
  }

 private:
  static bool IsDottedAddress(const std::string& host) {
    unsigned a, b, c, d;
    char rest;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4;
  }
  // Only a reference, so the facts must outlive this object.
  const ServerFacts& m_facts;
  bool m_inet;
  std::optional<std::string> m_address;
};

}  // namespace

void SetServerFactsSource(ServerFactsSource source) { g_serverFacts = source; }

std::string ExpandMessageMacros(std::string_view input) {
  const SGW32P& sg = TheSettings();
  std::string text(input);
  if (text.find('%') == std::string::npos) return text;
  ServerFacts facts = g_serverFacts ? g_serverFacts() : ServerFacts{};
  ServerLookups lookups(facts, sg.m_dwDldSrc == DLDSRC_INET);
  const TransferCounters& counters = sg.m_counters;
  std::uint32_t seconds = counters.millisecondsOk / 1000;

  // The value comes as a function so that it is worked out only when the macro occurs; the name
  // and address lookups may go to the network.
  auto replace = [&text](std::string_view macro, auto value) {
    if (text.find(macro) != std::string::npos) ReplaceAll(text, macro, value());
  };
  replace("%ROPATH%", [&] { return sg.m_strInstallFolder; });
  replace("%CURR_SERV_NAME%", [&] { return lookups.Name(); });
  replace("%CURR_SERV_PORT%", [&] { return std::to_string(facts.port); });
  replace("%CURR_SERV_IP%", [&] { return lookups.Address(); });
  replace("%CURR_SERV_URL%", [&] { return facts.path; });
  replace("%DLD_FILES%", [&] { return std::to_string(counters.filesOk); });
  replace("%DLD_BYTES%", [&] { return std::to_string(counters.bytesOk); });
  replace("%DLD_KBYTES%", [&] { return os::FormatNumber(counters.bytesOk / 1024.0, 2); });
  replace("%DLD_TIME_MS%", [&] { return std::to_string(seconds); });
  replace("%HTTP_CODE%", [&] { return std::to_string(facts.httpStatus); });
  replace("%DLD_TIME%", [&] {
    std::uint32_t rest = seconds % 3600;
    char value[32];
    // 125 seconds show as "2:05", 45 as "45 s".
    if (rest >= 60)
      std::snprintf(value, sizeof value, "%u:%02u", rest / 60, rest % 60);
    else
      std::snprintf(value, sizeof value, "%u s", rest);
    return std::string(value);
  });
  replace("%SERVERS_COUNT%", [&] { return std::to_string(facts.serverCount); });
  replace("%SETUP_VER_OLD%", [&] { return std::to_string(sg.m_nOldVersion); });
  replace("%SETUP_VER%", [] { return std::to_string(SETUP_BUILD); });
  replace("%TIME_NOW%", [] {
    os::LocalTime now;
    char value[128];
    if (!os::ToLocalTime(os::TimeNow(), &now) || !os::FormatLocalTime("%#x", now, value, sizeof value))
      return std::string("???");
    return std::string(value);
  });
  return text;
}

std::string ErrorText(std::uint32_t code, std::uint16_t language) {
  const SGW32P& sg = TheSettings();
  std::string text = "Unknown error";
  sg.LoadString(2800, &text, language);
  if (code >= 0x20000001 && code <= 0x3FFFFFFF) {
    std::uint32_t n = code - 0x20000000;
    // The limit keeps 2800 + n at 2998 or less, below the hints, which are numbered from 3000 up.
    // From 199 on, the general text of string 2800 stays.
    if (n < 199) {
      sg.LoadString(2800 + n, &text, language);
      text = ExpandMessageMacros(text);
    }
    return text;
  }
  std::string system;
  // 0x0400 stands for the user's default language, tried when the system has no message in the
  // wanted one.
  if (os::SystemErrorText(code, language, &system) || os::SystemErrorText(code, 0x0400, &system)) {
    while (system.size() > 1 && (system.back() == '\r' || system.back() == '\n')) system.pop_back();
    text = system;
  }
  return text;
}

std::string HintText(std::uint32_t code, std::uint16_t language) {
  std::string hint;
  if (IsProgramCode(code) && code - 0x20000000 < 199)
    TheSettings().LoadString(3000 + (code - 0x20000000), &hint, language);
  return hint;
}
