/*
 * Works out from a message box's type bits which button answers by default; button types without a
 * case here give kIdOk.
 */
#include "os/dialog.h"

namespace os {

int DefaultButton(std::uint32_t type) {
  bool second = (type & kMbDefButton2) != 0;
  bool third = (type & kMbDefButton3) != 0;
  switch (type & kMbTypeMask) {
    case kMbOkCancel: return second ? kIdCancel : kIdOk;
    case kMbYesNo: return second ? kIdNo : kIdYes;
    case kMbYesNoCancel: return third ? kIdCancel : second ? kIdNo : kIdYes;
    default: return kIdOk;
  }
}

}  // namespace os
