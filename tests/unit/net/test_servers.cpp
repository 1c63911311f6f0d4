#include "test_servers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "os/socket.h"

namespace vtest {
namespace {

std::string Variable(const std::string& name) {
  const char* value = std::getenv(("VORDA_TEST_" + name).c_str());
  // A variable that is set but empty counts as missing.
  if (!value || !*value) {
    ADD_FAILURE() << "VORDA_TEST_" << name
                  << " is not set: run the program through tests/servers/with-servers";
    // ADD_FAILURE marks the test failed without ending it, so callers go on with an empty string;
    // ServerPort then yields 0.
    return {};
  }
  return value;
}

// A host path of the test machine as the program opens it: as it is on the
// host, through drive Z: under Wine.
std::string HostFilePath(const std::string& path) {
#ifdef _WIN32
  // "/srv/www/a.bin" becomes "Z:\srv\www\a.bin".
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
#else
  return path;
#endif
}

// GET of a path of the scripted server; the body, empty unless 200.
std::string ScriptedGet(const std::string& path) {
  os::SocketLibrary library;
  EXPECT_EQ(library.Start(), os::kOk);
  os::TcpSocket socket;
  std::uint32_t address = 0;
  EXPECT_TRUE(os::ResolveIPv4(ServerHost("SCRIPTED"), &address));
  if (os::TcpSocket::Create(&socket) != os::kOk ||
      socket.Connect(address, static_cast<std::uint16_t>(ServerPort("SCRIPTED"))) != os::kOk) {
    ADD_FAILURE() << "the scripted server does not answer";
    return {};
  }
  std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  std::uint32_t sent = 0;
  EXPECT_EQ(socket.Send(request.data(), static_cast<std::uint32_t>(request.size()), &sent),
            os::kOk);
  std::string response;
  char buffer[4096];
  // The 1 only lets the loop start. A receive of 0 bytes means the server has closed the
  // connection, which ends an HTTP/1.0 response.
  for (std::uint32_t received = 1; received > 0;) {
    if (socket.Receive(buffer, sizeof buffer, &received) != os::kOk) break;
    // Appended by count, so zero bytes in a recorded request survive.
    response.append(buffer, received);
  }
  // With position 0, rfind compares the start of the response only.
  if (response.rfind("HTTP/1.0 200", 0) != 0) return {};
  std::size_t body = response.find("\r\n\r\n");
  // The 4 skips the blank line itself: two CR LF pairs.
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

}  // namespace

std::string ServerAddress(const char* name) { return Variable(name); }

std::string ServerHost(const char* name) {
  std::string address = ServerAddress(name);
  return address.substr(0, address.find(':'));
}

std::uint32_t ServerPort(const char* name) {
  std::string address = ServerAddress(name);
  std::size_t colon = address.find(':');
  return colon == std::string::npos
             ? 0
             : static_cast<std::uint32_t>(std::atoi(address.c_str() + colon + 1));
}

std::string ProxyUser() { return Variable("PROXY_USER"); }
std::string ProxyPassword() { return Variable("PROXY_PASSWORD"); }
std::string NtlmUser() { return Variable("NTLM_USER"); }
std::string NtlmPassword() { return Variable("NTLM_PASSWORD"); }

std::string ServerUrl(const char* name, const std::string& path) {
  return "http://" + ServerAddress(name) + path;
}

void WriteServedFile(const std::string& name, const std::string& content) {
  std::filesystem::path path = HostFilePath(Variable("NGINX_ROOT") + "/" + name);
  std::filesystem::create_directories(path.parent_path());
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr) << path.string();
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
  ASSERT_EQ(std::fclose(file), 0);
}

void RemoveServedFile(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(HostFilePath(Variable("NGINX_ROOT") + "/" + name), ignored);
}

std::string ScriptedBody(std::size_t size) {
  static const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  std::string body;
  while (body.size() < size) body += pattern;
  // The pattern has 37 characters. For 600 bytes the loop stops at 17 rounds, 629 bytes, and the
  // surplus 29 are cut off.
  body.resize(size);
  return body;
}

std::string RecordedRequest(const std::string& text) {
  return ScriptedGet("/__recorded__/" + text);
}

std::string RecordedNtlmSteps(const std::string& text) { return ScriptedGet("/__ntlm__/" + text); }

std::string RecordedSocksRequest(std::uint32_t port) {
  return ScriptedGet("/__socks__/" + std::to_string(port));
}

std::uint32_t ClosedPort() {
  os::SocketLibrary library;
  EXPECT_EQ(library.Start(), os::kOk);
  os::TcpSocket socket;
  std::uint16_t port = 0;
  EXPECT_EQ(os::TcpSocket::Create(&socket), os::kOk);
  EXPECT_EQ(socket.Bind(0x0100007F, 0), os::kOk);
  EXPECT_EQ(socket.LocalPort(&port), os::kOk);
  return port;
}

}  // namespace vtest
