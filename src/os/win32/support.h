// The one place that includes <windows.h>, with the version macros fixed for
// the build (the program runs on the 9x line as well as on the NT line, so
// newer functions are looked up at run time instead of linked).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>  // before windows.h, which would bring the old one
#include <windows.h>

// The platform layer's own functions carry the plain names; the implementation
// calls the A functions explicitly.
#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#undef GetDiskFreeSpace
#undef GetDiskFreeSpaceEx
#undef GetFileAttributes
#undef GetFullPathName
#undef GetShortPathName
#undef GetLongPathName
#undef GetDriveType
#undef QueryDosDevice
#undef GetProfileSection
#undef GetTempFileName
#undef GetUserName
#undef MoveFile
#undef MoveFileEx
#undef RemoveDirectory
#undef SetFileAttributes
#undef GetComputerName
#undef ExpandEnvironmentStrings
#undef GetProfileString
#undef GetProfileInt
#undef WriteProfileString
#undef GetEnvironmentVariable
#undef SetCurrentDirectory
#undef GetCurrentDirectory
#undef LoadString
#undef MessageBox
#undef CallNamedPipe
#undef CreateMutex
#undef CreateEvent
#undef OpenMutex
#undef CreateProcess
#undef GetVersionEx
#undef RegCreateKeyEx
#undef ExitWindows
#undef InitiateSystemShutdown
#undef InitiateSystemShutdownEx
#undef Yield
#undef LookupAccountName
#undef SetEntriesInAcl
#undef GetFileVersionInfo
#undef GetFileVersionInfoSize
#undef QueryDosDevice
#undef GetVolumeNameForVolumeMountPoint
#undef CreateService
#undef StartService
#undef ChangeServiceConfig
#undef QueryServiceConfig

#include <cstdint>
#include <string>
#include <string_view>

namespace os::win32 {

// A NUL-terminated copy of a view, for the A functions.
inline std::string Z(std::string_view text) { return std::string(text); }

// WaitForSingleObject as an error code: 0 once signalled, 258 on time-out.
inline std::uint32_t WaitForObject(HANDLE handle, DWORD milliseconds) {
  switch (::WaitForSingleObject(handle, milliseconds)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return 0;
    case WAIT_TIMEOUT:
      return 258;
    default:
      return ::GetLastError();
  }
}

// A function of a system library looked up by name; null when missing.
template <typename Function>
Function Lookup(const char* library, const char* name) {
  HMODULE module = ::GetModuleHandleA(library);
  if (!module) module = ::LoadLibraryA(library);
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace os::win32
