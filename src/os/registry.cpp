// The convenience reads and writes of the common value types, the same on
// every platform.
#include "os/registry.h"

namespace os {

// Asks for the size first, then reads into a buffer of that size. A value that grows between the
// two calls fails with kErrorMoreData, and on any error the caller's string stays untouched.
Error RegKey::GetString(std::string_view name, std::string* value) const {
  std::uint32_t size = 0, type = 0;
  if (Error error = QueryValue(name, &type, nullptr, &size)) return error;
  std::string data(size, '\0');
  if (Error error = QueryValue(name, &type, data.data(), &size)) return error;
  // The second call may report fewer bytes than the first.
  data.resize(size);
  while (!data.empty() && data.back() == '\0') data.pop_back();
  *value = std::move(data);
  return kOk;
}

Error RegKey::GetDword(std::string_view name, std::uint32_t* value) const {
  // Zeroed so that a value shorter than four bytes reads with its missing high bytes as 0; a
  // longer one gives kErrorMoreData.
  unsigned char bytes[4] = {};
  std::uint32_t size = sizeof bytes, type = 0;
  if (Error error = QueryValue(name, &type, bytes, &size)) return error;
  *value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
  return kOk;
}

Error RegKey::SetString(std::string_view name, std::string_view value, std::uint32_t type) const {
  std::string data(value);
  // The terminator is stored and counted in the size, so an empty string takes one byte; GetString
  // strips it again.
  data.push_back('\0');
  return SetValue(name, type, data.data(), static_cast<std::uint32_t>(data.size()));
}

Error RegKey::SetDword(std::string_view name, std::uint32_t value) const {
  // Low byte first whatever the processor's order, matching GetDword: 0x12345678 is stored as 78
  // 56 34 12.
  unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return SetValue(name, kRegDword, bytes, 4);
}

}  // namespace os
