// The display names of the shell (Windows Vista and later localize them):
// SHELL32 is loaded when first asked for and released with the object;
// StrRetToBufW comes from the shlwapi that SHELL32 has loaded.
#include "os/shell.h"
#include "os/system.h"
#include "os/win32/support.h"
// After windows.h: the shell's folder and item-list types.
#include <shlobj.h>
#include <shlwapi.h>

namespace os {
namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

constexpr std::uint32_t kHresultFail = 0x80004005;

}  // namespace

struct ShellNames::Library {
  using LocalizedNameFn = HRESULT(WINAPI*)(LPCWSTR, LPWSTR, UINT, int*);
  using ParseFn = HRESULT(WINAPI*)(LPCWSTR, IBindCtx*, PIDLIST_ABSOLUTE*, SFGAOF, SFGAOF*);
  using BindFn = HRESULT(WINAPI*)(PCIDLIST_ABSOLUTE, REFIID, void**, PCUITEMID_CHILD*);
  using FreeFn = void(WINAPI*)(PIDLIST_RELATIVE);
  using StrRetFn = HRESULT(WINAPI*)(STRRET*, PCUITEMID_CHILD, LPWSTR, UINT);

  HMODULE shell = nullptr;
  LocalizedNameFn localizedName = nullptr;
  ParseFn parse = nullptr;
  BindFn bind = nullptr;
  FreeFn free = nullptr;
  StrRetFn strRet = nullptr;

  ~Library() {
    if (shell) ::FreeLibrary(shell);
  }
  template <typename Fn>
  Fn Find(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                  : nullptr;
  }
};

ShellNames::ShellNames() = default;
ShellNames::~ShellNames() = default;

ShellNames::Library& ShellNames::Loaded() {
  if (!m_library) {
    m_library = std::make_unique<Library>();
    Library& l = *m_library;
    l.shell = ::LoadLibraryA("SHELL32.DLL");
    l.localizedName = l.Find<Library::LocalizedNameFn>(l.shell, "SHGetLocalizedName");
    l.parse = l.Find<Library::ParseFn>(l.shell, "SHParseDisplayName");
    l.bind = l.Find<Library::BindFn>(l.shell, "SHBindToParent");
    l.free = l.Find<Library::FreeFn>(l.shell, "ILFree");
    l.strRet = l.Find<Library::StrRetFn>(::GetModuleHandleA("SHLWAPI.DLL"), "StrRetToBufW");
  }
  return *m_library;
}

bool ShellNames::HasLocalizedName() { return Loaded().localizedName != nullptr; }

bool ShellNames::HasDisplayName() {
  const Library& l = Loaded();
  return l.parse && l.bind && l.free && l.strRet;
}

std::uint32_t ShellNames::LocalizedName(std::u16string_view path, std::u16string* module, int* id) {
  Library& l = Loaded();
  if (!l.localizedName) return kHresultFail;
  wchar_t buffer[MAX_PATH] = {};
  int number = 0;
  HRESULT hr = l.localizedName(Wide(path).c_str(), buffer, MAX_PATH, &number);
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);
  module->assign(buffer, buffer + ::wcslen(buffer));
  *id = number;
  return 0;
}

std::uint32_t ShellNames::DisplayName(std::u16string_view path, std::u16string* name) {
  if (!HasDisplayName()) return kHresultFail;
  Library& l = Loaded();
  (void)EnsureCom();
  PIDLIST_ABSOLUTE list = nullptr;
  HRESULT hr = l.parse(Wide(path).c_str(), nullptr, &list, 0, nullptr);
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);
  IShellFolder* parent = nullptr;
  PCUITEMID_CHILD child = nullptr;
  hr = l.bind(list, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child);
  if (SUCCEEDED(hr)) {
    STRRET text;
    hr = parent->GetDisplayNameOf(child, SHGDN_NORMAL, &text);
    wchar_t buffer[MAX_PATH] = {};
    if (SUCCEEDED(hr)) hr = l.strRet(&text, child, buffer, MAX_PATH);
    if (SUCCEEDED(hr)) name->assign(buffer, buffer + ::wcslen(buffer));
    parent->Release();
  }
  l.free(list);
  return SUCCEEDED(hr) ? 0 : static_cast<std::uint32_t>(hr);
}

Error LoadStringFromModule(std::u16string_view module, std::uint32_t id, std::u16string* text) {
  HMODULE library = ::LoadLibraryExW(Wide(module).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!library) return ::GetLastError();
  wchar_t buffer[MAX_PATH] = {};
  int length = ::LoadStringW(library, id, buffer, MAX_PATH);
  Error error = length > 0 ? kOk : ::GetLastError();
  ::FreeLibrary(library);
  if (length <= 0) return error ? error : kErrorResourceDataNotFound;
  text->assign(buffer, buffer + length);
  return kOk;
}

}  // namespace os
