// Named pipes in message mode: one call that connects, writes, reads and
// closes against a server instance; the wait for a free instance is bounded,
// the wait for the reply is not.
#include "os/pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "os/system.h"
#include "support/test_machine.h"

namespace {

// Builds a path such as \\.\pipe\vorda_test_NamesIgnoreCase_1234. The process ID keeps test
// programs that run at the same time apart, and calls within one test give the same name. A test
// must be running, since current_test_info() returns null outside of one.
std::string PipeName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("\\\\.\\pipe\\vorda_test_") + info->name() + "_" +
         std::to_string(os::CurrentProcessId());
}

// One server instance answering `clients` calls with "<reply>:<request>",
// after `delay` milliseconds.
class Server {
 public:
  // The pipe is created here and not in the thread, so a client that calls right after the
  // constructor already finds the name.
  Server(const std::string& name, std::uint32_t clients, std::uint32_t delay = 0,
         std::string reply = "re") {
    EXPECT_EQ(os::NamedPipeServer::Create(name, 2, &m_pipe), os::kOk);
    // Captures the parameters by copy because the thread goes on after the constructor has
    // returned.
    m_thread = std::thread([=, this] {
      for (std::uint32_t i = 0; i < clients; ++i) {
        if (m_pipe.Connect() != os::kOk) return;
        std::string request;
        m_read = m_pipe.Read(256, &request);
        m_pipe.ClientSessionId(&m_session);
        m_requests += request;
        os::Sleep(delay);
        m_pipe.Write(reply + ":" + request);
        m_pipe.Disconnect();
      }
    });
  }
  // Blocks until all announced clients are served or Connect fails, so a test has to make as many
  // calls as it passes in `clients`.
  ~Server() { Join(); }
  void Join() {
    // The check allows a test to join early and the destructor to join again.
    if (m_thread.joinable()) m_thread.join();
  }
  // The thread fills these three fields without a lock, so a test reads them only after Join.
  // Requests are strung together; the other two keep the last client's result.
  std::string m_requests;
  os::Error m_read = 0xFFFF;
  std::uint32_t m_session = 0xFFFF;

 private:
  os::NamedPipeServer m_pipe;
  std::thread m_thread;
};

TEST(NamedPipe, OneCallCarriesTheWholeMessageBothWays) {
  std::string name = PipeName();
  // The length is explicit because the text holds zeros: built from the bare pointer, the string
  // would end after the 12 characters of C:\setup.ovr. The literal is split before the 1 since \01
  // would be read as one octal character.
  std::string request(
      "C:\\setup.ovr\0\"x\" /a\0"
      "1\0\0",
      22);
  Server server(name, 1);
  std::string reply;
  ASSERT_EQ(os::CallNamedPipe(name, request, 64, &reply, 5000), os::kOk);
  EXPECT_EQ(reply, "re:" + request);
  server.Join();
  EXPECT_EQ(server.m_read, os::kOk);
  EXPECT_EQ(server.m_requests, request);
  // The client's session, as the server sees it through the pipe.
  EXPECT_EQ(server.m_session, os::CurrentSessionId());
}

TEST(NamedPipe, NamesIgnoreCase) {
  std::string name = PipeName();
  Server server(name, 1);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string reply;
  ASSERT_EQ(os::CallNamedPipe(upper, "x", 64, &reply, 5000), os::kOk);
  EXPECT_EQ(reply, "re:x");
}

TEST(NamedPipe, NobodyServesThePipe) {
  std::string reply = "old";
  std::uint32_t start = os::TickCount();
  EXPECT_EQ(os::CallNamedPipe(PipeName(), "x", 64, &reply, 20000), os::kErrorFileNotFound);
  EXPECT_LT(os::TickCount() - start, 10000u);  // no wait for the time-out
  EXPECT_EQ(reply, "");
}

