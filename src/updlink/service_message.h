// What the interface library and the product's update service say to each
// other over the pipe "\\.\pipe\mrkUpdSv": one request, one reply. The rules
// the service applies before it runs anything (docs/update-service.md) are
// here too, so that the library sends only what the service accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace updlink {

inline constexpr char kServiceName[] = "mrkUpdSv";
inline constexpr char kServicePipe[] = "\\\\.\\pipe\\mrkUpdSv";
// The request is at most this long, its terminators included.
inline constexpr std::size_t kServiceMessageLimit = 260;
inline constexpr std::size_t kServiceReplySize = 19;
// The wait for a free instance of the service's pipe.
inline constexpr std::uint32_t kServiceConnectTimeout = 60000;

// The program path, a zero byte, the command text, a zero byte, the caller's
// session number in decimal, a zero byte and one more.
struct ServiceRequest {
  std::string program;
  std::string command;
  std::uint32_t session = 0;
};
// False when the whole message would pass the limit.
bool BuildServiceMessage(const ServiceRequest& request, std::string* message);
// False for anything but exactly three terminated texts and the final zero,
// a session that is no decimal number, or a message over the limit.
bool ParseServiceMessage(std::string_view message, ServiceRequest* request);

// 19 bytes: the launch result in hexadecimal at offset 0, the exit code at
// offset 9 ("%08X", a zero byte, "%08X", two zero bytes).
std::string BuildServiceReply(std::uint32_t result, std::uint32_t exitCode);
// False for a reply of another length; each number is read up to its first
// byte that is no hexadecimal digit.
bool ParseServiceReply(std::string_view reply, std::uint32_t* result, std::uint32_t* exitCode);

// The OEM names a service passes on: 1 to 64 letters, digits, blanks, "_",
// "." and "-" (no path, no quote).
bool IsPlainOemName(std::string_view oem);

// Whether setup's switches are ones the service may run for another user:
// only the switches the exports that may go through the service build
// ("/downloadpkgs", "/refresh", "/change", "/update" and "/stopstat"
// without a file, "/noreboot", the part and silent switches, "/oem" with a
// plain name), at least one of the operation switches among them,
// "/verysilent" among them (a run in the service's session that shows a
// message box or a page waits for an answer nobody gives), and nothing
// else: no path-valued switch, no stray word that setup would take as a
// file. `oem` receives the OEM name.
bool IsServiceSwitches(std::string_view switches, std::string* oem);
// The switches a delegated start sends for a caller's switches: those with
// "/verysilent" added. False when the service would refuse them, and for a
// run whose purpose is a page the caller must see: "/setproxy", and
// "/stopstat" that is not very silent (its summary page).
bool ServiceSwitchesFor(std::string_view switches, std::string* delegated, std::string* oem);
// The same for a whole command text: the quoted program path first.
bool IsServiceCommand(std::string_view program, std::string_view command, std::string* oem);

}  // namespace updlink
