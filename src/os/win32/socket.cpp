#include "os/socket.h"

#include <cstring>

#include "os/win32/support.h"

namespace os {
namespace {

// Windows Sockets is started once, on first use, and stays for the process.
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }();
  return ready;
}

}  // namespace

bool LocalHostName(std::string* name) {
  char buffer[256] = {};
  if (!SocketsReady() || ::gethostname(buffer, sizeof buffer - 1) != 0) return false;
  *name = buffer;
  return true;
}

bool ResolveIPv4(std::string_view host, std::uint32_t* address) {
  if (!SocketsReady()) return false;
  std::string text(host);
  unsigned long parsed = ::inet_addr(text.c_str());
  if (parsed != INADDR_NONE || text == "255.255.255.255") {
    *address = parsed;
    return true;
  }
  hostent* entry = ::gethostbyname(text.c_str());
  if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) return false;
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

bool ReverseLookup(std::uint32_t address, std::string* name) {
  if (!SocketsReady()) return false;
  hostent* entry = ::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, AF_INET);
  if (!entry || !entry->h_name) return false;
  *name = entry->h_name;
  return true;
}

}  // namespace os
