#include "os/dialog.h"

namespace os {

bool CanShowWindows() { return false; }

int MessageBox(std::uintptr_t, std::string_view, std::string_view, std::uint32_t) { return 0; }

}  // namespace os
