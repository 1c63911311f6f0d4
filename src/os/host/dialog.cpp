#include "os/dialog.h"

#include "os/host/machine.h"

namespace os {

// The emulated machine has a screen only when machine.ini names the button
// its user presses ([Machine] MessageBoxAnswer).
bool CanShowWindows() { return host::Machine::Get().Settings().messageBoxAnswer != 0; }

int MessageBox(std::uintptr_t, std::string_view, std::string_view, std::uint32_t) {
  return host::Machine::Get().Settings().messageBoxAnswer;
}

}  // namespace os
