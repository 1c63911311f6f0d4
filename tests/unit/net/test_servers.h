// The test servers a network test talks to (tests/servers, started for the
// program by with-servers): their addresses from the VORDA_TEST_* variables,
// the mirror folder nginx serves, and what the scripted server recorded.
#pragma once

#include <cstdint>
#include <string>

namespace vtest {

// "127.0.0.1:port" of a server: "NGINX", "TINYPROXY", "DANTE", "SCRIPTED",
// "SCRIPTED_SOCKS", "NTLM_PROXY". A missing variable fails the test.
std::string ServerAddress(const char* name);
std::string ServerHost(const char* name);
std::uint32_t ServerPort(const char* name);
std::string ProxyUser();
std::string ProxyPassword();
// The domain account ("DOMAIN\user") and password the NTLM proxy knows.
std::string NtlmUser();
std::string NtlmPassword();

// "http://<address of the server><path>".
std::string ServerUrl(const char* name, const std::string& path);

// Puts a file into the folder nginx serves (a name relative to its root,
// "/" between folders).
void WriteServedFile(const std::string& name, const std::string& content);
void RemoveServedFile(const std::string& name);

// The body the scripted server's behaviours send, `size` bytes.
std::string ScriptedBody(std::size_t size);
// The latest request the scripted server received whose request line holds
// `text`, as raw bytes; empty when none.
std::string RecordedRequest(const std::string& text);
// What the NTLM proxy saw of the requests whose target holds `text`, one
// step a line ("plain", "negotiate", "authenticate DOMAIN\user ok", ...).
std::string RecordedNtlmSteps(const std::string& text);
// The latest SOCKS request its SOCKS listener received for a destination port.
std::string RecordedSocksRequest(std::uint32_t port);

// A loopback port on which nothing listens (now).
std::uint32_t ClosedPort();

}  // namespace vtest
