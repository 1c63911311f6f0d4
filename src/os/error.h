// Result codes of the platform layer: Windows system error codes, on every platform.
#pragma once

#include <cstdint>

namespace os {

// A Windows system error code; 0 is success.
using Error = std::uint32_t;

inline constexpr Error kOk = 0;
inline constexpr Error kErrorInvalidFunction = 1;
inline constexpr Error kErrorFileNotFound = 2;
inline constexpr Error kErrorPathNotFound = 3;
inline constexpr Error kErrorTooManyOpenFiles = 4;
inline constexpr Error kErrorAccessDenied = 5;
inline constexpr Error kErrorInvalidHandle = 6;
inline constexpr Error kErrorNotEnoughMemory = 8;
inline constexpr Error kErrorInvalidData = 13;
inline constexpr Error kErrorNotSameDevice = 17;  // a move between volumes without copying
inline constexpr Error kErrorNoMoreFiles = 18;
inline constexpr Error kErrorSharingViolation = 32;
inline constexpr Error kErrorLockViolation = 33;
inline constexpr Error kErrorHandleEof = 38;
inline constexpr Error kErrorNotSupported = 50;
inline constexpr Error kErrorFileExists = 80;
inline constexpr Error kErrorInvalidParameter = 87;
inline constexpr Error kErrorBadNetPath = 53;
inline constexpr Error kErrorBrokenPipe = 109;
inline constexpr Error kErrorDiskFull = 112;
inline constexpr Error kErrorCallNotImplemented = 120;
inline constexpr Error kErrorSemTimeout = 121;  // no pipe instance freed in time
inline constexpr Error kErrorInsufficientBuffer = 122;
inline constexpr Error kErrorInvalidName = 123;
inline constexpr Error kErrorModNotFound = 126;
inline constexpr Error kErrorProcNotFound = 127;
inline constexpr Error kErrorDirNotEmpty = 145;
inline constexpr Error kErrorInvalidOrdinal = 182;  // a function the system library lacks
inline constexpr Error kErrorBadPathname = 161;
inline constexpr Error kErrorBusy = 170;  // the resource is in use
inline constexpr Error kErrorAlreadyExists = 183;
inline constexpr Error kErrorPipeBusy = 231;
inline constexpr Error kErrorNoData = 232;  // the other end is closing the pipe
inline constexpr Error kErrorPipeNotConnected = 233;
inline constexpr Error kErrorMoreData = 234;
inline constexpr Error kErrorDirectory = 267;
inline constexpr Error kErrorStoppedOnSymlink = 681;  // a step that would go through a link
inline constexpr Error kErrorWaitTimeout = 258;
inline constexpr Error kErrorNoMoreItems = 259;
inline constexpr Error kErrorNotOwner = 288;  // releasing a mutex the caller does not own
inline constexpr Error kErrorCancelled = 1223;
inline constexpr Error kErrorBadExeFormat = 193;
inline constexpr Error kErrorFileInvalid = 1006;
inline constexpr Error kErrorRegistryIo = 1016;
inline constexpr Error kErrorBadRegistryFile = 1017;  // hive file not loadable
inline constexpr Error kErrorKeyDeleted = 1018;
inline constexpr Error kErrorNotAllAssigned = 1300;   // a privilege the token does not hold
inline constexpr Error kErrorInvalidOwner = 1307;
inline constexpr Error kErrorNoSuchPrivilege = 1313;
inline constexpr Error kErrorPrivilegeNotHeld = 1314;
inline constexpr Error kErrorNoneMapped = 1332;  // an account name the system does not know
inline constexpr Error kErrorResourceDataNotFound = 1812;
inline constexpr Error kErrorResourceTypeNotFound = 1813;  // e.g. no version resource
inline constexpr Error kErrorResourceNameNotFound = 1814;
inline constexpr Error kErrorNotAReparsePoint = 4390;

// The calling thread's last error, as GetLastError/SetLastError keep it.
Error LastError();
void SetLastError(Error error);

}  // namespace os
