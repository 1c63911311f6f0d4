// Libraries loaded at run time, and the file a piece of code was loaded from
// (a library finds its own folder that way). On the host machine a library
// is a host shared object that lives at a Windows path of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

struct LibraryHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// A loaded library (LoadLibraryA / FreeLibrary).
class Library {
 public:
  Library() = default;
  // kErrorModNotFound when the file is missing or is no library. With
  // `ownFolderFirst` the libraries it needs are looked for in its own folder
  // first (LoadLibraryExA with LOAD_WITH_ALTERED_SEARCH_PATH; `path` must be
  // a full path); the host's loader finds a shared object's needs itself.
  static Error Load(std::string_view path, Library* out, bool ownFolderFirst = false);

  bool IsLoaded() const { return m_handle.IsValid(); }
  // GetProcAddress by name; null (and kErrorProcNotFound as the last error)
  // when the library exports no such function.
  void* Find(std::string_view name) const;
  // Calls an export that takes no arguments and returns a COM result, as a
  // library's registration entry points ("DllRegisterServer") do, with the
  // system's calling convention for them. kErrorProcNotFound when the
  // library exports no such function.
  Error CallEntryPoint(std::string_view name, std::int32_t* result) const;
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<LibraryHandleTraits> m_handle;
};

// The full path of the module (program or library) whose code or data holds
// `address`; empty when the system cannot tell.
std::string ModulePathOf(const void* address);

}  // namespace os
