/*
 * Keeps one last-error value per thread, 0 until first set.
 */
#include "os/error.h"

namespace os {
namespace {
thread_local Error t_lastError = 0;
}

Error LastError() { return t_lastError; }
void SetLastError(Error error) { t_lastError = error; }

}  // namespace os
