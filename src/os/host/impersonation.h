// The account the calling thread acts as after ImpersonateLoggedOnUser, for
// the emulation's calls that answer for the thread's user.
#pragma once

#include <string>

namespace os::host {

struct ThreadAccount {
  std::string domain, user;
};

// Null while the thread acts as the process's own user.
const ThreadAccount* ThreadImpersonation();

}  // namespace os::host
