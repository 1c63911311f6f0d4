// The proxy page (257): how setup reaches the update servers, directly,
// through the Internet Explorer settings, or through a named HTTP or SOCKS
// proxy with optional authentication, with a test of the settings against
// the real servers before they are accepted.
#pragma once

#include <cstdint>
#include <string>

#include "os/dialog.h"

class Zuzaza;

// What the page's controls say.
struct ProxyEntries {
  enum Choice { kDirect, kAutoDetect, kSpecify } choice = kDirect;
  bool socks = false;  // "SOCKS v4" rather than "HTTP"
  std::string address;
  std::string port;  // as typed
  enum Authentication { kNone, kBasic, kNtlm } authentication = kNone;
  std::string user;
  std::string password;
};

ProxyEntries ReadProxyPage(const os::Dialog& page);

// Copies the page's entries into a client. Every entry is checked before
// anything changes: incomplete entries show their message (2276 or 2277)
// and give false with the client as it was.
bool ApplyProxyPage(const os::Dialog& page, Zuzaza& target);
bool ApplyProxyEntries(const ProxyEntries& entries, Zuzaza& target);

// Tries the page's settings against the servers with a client and server
// list of its own, and tells the user the outcome (2302 or 2257). Nothing
// of the run changes: its client, its servers, its transfer counters.
void TestConnection(const os::Dialog& page);
// The same for entries; true when a server answered.
bool TestProxyEntries(const ProxyEntries& entries);
