// Interim forms of the access-right operations, replaced by the full ones.
#include "winops/security_ops.h"

std::uint32_t GrantFileAccess(std::string_view, int, const char*, bool) { return 0; }
std::uint32_t GrantEveryoneFullAccess(std::string_view path) {
  return GrantFileAccess(path, kSecurityObjectFile, nullptr, false);
}
