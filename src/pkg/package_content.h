// The content of a package held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace pkg {

// An owned buffer and its length.
struct PackageContent {
  std::unique_ptr<std::uint8_t[]> m_pbtData;
  std::uint32_t m_dwLength = 0;

  const std::uint8_t* Data() const { return m_pbtData.get(); }
  std::uint32_t Length() const { return m_dwLength; }
  // A buffer of `length` bytes, zeroed when asked (a buffer that zlib fills
  // is not: its length comes from an unverified header and may be large).
  bool Allocate(std::uint32_t length, bool zeroed = true) {
    const std::size_t size = length == 0 ? 1 : length;
    m_pbtData.reset(zeroed ? new (std::nothrow) std::uint8_t[size]()
                           : new (std::nothrow) std::uint8_t[size]);
    m_dwLength = m_pbtData ? length : 0;
    return m_pbtData != nullptr;
  }
  void Reset() {
    m_pbtData.reset();
    m_dwLength = 0;
  }
};

}  // namespace pkg
