// A library for the library suite: it tells the file it was loaded from.
#include <cstring>
#include <string>

#include "os/library.h"

#ifdef _WIN32
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TEST_EXPORT int OsTestLibraryPath(char* buffer, int size) {
  std::string path = os::ModulePathOf(reinterpret_cast<const void*>(&OsTestLibraryPath));
  if (size <= 0 || path.size() >= static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<int>(path.size());
}
