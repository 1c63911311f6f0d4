// The computer's own name and address on the network.
#pragma once

#include <string>

// The host name and first IPv4 address; "unknown" and "?.?.?.?" when they
// cannot be found.
void LocalHostIdentity(std::string* name, std::string* address);
