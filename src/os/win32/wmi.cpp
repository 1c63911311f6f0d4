#include "os/wmi.h"

#include <string>

#include "os/win32/support.h"
// After windows.h: the WMI interfaces.
#include <wbemcli.h>

namespace os {
namespace {

std::wstring Wide(std::string_view text) {
  std::wstring out;
  int length =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  out.resize(static_cast<std::size_t>(length));
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

template <typename T>
struct ComPointer {
  T* pointer = nullptr;
  ~ComPointer() {
    if (pointer) pointer->Release();
  }
};

// The system's BSTR for a text, freed with the object.
struct Bstr {
  BSTR text;
  explicit Bstr(const std::wstring& value) : text(::SysAllocString(value.c_str())) {}
  ~Bstr() { ::SysFreeString(text); }
};

const CLSID kWbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID kIWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

}  // namespace

std::int32_t DeleteWmiInstance(std::string_view nameSpace, std::string_view path) {
  ComPointer<IWbemLocator> locator;
  HRESULT result =
      ::CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                         kIWbemLocator, reinterpret_cast<void**>(&locator.pointer));
  if (FAILED(result)) return result;
  ComPointer<IWbemServices> services;
  Bstr space(Wide(nameSpace));
  if (!space.text) return E_OUTOFMEMORY;
  result = locator.pointer->ConnectServer(space.text, nullptr, nullptr, nullptr, 0, nullptr,
                                          nullptr, &services.pointer);
  if (FAILED(result)) return result;
  Bstr instance(Wide(path));
  if (!instance.text) return E_OUTOFMEMORY;
  return services.pointer->DeleteInstance(instance.text, 0, nullptr, nullptr);
}

Error PutWmiInstance(std::string_view, std::string_view) { return kErrorNotSupported; }
bool WmiInstanceExists(std::string_view, std::string_view) { return false; }

}  // namespace os
