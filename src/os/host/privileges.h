// The privileges enabled in this process's emulated token, for the calls of
// the platform layer that need one (hives, restart).
#pragma once

#include <string_view>

namespace os::host {

bool PrivilegeEnabled(std::string_view name);

}  // namespace os::host
