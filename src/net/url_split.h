// How the socket path splits a URL: the host part, where to connect, and the
// path the request line names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct UrlSplit {
  std::string hostText;  // the host part with any ":port", as the Host line repeats it
  std::string targetHost;
  std::uint32_t targetPort = 80;
  std::string connectHost;
  std::uint32_t connectPort = 80;
  std::string requestPath;
};

// The first seven characters are taken to be "http://". Without a "/" after
// the host the request path is "/". Direct and SOCKS requests name the path,
// requests to an HTTP proxy the whole URL.
UrlSplit ParseUrl(std::string_view url, std::int32_t accessType, std::string_view proxyHost,
                  std::uint32_t proxyPort);

// The port of a host text ("name:8081"): the decimal number after the colon,
// 80 when there is none or it is 0.
std::uint32_t PortOfHostText(std::string_view hostText);
std::string_view HostOfHostText(std::string_view hostText);
