/*
 * Builds request heads as text and picks the status, body length and proxy scheme out of response
 * heads. Header names are matched in lower case, so ParseResponseHead lowers the whole head first,
 * and ParseProxyAuthenticate expects that lowered text.
 */
#include "net/http_request.h"

#include "net/zuzaza.h"

namespace {

// The decimal digits at `pos`; saturates at 0xFFFFFFFF.
std::uint32_t Decimal(std::string_view text, std::size_t pos) {
  // The 64-bit value lets the check see an overflow before narrowing: 4294967296 gives 0xFFFFFFFF.
  // No digit at the position gives 0.
  std::uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    if (value > 0xFFFFFFFF) return 0xFFFFFFFF;
  }
  return static_cast<std::uint32_t>(value);
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string BuildGetRequest(std::string_view path, std::string_view hostText,
                            std::string_view agent, std::string_view credentials) {
  // Credentials are inserted as they come, so the caller must pass them already encoded for Basic.
  std::string request;
  request.append("GET ").append(path).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(hostText).append("\r\n");
  request.append("Pragma: no-cache\r\n");
  request.append("User-Agent: ").append(agent).append("\r\n");
  if (!credentials.empty())
    request.append("Proxy-Authorization: Basic ").append(credentials).append("\r\n");
  request.append("\r\n");
  return request;
}

std::string BuildPostHead(std::string_view path, std::string_view hostText, std::string_view agent,
                          std::string_view contentType, std::uint32_t length,
                          std::string_view credentials) {
  std::string request;
  request.append("POST ").append(path).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(hostText).append("\r\n");
  request.append("User-Agent: ").append(agent).append("\r\n");
  request.append("Content-Type: ").append(contentType).append("\r\n");
  // The length must equal the body bytes sent after this head, since the receiver uses it to find
  // the end.
  request.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  if (!credentials.empty())
    request.append("Proxy-Authorization: Basic ").append(credentials).append("\r\n");
  request.append("\r\n");
  return request;
}

ResponseHead ParseResponseHead(std::string_view head) {
  ResponseHead parsed;
  parsed.lowered = Lowered(head);
  std::string_view text = parsed.lowered;
  std::size_t space = text.find(' ');
  // For "http/1.1 200 ok" the digits after the first space give 200; without a space the status
  // stays 0.
  if (space != std::string_view::npos) parsed.status = Decimal(text, space + 1);
  std::size_t field = text.find("content-length:");
  if (field != std::string_view::npos) {
    // 15 is the length of "content-length:", so the position is just past the colon.
    std::size_t pos = field + 15;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    parsed.contentLength = Decimal(text, pos);
    // A length of 0, whether stated or from a value without digits, counts as unknown.
    parsed.lengthKnown = parsed.contentLength != 0;
  }
  return parsed;
}

bool HasStatusLine(std::string_view received) {
  return received.find("\r\n") != std::string_view::npos;
}

std::int32_t ParseProxyAuthenticate(std::string_view loweredHead) {
  constexpr std::string_view kField = "proxy-authenticate";
  // A head can offer several schemes on separate lines, so an "ntlm" line does not end the search
  // for a later "basic" one.
  for (std::size_t pos = loweredHead.find(kField); pos != std::string_view::npos;
       pos = loweredHead.find(kField, pos + kField.size())) {
    std::size_t end = loweredHead.find("\r\n", pos);
    std::string_view line =
        loweredHead.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (line.find("basic") != std::string_view::npos) return kAuthBasic;
  }
  // This is also the answer when the head has no such field.
  return kAuthOther;
}
