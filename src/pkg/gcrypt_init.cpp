#include "pkg/gcrypt_init.h"

#include <gcrypt.h>

#include <mutex>

namespace pkg {

void EnsureGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;  // the program did it
    gcry_check_version(nullptr);
    // Only public values pass through here; secure memory would need privileges.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace pkg
