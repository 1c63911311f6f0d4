#include <utility>

#include "os/inet.h"

namespace os {

InternetHandle::InternetHandle(InternetHandle&& other) noexcept
    : m_library(std::exchange(other.m_library, nullptr)),
      m_value(std::exchange(other.m_value, 0)) {}

InternetHandle& InternetHandle::operator=(InternetHandle&& other) noexcept {
  if (this != &other) {
    Close();
    m_library = std::exchange(other.m_library, nullptr);
    m_value = std::exchange(other.m_value, 0);
  }
  return *this;
}

void InternetHandle::Close() {
  if (m_value != 0 && m_library) m_library->CloseHandle(m_value);
  m_value = 0;
  m_library = nullptr;
}

void InternetLibrary::Adopt(const InternetLibrary* library, std::intptr_t value,
                            InternetHandle* out) {
  out->Close();
  out->m_library = library;
  out->m_value = value;
}

}  // namespace os
