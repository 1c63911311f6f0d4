// One move-only owner for every kind of platform handle.
#pragma once

#include <utility>

#include "os/error.h"

namespace os {

// Traits: `using Value = ...;`, `static Value Invalid();`, `static void Close(Value);`.
template <typename Traits>
class ScopedHandle {
 public:
  using Value = typename Traits::Value;

  ScopedHandle() = default;
  explicit ScopedHandle(Value value) : m_value(value) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : m_value(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedHandle() { Reset(); }

  bool IsValid() const { return m_value != Traits::Invalid(); }
  explicit operator bool() const { return IsValid(); }
  Value Get() const { return m_value; }

  Value Release() { return std::exchange(m_value, Traits::Invalid()); }

  // Closes the held handle; the caller's last-error code survives the close.
  void Reset(Value value = Traits::Invalid()) {
    if (IsValid()) {
      Error saved = LastError();
      Traits::Close(m_value);
      SetLastError(saved);
    }
    m_value = value;
  }

 private:
  Value m_value = Traits::Invalid();
};

}  // namespace os
