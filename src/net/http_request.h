// The exact bytes of the requests the socket path sends, and what it reads
// from a response head.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "GET <path> HTTP/1.0", Host, Pragma, User-Agent and, when `credentials`
// is not empty, "Proxy-Authorization: Basic <credentials>".
std::string BuildGetRequest(std::string_view path, std::string_view hostText,
                            std::string_view agent, std::string_view credentials);
// The head of a POST, up to its empty line; the body follows.
std::string BuildPostHead(std::string_view path, std::string_view hostText, std::string_view agent,
                          std::string_view contentType, std::uint32_t length,
                          std::string_view credentials);

// A complete response head (up to and including the CR LF of its last line).
struct ResponseHead {
  std::string lowered;  // the head in lower case
  std::uint32_t status = 0;
  bool lengthKnown = false;  // a non-zero Content-Length
  std::uint32_t contentLength = 0;
};
// The status is the decimal number after the first space, the length that
// of the first "content-length:" (blanks after the colon skipped).
ResponseHead ParseResponseHead(std::string_view head);

// Whether the first line of a response has ended (its CR LF arrived).
bool HasStatusLine(std::string_view received);

// The authentication a 407 head offers: 1 when some "proxy-authenticate"
// line names "basic", else 2 (a scheme the socket path cannot answer).
std::int32_t ParseProxyAuthenticate(std::string_view loweredHead);
