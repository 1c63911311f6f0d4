/*
 * Looks up the machine's name, then its address, leaving the placeholder for whichever step fails.
 */
#include "net/host_identity.h"

#include "os/socket.h"

void LocalHostIdentity(std::string* name, std::string* address) {
  *name = "unknown";
  *address = "?.?.?.?";
  // The address depends on the name, so a failed name lookup leaves both placeholders, while a
  // failed address lookup still keeps the name.
  std::string host;
  if (!os::LocalHostName(&host) || host.empty()) return;
  *name = host;
  std::uint32_t ip = 0;
  if (os::ResolveIPv4(host, &ip)) *address = os::FormatIPv4(ip);
}
