#include "os/setup_inf.h"

#include <string>

#include "os/win32/support.h"
// After windows.h: the installer's structures. Its functions are looked up
// by name below, never linked.
#include <setupapi.h>

namespace os {
namespace {

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The functions of "SetupApi.dll", looked up once.
struct SetupApi {
  using OpenInf = HANDLE(WINAPI*)(LPCSTR, LPCSTR, DWORD, PUINT);
  using CloseInf = VOID(WINAPI*)(HANDLE);
  using InitCallback = PVOID(WINAPI*)(HWND);
  using TermCallback = VOID(WINAPI*)(PVOID);
  using DefaultCallback = UINT(WINAPI*)(PVOID, UINT, UINT_PTR, UINT_PTR);
  using FromSection = BOOL(WINAPI*)(HWND, HANDLE, LPCSTR, UINT, HKEY, LPCSTR, UINT, PVOID, PVOID,
                                    PVOID, PVOID);
  using Services = BOOL(WINAPI*)(HANDLE, LPCSTR, DWORD);
  HMODULE module = nullptr;
  OpenInf openInf = nullptr;
  CloseInf closeInf = nullptr;
  InitCallback initCallback = nullptr;
  TermCallback termCallback = nullptr;
  DefaultCallback defaultCallback = nullptr;
  FromSection fromSection = nullptr;
  Services services = nullptr;
  Error error = kOk;

  SetupApi() {
    module = ::LoadLibraryA("SetupApi.dll");
    if (!module) {
      error = ::GetLastError();
      return;
    }
    openInf = Find<OpenInf>(module, "SetupOpenInfFileA");
    closeInf = Find<CloseInf>(module, "SetupCloseInfFile");
    initCallback = Find<InitCallback>(module, "SetupInitDefaultQueueCallback");
    termCallback = Find<TermCallback>(module, "SetupTermDefaultQueueCallback");
    defaultCallback = Find<DefaultCallback>(module, "SetupDefaultQueueCallbackA");
    fromSection = Find<FromSection>(module, "SetupInstallFromInfSectionA");
    services = Find<Services>(module, "SetupInstallServicesFromInfSectionA");
    if (!openInf || !closeInf || !initCallback || !termCallback || !defaultCallback ||
        !fromSection || !services)
      error = ::GetLastError() ? ::GetLastError() : ERROR_PROC_NOT_FOUND;
  }
};

const SetupApi& Api() {
  static SetupApi api;
  return api;
}

// The queue's notifications that would ask the user (a missing source, a
// failed copy, rename or deletion) are answered with "skip"; the others go
// to the system's callback.
struct QueueContext {
  PVOID defaultContext = nullptr;
  Error failure = kOk;
};

UINT WINAPI QueueCallback(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2) {
  auto* queue = static_cast<QueueContext*>(context);
  constexpr UINT kNeedMedia = SPFILENOTIFY_NEEDMEDIA, kCopyError = SPFILENOTIFY_COPYERROR,
                 kRenameError = SPFILENOTIFY_RENAMEERROR, kDeleteError = SPFILENOTIFY_DELETEERROR;
  constexpr UINT kFileOpSkip = FILEOP_SKIP;
  switch (notification) {
    case kNeedMedia: {
      // Asked for every source: one that is there is copied as the system
      // would, a missing one is never asked for.
      auto* media = reinterpret_cast<SOURCE_MEDIA_A*>(param1);
      std::string source = media && media->SourcePath ? media->SourcePath : "";
      if (!source.empty() && source.back() != '\\') source += '\\';
      if (media && media->SourceFile) source += media->SourceFile;
      if (media && ::GetFileAttributesA(source.c_str()) != INVALID_FILE_ATTRIBUTES)
        return Api().defaultCallback(queue->defaultContext, notification, param1, param2);
      queue->failure = ERROR_FILE_NOT_FOUND;
      return kFileOpSkip;
    }
    case kCopyError:
    case kRenameError:
    case kDeleteError: {
      auto* file = reinterpret_cast<FILEPATHS_A*>(param1);
      const DWORD error = file && file->Win32Error ? file->Win32Error : ERROR_GEN_FAILURE;
      // A file to delete that is gone already is what the deletion wants.
      if (notification == kDeleteError &&
          (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        return kFileOpSkip;
      queue->failure = error;
      return kFileOpSkip;
    }
    default:
      return Api().defaultCallback(queue->defaultContext, notification, param1, param2);
  }
}

}  // namespace

Error LoadSetupApi() { return Api().error; }

InfFile::~InfFile() {
  if (m_handle && Api().closeInf) Api().closeInf(m_handle);
}

Error InfFile::Open(std::string_view path, InfFile* out) {
  if (Error error = LoadSetupApi()) return error;
  UINT line = 0;
  HANDLE inf = Api().openInf(win32::Z(path).c_str(), nullptr, INF_STYLE_WIN4, &line);
  if (inf == INVALID_HANDLE_VALUE) return ::GetLastError();
  out->m_handle = inf;
  out->m_strPath = std::string(path);
  return kOk;
}

Error InfFile::InstallSection(std::string_view section, std::uint32_t flags,
                              std::uint32_t copyFlags) const {
  QueueContext queue;
  queue.defaultContext = Api().initCallback(nullptr);
  BOOL done = Api().fromSection(nullptr, m_handle, win32::Z(section).c_str(), flags, nullptr,
                                nullptr, copyFlags, reinterpret_cast<PVOID>(&QueueCallback), &queue,
                                nullptr, nullptr);
  Error error = done ? queue.failure : ::GetLastError();
  Api().termCallback(queue.defaultContext);
  return error;
}

Error InfFile::InstallServices(std::string_view section, std::uint32_t flags) const {
  return Api().services(m_handle, win32::Z(section).c_str(), flags) ? kOk : ::GetLastError();
}

}  // namespace os
