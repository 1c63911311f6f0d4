#include "os/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace os {

bool LocalHostName(std::string* name) {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
  *name = buffer;
  return true;
}

bool ResolveIPv4(std::string_view host, std::uint32_t* address) {
  std::string text(host);
  in_addr parsed;
  if (::inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
    *address = parsed.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool ReverseLookup(std::uint32_t address, std::string* name) {
  sockaddr_in socket{};
  socket.sin_family = AF_INET;
  socket.sin_addr.s_addr = address;
  char host[1025] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&socket), sizeof socket, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return false;
  *name = host;
  return true;
}

}  // namespace os
