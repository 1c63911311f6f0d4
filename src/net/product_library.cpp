#include "net/product_library.h"

#include <string>

#include "os/library.h"
#include "winops/base/path.h"

std::int32_t SystemSuitableForArPot(std::string_view programFolder) {
  os::Library library;
  // The library's own folder first, so that it finds its companions there.
  if (os::Library::Load(JoinPath(programFolder, "mrkCmnS.dll"), &library, true) != os::kOk)
    return -1;
  // A Windows BOOL; without arguments the calling conventions agree.
  using Function = int (*)();
  auto function = reinterpret_cast<Function>(library.Find("IsSystemSuitableForArPot"));
  if (!function) return -1;
  return function() != 0 ? 1 : 0;
}