TEST(NamedPipe, ALongerReplyComesCut) {
  std::string name = PipeName();
  // The full reply is 40 times r plus ":x", 42 bytes, against room for 19.
  Server server(name, 1, 0, std::string(40, 'r'));
  std::string reply;
  EXPECT_EQ(os::CallNamedPipe(name, "x", 19, &reply, 5000), os::kErrorMoreData);
  EXPECT_EQ(reply, std::string(19, 'r'));
}

TEST(NamedPipe, ServerReadsAtMostItsLimit) {
  std::string name = PipeName();
  os::NamedPipeServer pipe;
  ASSERT_EQ(os::NamedPipeServer::Create(name, 1, &pipe), os::kOk);
  std::thread client([&] {
    std::string reply;
    os::CallNamedPipe(name, std::string(300, 'm'), 64, &reply, 5000);
  });
  ASSERT_EQ(pipe.Connect(), os::kOk);
  std::string message;
  EXPECT_EQ(pipe.Read(260, &message), os::kErrorMoreData);
  EXPECT_EQ(message, std::string(260, 'm'));
  // Hanging up ends the client's wait for a reply, so that the join can return.
  pipe.Disconnect();
  client.join();
}

TEST(NamedPipe, TheWaitForAFreeInstanceIsBoundedTheReplyIsNot) {
  std::string name = PipeName();
  os::NamedPipeServer pipe;
  ASSERT_EQ(os::NamedPipeServer::Create(name, 1, &pipe), os::kOk);
  os::NamedPipeServer second;
  EXPECT_EQ(os::NamedPipeServer::Create(name, 1, &second), os::kErrorPipeBusy);
  // The one instance takes a first client and answers it only after the
  // second client's time-out and the first's have passed.
  os::Error first = 0xFFFF;
  std::string firstReply;
  std::thread firstClient([&] { first = os::CallNamedPipe(name, "1", 64, &firstReply, 300); });
  ASSERT_EQ(pipe.Connect(), os::kOk);
  std::string message;
  // Once this message is read, the first client surely holds the only instance and the second has
  // to wait.
  ASSERT_EQ(pipe.Read(64, &message), os::kOk);
  std::string reply;
  EXPECT_EQ(os::CallNamedPipe(name, "2", 64, &reply, 300), os::kErrorSemTimeout);
  // With the second client's 300 ms this makes about 600 ms since the first one connected, twice
  // its own limit.
  os::Sleep(300);
  ASSERT_EQ(pipe.Write("late"), os::kOk);
  pipe.Disconnect();
  firstClient.join();
  EXPECT_EQ(first, os::kOk);
  EXPECT_EQ(firstReply, "late");
}

TEST(NamedPipe, AServerThatHangsUpGivesNoReply) {
  std::string name = PipeName();
  os::NamedPipeServer pipe;
  ASSERT_EQ(os::NamedPipeServer::Create(name, 1, &pipe), os::kOk);
  os::Error result = 0xFFFF;
  std::string reply = "old";
  std::thread client([&] { result = os::CallNamedPipe(name, "x", 64, &reply, 5000); });
  ASSERT_EQ(pipe.Connect(), os::kOk);
  std::string message;
  ASSERT_EQ(pipe.Read(64, &message), os::kOk);
  pipe.Disconnect();
  client.join();
  // Just the failure is checked, not which error it is.
  EXPECT_NE(result, os::kOk);
  EXPECT_EQ(reply, "");
}

TEST(NamedPipe, ClientInAnotherProcess) {
  std::string name = PipeName();
  Server server(name, 1);
  std::string file = vtest::ScratchFolder() + "\\reply.txt";
  os::Process child;
  ASSERT_EQ(os::Process::Start("\"" + vtest::TestProgram("os_test_child") + "\" pipe-call " + name +
                                   " hello \"" + file + "\"",
                               os::StartOptions{}, &child),
            os::kOk);
  ASSERT_EQ(child.Wait(60000), os::kOk);
  std::uint32_t code = 1;
  ASSERT_EQ(child.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, 0u);
  std::string reply;
  ASSERT_TRUE(os::ReadWholeFile(file, &reply));
  EXPECT_EQ(reply, "re:hello");
}

}  // namespace
