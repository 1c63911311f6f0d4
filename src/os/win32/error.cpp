#include "os/error.h"

#include "os/win32/support.h"

namespace os {

Error LastError() { return ::GetLastError(); }
void SetLastError(Error error) { ::SetLastError(error); }

}  // namespace os
