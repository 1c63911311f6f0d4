// A stand-in for the product's in-process COM servers, which are outside
// this system: its registration entry points write and remove the key
// HKLM\Software\Classes\VordaStandin\<its file name> with the value
// "Server" = the path it was loaded from (the last one removes the key
// above too). A file "<its path>.fail" beside
// it makes both entry points fail with E_FAIL.
#include <string>

#include "os/file.h"
#include "os/library.h"
#include "os/registry.h"

#ifdef _WIN32
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_CALL
#endif

namespace {

constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005);

std::string OwnPath();

std::string KeyPath() {
  const std::string path = OwnPath();
  return "Software\\Classes\\VordaStandin\\" + path.substr(path.find_last_of('\\') + 1);
}

}  // namespace

STANDIN_EXPORT std::int32_t STANDIN_CALL DllRegisterServer() {
  if (os::PathExists(OwnPath() + ".fail")) return kFail;
  os::RegKey key;
  if (os::RegKey::Create(os::RegRoot::kLocalMachine, KeyPath(), os::kKeyAllAccess, &key) != os::kOk)
    return kFail;
  return key.SetString("Server", OwnPath()) == os::kOk ? 0 : kFail;
}

STANDIN_EXPORT std::int32_t STANDIN_CALL DllUnregisterServer() {
  if (os::PathExists(OwnPath() + ".fail")) return kFail;
  const os::RegKey machine = os::RegKey::Root(os::RegRoot::kLocalMachine);
  if (machine.DeleteSubKey(KeyPath()) != os::kOk) return kFail;
  // The last server takes the key of them all along (a key with subkeys
  // refuses the deletion).
  (void)machine.DeleteSubKey("Software\\Classes\\VordaStandin");
  return 0;
}

namespace {
std::string OwnPath() {
  return os::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}
}  // namespace
