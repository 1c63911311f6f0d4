// Sockets and host names (Windows Sockets 1.1 on Windows).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// The computer's host name (gethostname).
bool LocalHostName(std::string* name);
// The first IPv4 address of a host name, or the address a dotted text names;
// in network byte order as four bytes a.b.c.d from the low byte up.
bool ResolveIPv4(std::string_view host, std::uint32_t* address);
// The name of an IPv4 address by reverse lookup.
bool ReverseLookup(std::uint32_t address, std::string* name);
// "a.b.c.d" of an address.
std::string FormatIPv4(std::uint32_t address);

}  // namespace os
