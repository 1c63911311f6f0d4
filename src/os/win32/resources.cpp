#include "os/resources.h"

#include "os/win32/support.h"

namespace os {

bool LoadStringResource(std::uint32_t id, std::uint16_t language, std::u16string* text) {
  // Strings live in blocks of 16; a block holds length-prefixed UTF-16 texts.
  HMODULE module = ::GetModuleHandleA(nullptr);
  // Block names count from 1: id 37 lies in block 37 / 16 + 1 = 3, at index 37 % 16 = 5.
  HRSRC block = ::FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_STRING),
                                  MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return false;
  HGLOBAL loaded = ::LoadResource(module, block);
  const auto* data = static_cast<const char16_t*>(loaded ? ::LockResource(loaded) : nullptr);
  if (!data) return false;
  DWORD size = ::SizeofResource(module, block) / sizeof(char16_t);
  DWORD pos = 0;
  for (std::uint32_t index = 0; index < id % 16; ++index) {
    if (pos >= size) return false;
    pos += 1 + data[pos];
  }
  // A zero length marks an unused id, so an empty string counts as missing.
  if (pos >= size || data[pos] == 0) return false;
  DWORD length = data[pos];
  if (pos + 1 + length > size) return false;
  text->assign(data + pos + 1, length);
  return true;
}

}  // namespace os

namespace os {

bool LoadDataResource(std::uint32_t id, std::uint16_t language, std::string* data) {
  HMODULE module = ::GetModuleHandleA(nullptr);
  HRSRC found = ::FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_RCDATA),
                                  MAKEINTRESOURCEW(id), language);
  if (!found) return false;
  HGLOBAL loaded = ::LoadResource(module, found);
  const char* bytes = static_cast<const char*>(loaded ? ::LockResource(loaded) : nullptr);
  if (!bytes) return false;
  data->assign(bytes, ::SizeofResource(module, found));
  return true;
}

}  // namespace os
