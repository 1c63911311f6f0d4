/*
 * Offers a one-shot client call and a blocking server for message-mode named pipes. A server is
 * created, waits in Connect for a client, exchanges whole messages with Read and Write, and is
 * disconnected before it can connect to the next client on the same handle. One handle serves all
 * of these steps until Close.
 */
#include "os/pipe.h"

#include <vector>

#include "os/win32/support.h"

namespace os {

namespace {
HANDLE AsHandle(PipeHandleTraits::Value value) { return reinterpret_cast<HANDLE>(value); }
constexpr DWORD kBufferSize = 4096;
}  // namespace

void PipeHandleTraits::Close(Value value) { ::CloseHandle(AsHandle(value)); }

Error CallNamedPipe(std::string_view name, std::string_view request, std::size_t replyLimit,
                    std::string* reply, std::uint32_t timeout) {
  reply->clear();
  // At least one byte is allocated so that the buffer has a valid address; the call is still told
  // the real limit.
  std::vector<char> buffer(replyLimit ? replyLimit : 1);
  DWORD got = 0;
  BOOL ok = ::CallNamedPipeA(win32::Z(name).c_str(), const_cast<char*>(request.data()),
                             static_cast<DWORD>(request.size()), buffer.data(),
                             static_cast<DWORD>(replyLimit), &got, timeout);
  Error error = ok ? kOk : ::GetLastError();
  // A reply longer than the limit still delivers its first part, kept beside ERROR_MORE_DATA so
  // the caller can see that it is incomplete.
  if (ok || error == ERROR_MORE_DATA) reply->assign(buffer.data(), got);
  return error;
}

Error NamedPipeServer::Create(std::string_view name, std::uint32_t maxInstances,
                              NamedPipeServer* out) {
  // Any pipe the object held is given up first, so after a failure it holds none.
  out->Close();
  // Message mode on both type and reading keeps each write a unit of its own, and PIPE_WAIT makes
  // connecting, reading and writing block.
  HANDLE pipe = ::CreateNamedPipeA(win32::Z(name).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   maxInstances, kBufferSize, kBufferSize, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<PipeHandleTraits::Value>(pipe));
  out->m_strName = std::string(name);
  return kOk;
}

Error NamedPipeServer::Connect() {
  if (::ConnectNamedPipe(AsHandle(m_handle.Get()), nullptr)) return kOk;
  Error error = ::GetLastError();
  // A client may connect between Create and this call. Windows reports that as an error although
  // the pipe is ready to use, so it counts as success.
  return error == ERROR_PIPE_CONNECTED ? kOk : error;
}

Error NamedPipeServer::Read(std::size_t limit, std::string* message) {
  message->clear();
  std::vector<char> buffer(limit ? limit : 1);
  DWORD got = 0;
  BOOL ok =
      ::ReadFile(AsHandle(m_handle.Get()), buffer.data(), static_cast<DWORD>(limit), &got, nullptr);
  Error error = ok ? kOk : ::GetLastError();
  // On ERROR_MORE_DATA the rest of the message stays in the pipe, and a further Read can fetch it.
  if (ok || error == ERROR_MORE_DATA) message->assign(buffer.data(), got);
  return error;
}

Error NamedPipeServer::Write(std::string_view message) {
  DWORD written = 0;
  if (!::WriteFile(AsHandle(m_handle.Get()), message.data(), static_cast<DWORD>(message.size()),
                   &written, nullptr))
    return ::GetLastError();
  return written == message.size() ? kOk : static_cast<Error>(ERROR_WRITE_FAULT);
}

Error NamedPipeServer::ClientSessionId(std::uint32_t* session) const {
  using SessionOf = BOOL(WINAPI*)(HANDLE, PULONG);
  using ProcessOf = BOOL(WINAPI*)(HANDLE, PULONG);
  using ToSession = BOOL(WINAPI*)(DWORD, DWORD*);
  HANDLE pipe = AsHandle(m_handle.Get());
  ULONG value = 0;
  // The direct query is preferred. Where it does not exist, the client's process id is translated
  // to a session; if those functions are missing too, the result is kErrorNotSupported.
  if (auto sessionOf = win32::Lookup<SessionOf>("kernel32.dll", "GetNamedPipeClientSessionId")) {
    if (!sessionOf(pipe, &value)) return ::GetLastError();
    *session = value;
    return kOk;
  }
  auto processOf = win32::Lookup<ProcessOf>("kernel32.dll", "GetNamedPipeClientProcessId");
  auto toSession = win32::Lookup<ToSession>("kernel32.dll", "ProcessIdToSessionId");
  DWORD id = 0;
  if (!processOf || !toSession) return kErrorNotSupported;
  if (!processOf(pipe, &value) || !toSession(value, &id)) return ::GetLastError();
  *session = id;
  return kOk;
}

// Flushing waits until the client has read all that was written. Disconnecting first would discard
// unread data, but a client that does not read can hold up this call.
Error NamedPipeServer::Disconnect() {
  HANDLE pipe = AsHandle(m_handle.Get());
  ::FlushFileBuffers(pipe);
  return ::DisconnectNamedPipe(pipe) ? kOk : ::GetLastError();
}

void NamedPipeServer::Close() {
  m_client.Reset();
  m_handle.Reset();
  m_strName.clear();
}

}  // namespace os
