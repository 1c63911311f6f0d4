// Stream sockets over the loopback interface: connect, send, receive, the
// waits the HTTP client slices its time with, and the codes of a refused,
// closed and reset connection.
#include "os/socket.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.h"

namespace {

// The address is in network order, so on a little-endian machine the first part, 127 or 0x7F, is
// the lowest byte and the final 1 the highest.
constexpr std::uint32_t kLoopback = 0x0100007F;  // 127.0.0.1

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_library.Start(), os::kOk);
    ASSERT_EQ(os::TcpSocket::Create(&m_listener), os::kOk);
    // Port 0 lets the system choose a free one, which LocalPort then reads. A fixed number could
    // collide with another program.
    ASSERT_EQ(m_listener.Bind(kLoopback, 0), os::kOk);
    ASSERT_EQ(m_listener.Listen(4), os::kOk);
    ASSERT_EQ(m_listener.LocalPort(&m_port), os::kOk);
    ASSERT_NE(m_port, 0);
  }

  // A client connected to the listener, and the server's side of it.
  void Connect(os::TcpSocket* client, os::TcpSocket* server) {
    ASSERT_EQ(os::TcpSocket::Create(client), os::kOk);
    ASSERT_EQ(client->Bind(0, 0), os::kOk);
    // The system completes the connection through the listener's queue, so Connect returns before
    // Accept is called and one thread can play both sides.
    ASSERT_EQ(client->Connect(kLoopback, m_port), os::kOk);
    ASSERT_EQ(m_listener.Accept(server), os::kOk);
  }

  // Waits up to five seconds and receives once, at most 64 bytes. An empty result means that the
  // peer has ended its data.
  static std::string ReceiveSome(os::TcpSocket& socket) {
    bool ready = false;
    EXPECT_EQ(socket.WaitReadable(5000, &ready), os::kOk);
    EXPECT_TRUE(ready);
    char buffer[64];
    std::uint32_t received = 0;
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, &received), os::kOk);
    return std::string(buffer, received);
  }

  // Declared before the listener and so destroyed after it: the socket is closed while the library
  // is still started.
  os::SocketLibrary m_library;
  os::TcpSocket m_listener;
  std::uint16_t m_port = 0;
};

TEST_F(SocketTest, BytesTravelBothWaysAndAClosedPeerReadsAsZeroBytes) {
  os::TcpSocket client, server;
  Connect(&client, &server);
  bool ready = false;
  ASSERT_EQ(client.WaitWritable(1000, &ready), os::kOk);
  EXPECT_TRUE(ready);
  std::uint32_t sent = 0;
  // "GET / HTTP/1.0" has 14 characters; with the line end that makes 16.
  ASSERT_EQ(client.Send("GET / HTTP/1.0\r\n", 16, &sent), os::kOk);
  EXPECT_EQ(sent, 16u);
  EXPECT_EQ(ReceiveSome(server), "GET / HTTP/1.0\r\n");
  ASSERT_EQ(server.Send("ok", 2, &sent), os::kOk);
  EXPECT_EQ(ReceiveSome(client), "ok");

  server.Close();
  // The end of the connection counts as readable, and the receive succeeds with zero bytes.
  EXPECT_EQ(ReceiveSome(client), "");
}

TEST_F(SocketTest, WaitingOnASilentPeerEndsWithoutData) {
  os::TcpSocket client, server;
  Connect(&client, &server);
  bool ready = true;
  // Running out of time is no error: the call gives kOk and sets ready to false, which is why
  // ready starts as true.
  ASSERT_EQ(client.WaitReadable(50, &ready), os::kOk);
  EXPECT_FALSE(ready);
  // A shut-down sending side is the end of the data for the peer.
  ASSERT_EQ(server.ShutdownSend(), os::kOk);
  EXPECT_EQ(ReceiveSome(client), "");
}

TEST_F(SocketTest, AClosedPortRefusesTheConnection) {
  m_listener.Close();
  os::TcpSocket client;
  ASSERT_EQ(os::TcpSocket::Create(&client), os::kOk);
  ASSERT_EQ(client.Bind(0, 0), os::kOk);
  // The port was in use a moment ago and has no listener now, so the refusal comes from the
  // loopback interface itself.
  EXPECT_EQ(client.Connect(kLoopback, m_port), os::kWsaConnectionRefused);
}

TEST_F(SocketTest, APeerThatClosesWithUnreadDataResetsTheConnection) {
  // Wine's closesocket ends such a connection gracefully, where Windows and
  // Linux reset it.
  VTEST_REQUIRE_HOST();
  os::TcpSocket client, server;
  Connect(&client, &server);
  std::uint32_t sent = 0;
  ASSERT_EQ(client.Send("unread", 6, &sent), os::kOk);
  // Only the first byte is checked, since a stream may deliver the text in pieces.
  EXPECT_EQ(ReceiveSome(server).substr(0, 1), "u");
  ASSERT_EQ(client.Send("more", 4, &sent), os::kOk);
  // Give the bytes time to arrive before the close, so it resets.
  bool ready = false;
  ASSERT_EQ(server.WaitReadable(5000, &ready), os::kOk);
  server.Close();
  // A reset also makes the socket readable; the error appears only in the receive.
  ASSERT_EQ(client.WaitReadable(5000, &ready), os::kOk);
  EXPECT_TRUE(ready);
  char buffer[16];
  std::uint32_t received = 0;
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, &received), os::kWsaConnectionReset);
  EXPECT_EQ(received, 0u);
}

TEST(SocketNames, LiteralAddressesAndTheLoopbackName) {
  std::uint32_t address = 0;
  ASSERT_TRUE(os::ResolveIPv4("127.0.0.1", &address));
  EXPECT_EQ(address, kLoopback);
  ASSERT_TRUE(os::ResolveIPv4("localhost", &address));
  // Only the first part is compared, because the whole 127 network is loopback.
  EXPECT_EQ(address & 0xFF, 127u);
  // Read from the lowest byte up: 0xC0 is 192, 0xA8 is 168, then 1, and 0x0A is 10.
  EXPECT_EQ(os::FormatIPv4(0x0A01A8C0), "192.168.1.10");
}

TEST(SocketNames, DottedQuadsAreStrict) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t address;
  } cases[] = {
      {"127.0.0.1", true, kLoopback},
      {"10.0.0.255", true, 0xFF00000A},
      {"0.0.0.0", true, 0},
      {"256.1.1.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.4:80", false, 0},
      {"1..3.4", false, 0},
      {"", false, 0},
      {"1234.1.1.1", false, 0},
      {"1example.com", false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(os::ParseDottedIPv4(c.text, &address), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
}

}  // namespace
