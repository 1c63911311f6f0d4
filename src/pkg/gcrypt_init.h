// libgcrypt needs one initialisation before its first use in the process.
#pragma once

namespace pkg {

void EnsureGcrypt();

}  // namespace pkg
