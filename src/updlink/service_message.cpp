#include "updlink/service_message.h"

#include <cstdio>
#include <vector>

#include "os/text.h"
#include "updlink/command.h"

namespace updlink {
namespace {

// Reads up to the first character that is not a hexadecimal digit; text without leading digits
// gives 0, not an error.
std::uint32_t HexPrefix(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

constexpr const char* kOperationSwitches[] = {"/downloadpkgs", "/refresh", "/change", "/update",
                                              "/stopstat"};
constexpr const char* kOptionSwitches[] = {"/noreboot",  "/silent",     "/verysilent",
                                           "/updatevps", "/updatenews", "/updatenpd"};

bool HasSwitch(const std::vector<std::string>& args, const char* name) {
  for (const std::string& arg : args)
    if (SwitchName(arg) == name) return true;
  return false;
}

bool IsOneOf(const std::string& name, const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (name == names[i]) return true;
  return false;
}

}  // namespace

// Program "a", command "b" and session 1 make seven bytes. The message is filled even when it is
// too long, so the return value must be checked before sending.
bool BuildServiceMessage(const ServiceRequest& request, std::string* message) {
  message->clear();
  message->append(request.program).push_back('\0');
  message->append(request.command).push_back('\0');
  message->append(std::to_string(request.session)).push_back('\0');
  message->push_back('\0');
  return message->size() <= kServiceMessageLimit;
}

// The request is written only after every check has passed, so a refused message leaves it
// unchanged. Four bytes, all of them terminators, is the least the layout allows.
bool ParseServiceMessage(std::string_view message, ServiceRequest* request) {
  if (message.size() > kServiceMessageLimit || message.size() < 4 || message.back() != '\0')
    return false;
  std::vector<std::string_view> texts;
  std::size_t pos = 0;
  while (texts.size() < 3) {
    std::size_t end = message.find('\0', pos);
    if (end == std::string_view::npos) return false;
    texts.push_back(message.substr(pos, end - pos));
    pos = end + 1;
  }
  // Exactly the final zero is left.
  if (pos != message.size() - 1) return false;
  std::string_view session = texts[2];
  if (session.empty() || session.size() > 10) return false;
  // Ten digits can exceed 32 bits, so the sum is kept in 64 and compared afterwards: 4294967295
  // passes, 4294967296 does not.
  std::uint64_t number = 0;
  for (char c : session) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > 0xFFFFFFFFu) return false;
  request->program = std::string(texts[0]);
  request->command = std::string(texts[1]);
  request->session = static_cast<std::uint32_t>(number);
  return true;
}

std::string BuildServiceReply(std::uint32_t result, std::uint32_t exitCode) {
  char text[kServiceReplySize + 1] = {};
  std::snprintf(text, sizeof text, "%08X", result);
  // The first number fills places 0 to 7 and its terminator place 8, so the second starts at 9.
  // Result 0 with code 1223 gives "00000000", a zero, then "000004C7".
  std::snprintf(text + 9, sizeof text - 9, "%08X", exitCode);
  return std::string(text, kServiceReplySize);
}

bool ParseServiceReply(std::string_view reply, std::uint32_t* result, std::uint32_t* exitCode) {
  if (reply.size() != kServiceReplySize) return false;
  *result = HexPrefix(reply.substr(0, 9));
  *exitCode = HexPrefix(reply.substr(9));
  return true;
}

// Backslashes and quotes are refused, so the name stays a single component of the product key's
// path.
bool IsPlainOemName(std::string_view oem) {
  if (oem.empty() || oem.size() > 64) return false;
  for (char c : oem) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ' ' || c == '_' || c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

bool IsServiceCommand(std::string_view program, std::string_view command, std::string* oem) {
  oem->clear();
  // The program path comes quoted, as the library writes it.
  std::string quoted = "\"" + std::string(program) + "\"";
  if (program.empty() || program.find('"') != std::string_view::npos ||
      command.substr(0, quoted.size()) != quoted)
    return false;
  // The closing quote must end the argument; text joined directly to it would become part of the
  // program's name.
  if (quoted.size() < command.size() && static_cast<unsigned char>(command[quoted.size()]) > 0x20)
    return false;
  return IsServiceSwitches(command.substr(quoted.size()), oem);
}

bool IsServiceSwitches(std::string_view switches, std::string* oem) {
  oem->clear();
  std::vector<std::string> args = SplitCommandLine(switches);
  // Nobody in the service's session answers a message box or a page.
  if (!HasSwitch(args, "/verysilent")) return false;
  bool operation = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = SwitchName(args[i]);
    if (IsOneOf(name, kOperationSwitches, std::size(kOperationSwitches))) {
      operation = true;
    } else if (name == "/oem") {
      if (i + 1 >= args.size() || !IsPlainOemName(args[i + 1])) return false;
      *oem = args[++i];
    } else if (!IsOneOf(name, kOptionSwitches, std::size(kOptionSwitches))) {
      return false;
    }
  }
  return operation;
}

bool ServiceSwitchesFor(std::string_view switches, std::string* delegated, std::string* oem) {
  std::vector<std::string> args = SplitCommandLine(switches);
  // The summary page is what a closing run that is not very silent is for,
  // the proxy page the whole of "/setproxy": the caller's own session shows
  // them.
  if (HasSwitch(args, "/setproxy") ||
      (HasSwitch(args, "/stopstat") && !HasSwitch(args, "/verysilent")))
    return false;
  *delegated = std::string(switches);
  if (!HasSwitch(args, "/verysilent")) *delegated += " /verysilent";
  return IsServiceSwitches(*delegated, oem);
}

}  // namespace updlink
