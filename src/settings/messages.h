// Texts of result codes for the log and the user: the message, its hint, and
// the message macros that put folders, servers and figures into a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the texts tell of the HTTP client's last request and the servers.
struct ServerFacts {
  std::string host;
  std::uint32_t port = 0;
  std::string path;
  std::uint32_t httpStatus = 0;
  std::uint32_t serverCount = 0;
};
// The HTTP client registers where its facts come from; without one the
// facts are empty.
using ServerFactsSource = ServerFacts (*)();
void SetServerFactsSource(ServerFactsSource source);

std::string ErrorText(std::uint32_t code, std::uint16_t language);
std::string HintText(std::uint32_t code, std::uint16_t language);
std::string ExpandMessageMacros(std::string_view text);
