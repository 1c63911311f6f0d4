/*
 * Cuts a URL at fixed places without checking its form: the text after the seventh character up to
 * the next slash is the host text, the rest the path. ParseUrl then takes the connect address from
 * the access type, so it differs from the target only when a proxy is configured.
 */
#include "net/url_split.h"

#include "net/zuzaza.h"

std::string_view HostOfHostText(std::string_view hostText) {
  return hostText.substr(0, hostText.find(':'));
}

std::uint32_t PortOfHostText(std::string_view hostText) {
  std::size_t colon = hostText.find(':');
  if (colon == std::string_view::npos) return 80;
  // Digits up to the first other character; an absurd number saturates and
  // fails at the connect.
  std::uint64_t port = 0;
  for (std::size_t i = colon + 1; i < hostText.size() && hostText[i] >= '0' && hostText[i] <= '9';
       ++i) {
    port = port * 10 + static_cast<std::uint64_t>(hostText[i] - '0');
    if (port > 0xFFFFFFFF) {
      port = 0xFFFFFFFF;
      break;
    }
  }
  return port == 0 ? 80 : static_cast<std::uint32_t>(port);
}

UrlSplit ParseUrl(std::string_view url, std::int32_t accessType, std::string_view proxyHost,
                  std::uint32_t proxyPort) {
  UrlSplit split;
  std::string_view rest = url.size() > 7 ? url.substr(7) : std::string_view();
  std::size_t slash = rest.find('/');
  split.hostText = std::string(rest.substr(0, slash));
  split.targetHost = std::string(HostOfHostText(split.hostText));
  split.targetPort = PortOfHostText(split.hostText);
  split.requestPath = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (accessType == kAccessHttpProxy || accessType == kAccessSocks) {
    split.connectHost = std::string(proxyHost);
    split.connectPort = proxyPort;
    if (accessType == kAccessHttpProxy) split.requestPath = std::string(url);
  } else {
    split.connectHost = split.targetHost;
    split.connectPort = split.targetPort;
  }
  return split;
}
