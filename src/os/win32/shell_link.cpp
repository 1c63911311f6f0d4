// Shell links through the shell's own link object (IShellLinkA saved and
// loaded with IPersistFile), each call in a COM apartment of its own.
#include "os/shell.h"
#include "os/text.h"
#include "os/win32/support.h"
// After windows.h: COM and the shell's link object.
#include <objbase.h>
#include <shlobj.h>

namespace os {
namespace {

// The link's file name in the 260 characters the link object takes.
HRESULT LinkFileName(std::string_view linkPath, wchar_t (&name)[MAX_PATH]) {
  std::u16string wide = ToUtf16(linkPath);
  if (wide.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::copy(wide.begin(), wide.end(), name);
  name[wide.size()] = L'\0';
  return S_OK;
}

class ComApartment {
 public:
  ComApartment() : m_result(::CoInitialize(nullptr)) {}
  ~ComApartment() {
    if (SUCCEEDED(m_result)) ::CoUninitialize();
  }
  HRESULT Result() const { return m_result; }

 private:
  HRESULT m_result;
};

}  // namespace

std::uint32_t SaveShellLink(const ShellLink& link, bool withDescription,
                            std::string_view linkPath) {
  ComApartment com;
  if (FAILED(com.Result())) return static_cast<std::uint32_t>(com.Result());
  IShellLinkA* object = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);
  hr = object->SetPath(link.path.c_str());
  if (SUCCEEDED(hr)) hr = object->SetArguments(link.arguments.c_str());
  if (SUCCEEDED(hr)) hr = object->SetWorkingDirectory(link.workingDirectory.c_str());
  if (SUCCEEDED(hr)) hr = object->SetIconLocation(link.iconPath.c_str(), link.iconIndex);
  if (SUCCEEDED(hr) && withDescription) hr = object->SetDescription(link.description.c_str());
  IPersistFile* file = nullptr;
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  wchar_t name[MAX_PATH];
  if (SUCCEEDED(hr)) hr = LinkFileName(linkPath, name);
  if (SUCCEEDED(hr)) hr = file->Save(name, TRUE);
  if (file) file->Release();
  object->Release();
  return SUCCEEDED(hr) ? 0 : static_cast<std::uint32_t>(hr);
}

std::uint32_t LoadShellLink(std::string_view linkPath, ShellLink* link) {
  ComApartment com;
  if (FAILED(com.Result())) return static_cast<std::uint32_t>(com.Result());
  IShellLinkA* object = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);
  IPersistFile* file = nullptr;
  hr = object->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  wchar_t name[MAX_PATH];
  if (SUCCEEDED(hr)) hr = LinkFileName(linkPath, name);
  if (SUCCEEDED(hr)) hr = file->Load(name, STGM_READ);
  char text[MAX_PATH + 1] = {};
  char args[4096] = {};
  int icon = 0;
  *link = ShellLink();
  // The raw path: no search for a target that moved.
  if (SUCCEEDED(hr)) hr = object->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
  if (SUCCEEDED(hr)) link->path = text;
  if (SUCCEEDED(hr)) hr = object->GetArguments(args, sizeof args);
  if (SUCCEEDED(hr)) link->arguments = args;
  if (SUCCEEDED(hr)) hr = object->GetWorkingDirectory(text, MAX_PATH);
  if (SUCCEEDED(hr)) link->workingDirectory = text;
  if (SUCCEEDED(hr)) hr = object->GetIconLocation(text, MAX_PATH, &icon);
  if (SUCCEEDED(hr)) link->iconPath = text, link->iconIndex = icon;
  if (SUCCEEDED(hr)) hr = object->GetDescription(args, sizeof args);
  if (SUCCEEDED(hr)) link->description = args;
  if (file) file->Release();
  object->Release();
  // A value the link lacks comes back as S_FALSE with an empty text.
  return SUCCEEDED(hr) ? 0 : static_cast<std::uint32_t>(hr);
}

}  // namespace os
