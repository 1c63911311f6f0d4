#include "os/library.h"

#include "os/win32/support.h"

namespace os {

void LibraryHandleTraits::Close(Value value) { ::FreeLibrary(reinterpret_cast<HMODULE>(value)); }

Error Library::Load(std::string_view path, Library* out, bool ownFolderFirst) {
  *out = Library();
  HMODULE module = ownFolderFirst ? ::LoadLibraryExA(win32::Z(path).c_str(), nullptr,
                                                     LOAD_WITH_ALTERED_SEARCH_PATH)
                                  : ::LoadLibraryA(win32::Z(path).c_str());
  if (!module) return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<LibraryHandleTraits::Value>(module));
  return kOk;
}

void* Library::Find(std::string_view name) const {
  if (!IsLoaded()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<void*>(
      ::GetProcAddress(reinterpret_cast<HMODULE>(m_handle.Get()), win32::Z(name).c_str()));
}

Error Library::CallEntryPoint(std::string_view name, std::int32_t* result) const {
  void* function = Find(name);
  if (!function) return ::GetLastError() ? ::GetLastError() : ERROR_PROC_NOT_FOUND;
  // STDAPI: the callee clears the stack.
  *result = reinterpret_cast<HRESULT(WINAPI*)()>(function)();
  return kOk;
}

std::string ModulePathOf(const void* address) {
  // The allocation a module's code lives in starts at the module's base,
  // which is its handle; this works on every Windows, unlike the newer
  // GetModuleHandleExA.
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(address, &info, sizeof info) != sizeof info || !info.AllocationBase) return {};
  char path[MAX_PATH + 1] = {};
  DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(path, length);
}

}  // namespace os
