// The parts of the named pipe server that are the same on every platform.
#include "os/pipe.h"

#include <utility>

namespace os {

NamedPipeServer::NamedPipeServer(NamedPipeServer&& other) noexcept
    : m_handle(std::move(other.m_handle)),
      m_client(std::move(other.m_client)),
      m_strName(std::move(other.m_strName)) {}

NamedPipeServer& NamedPipeServer::operator=(NamedPipeServer&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::move(other.m_handle);
    m_client = std::move(other.m_client);
    m_strName = std::move(other.m_strName);
  }
  return *this;
}

}  // namespace os
