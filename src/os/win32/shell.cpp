// Special folders, drives, DOS device names and reparse points of real
// Windows. Functions the oldest supported systems lack are looked up by name.
#include "os/shell.h"

#include <vector>

#include "os/text.h"
#include "os/win32/support.h"
// After windows.h: the reparse point request.
#include <winioctl.h>

namespace os {

using win32::Lookup;
using win32::Z;

namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string Narrow16(const wchar_t* text, std::size_t length) {
  return std::u16string(text, text + length);
}

// REPARSE_DATA_BUFFER of a mount point (junction), which mingw leaves out.
struct MountPointData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  WCHAR buffer[1];
};

}  // namespace

bool GetSpecialFolderPath(int csidl, std::string* path) {
  using Fn = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
  auto fn = Lookup<Fn>("shell32.dll", "SHGetSpecialFolderPathA");
  if (!fn) return false;
  char buffer[MAX_PATH + 1] = {};
  if (!fn(nullptr, buffer, csidl, FALSE)) return false;
  *path = buffer;
  return true;
}

std::uint32_t GetDriveType(std::string_view root) {
  return ::GetDriveTypeA(root.empty() ? nullptr : Z(root).c_str());
}

std::uint32_t GetLogicalDrives() { return ::GetLogicalDrives(); }

Error QueryDosDevice(std::u16string_view name, std::u16string* device) {
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD length =
      ::QueryDosDeviceW(Wide(name).c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0) return ::GetLastError();
  *device = Narrow16(buffer.data(), std::wcslen(buffer.data()));
  return kOk;
}

Error ReadReparsePoint(std::u16string_view path, ReparsePoint* point) {
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  std::vector<unsigned char> buffer(16 * 1024, 0);
  DWORD got = 0;
  BOOL ok = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &got, nullptr);
  Error error = ok ? kOk : ::GetLastError();
  ::CloseHandle(handle);
  if (error) return error;
  if (got < 8) return kErrorInvalidData;
  const auto* data = reinterpret_cast<const MountPointData*>(buffer.data());
  *point = ReparsePoint();
  point->tag = data->tag;
  if (data->tag != kReparseTagMountPoint) return kOk;
  // The names lie in the path buffer after the eight fixed bytes of the
  // mount point's data.
  const std::size_t base = offsetof(MountPointData, buffer);
  auto name = [&](WORD offset, WORD length, std::u16string* out) {
    if (base + offset + length > got) return false;
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.data() + base + offset);
    *out = Narrow16(text, length / sizeof(wchar_t));
    return true;
  };
  if (!name(data->substituteOffset, data->substituteLength, &point->substituteName) ||
      !name(data->printOffset, data->printLength, &point->printName))
    return kErrorInvalidData;
  return kOk;
}

}  // namespace os
