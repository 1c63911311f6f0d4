// Named pipes in message mode, the way the product's update service is
// reached: one call that connects, writes a request, reads the reply and
// closes, and the server end that answers it. On the host machine a pipe
// "\\.\pipe\NAME" is a Unix-domain socket of sequenced packets in the machine
// root (<root>/pipes/), so every message arrives whole, as in message mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

// CallNamedPipeA. Waits at most `timeout` milliseconds for a free instance
// of the pipe (kErrorSemTimeout when none frees in time); once connected the
// reply is awaited without a limit. A pipe that no server offers gives
// kErrorFileNotFound at once. A reply longer than `replyLimit` gives
// kErrorMoreData with its first `replyLimit` bytes in `reply`.
Error CallNamedPipe(std::string_view name, std::string_view request, std::size_t replyLimit,
                    std::string* reply, std::uint32_t timeout);

struct PipeHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return -1; }
  static void Close(Value value);
};

// One instance of a pipe's server end (CreateNamedPipeA, duplex, message
// type and read mode, blocking).
class NamedPipeServer {
 public:
  NamedPipeServer() = default;
  ~NamedPipeServer() { Close(); }
  NamedPipeServer(NamedPipeServer&& other) noexcept;
  NamedPipeServer& operator=(NamedPipeServer&& other) noexcept;

  // A new instance of the pipe; kErrorPipeBusy when `maxInstances` of this
  // process exist already.
  static Error Create(std::string_view name, std::uint32_t maxInstances, NamedPipeServer* out);

  bool IsOpen() const { return m_handle.IsValid(); }
  // ConnectNamedPipe: waits until a client connects (a client that came
  // before the call counts).
  Error Connect();
  // One message, at most `limit` bytes: kErrorMoreData with its first
  // `limit` bytes when it is longer; kErrorBrokenPipe when the client left.
  Error Read(std::size_t limit, std::string* message);
  Error Write(std::string_view message);
  // The session of the connected client (GetNamedPipeClientSessionId from
  // Vista on, the session of the client's process before);
  // kErrorNotSupported when the system tells neither.
  Error ClientSessionId(std::uint32_t* session) const;
  // Hands the reply to the client and ends the connection
  // (FlushFileBuffers, DisconnectNamedPipe); the instance may Connect again.
  Error Disconnect();
  void Close();

 private:
  ScopedHandle<PipeHandleTraits> m_handle;  // the instance (Windows), the listener's key (host)
  ScopedHandle<PipeHandleTraits> m_client;  // the connection (host only)
  std::string m_strName;
};

}  // namespace os
