/*
 * Translates the C runtime's errno values into Windows system error codes, and result codes into
 * their names for display. The two switches belong together: every code MapErrno returns has a
 * name in ResultName, so a mapping added to the first needs a case in the second. ENOENT, for
 * example, becomes 2 and then "ERROR_FILE_NOT_FOUND".
 */
#include <cerrno>

#include "pkg/errors.h"

namespace pkg {

Result MapErrno(int error) {
  switch (error) {
    case ENOENT: return 2;
    case E2BIG: return 10;
    case ENOEXEC: return 11;
    case EBADF: return 6;
    case ECHILD: return 128;
    case EAGAIN: return 89;
    case ENOMEM: return 8;
    case EACCES: return 5;
    case EEXIST: return 183;
    case EXDEV: return 17;
    case ENODEV: return 15;
    case ENOTDIR: return 3;
    case EINVAL: return 87;
    case EMFILE: return 4;
    case ENOSPC: return 112;
    case EPIPE: return 109;
    case ENOTEMPTY: return 145;
    // Any errno not listed, 0 included, ends up here, so the result is never the success code.
    default: return 120;
  }
}

// The returned strings are literals, so callers must not free them and may keep them.
const char* ResultName(Result result) {
  switch (result) {
    case 0: return "ERROR_SUCCESS";
    case 2: return "ERROR_FILE_NOT_FOUND";
    case 3: return "ERROR_PATH_NOT_FOUND";
    case 4: return "ERROR_TOO_MANY_OPEN_FILES";
    case 5: return "ERROR_ACCESS_DENIED";
    case 6: return "ERROR_INVALID_HANDLE";
    case 8: return "ERROR_NOT_ENOUGH_MEMORY";
    case 10: return "ERROR_BAD_ENVIRONMENT";
    case 11: return "ERROR_BAD_FORMAT";
    case 15: return "ERROR_INVALID_DRIVE";
    case 17: return "ERROR_NOT_SAME_DEVICE";
    case 87: return "ERROR_INVALID_PARAMETER";
    case 89: return "ERROR_NO_PROC_SLOTS";
    case 109: return "ERROR_BROKEN_PIPE";
    case 112: return "ERROR_DISK_FULL";
    case 120: return "ERROR_CALL_NOT_IMPLEMENTED";
    case 128: return "ERROR_WAIT_NO_CHILDREN";
    case 145: return "ERROR_DIR_NOT_EMPTY";
    case 183: return "ERROR_ALREADY_EXISTS";
    case ERR_BAD_SIGNATURE: return "ERR_BAD_SIGNATURE";
    case ERR_BAD_PACKAGE: return "ERR_BAD_PACKAGE";
    default: return "unknown";
  }
}

}  // namespace pkg
