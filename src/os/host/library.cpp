// Libraries of the emulated machine are host shared objects found at the
// host path of their Windows path.
#include "os/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "os/host/machine.h"
#include "os/system.h"

namespace os {

void LibraryHandleTraits::Close(Value value) { ::dlclose(reinterpret_cast<void*>(value)); }

Error Library::Load(std::string_view path, Library* out, bool /*ownFolderFirst*/) {
  *out = Library();
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  struct stat st;
  if (!resolved.valid || ::stat(resolved.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(kErrorModNotFound);
    return kErrorModNotFound;
  }
  // Each library keeps its own symbols, as a Windows library does.
  void* module = ::dlopen(resolved.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    SetLastError(kErrorModNotFound);
    return kErrorModNotFound;
  }
  out->m_handle.Reset(reinterpret_cast<LibraryHandleTraits::Value>(module));
  return kOk;
}

void* Library::Find(std::string_view name) const {
  void* function = IsLoaded()
                       ? ::dlsym(reinterpret_cast<void*>(m_handle.Get()), std::string(name).c_str())
                       : nullptr;
  if (!function) SetLastError(IsLoaded() ? kErrorProcNotFound : kErrorInvalidHandle);
  return function;
}

Error Library::CallEntryPoint(std::string_view name, std::int32_t* result) const {
  void* function = Find(name);
  if (!function) return LastError();
  *result = reinterpret_cast<std::int32_t (*)()>(function)();
  return kOk;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info)) return {};
  char real[PATH_MAX + 1], program[PATH_MAX + 1];
  bool named = info.dli_fname && *info.dli_fname && ::realpath(info.dli_fname, real);
  // The program itself has the path it was started by.
  if (!named || (::realpath("/proc/self/exe", program) && std::strcmp(real, program) == 0))
    return ModulePath();
  return host::Machine::Get().WindowsPathOf(real);
}

}  // namespace os
