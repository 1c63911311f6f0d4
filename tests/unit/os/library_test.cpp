// Libraries loaded at run time, and the file a piece of code came from.
#include "os/library.h"

#include <gtest/gtest.h>

#include <string>

#include "os/system.h"
#include "os/text.h"
#include "support/test_machine.h"

namespace {

// Swaps the file name of the child program for the library's, so both must be built into one
// folder. The extension follows the platform.
std::string TestLibrary() {
  std::string program = vtest::TestProgram("os_test_child");
  return program.substr(0, program.find_last_of('\\')) + "\\os_test_library." +
         (vtest::IsHost() ? "so" : "dll");
}

TEST(Library, LoadFindAndItsOwnPath) {
  os::Library library;
  ASSERT_EQ(os::Library::Load(TestLibrary(), &library), os::kOk);
  EXPECT_EQ(library.Find("NoSuchFunction"), nullptr);
  EXPECT_EQ(os::LastError(), os::kErrorProcNotFound);
  using PathOf = int (*)(char*, int);
  // The type must match the exported function, which returns the path length, or 0 when the buffer
  // is too small for path and terminator.
  auto pathOf = reinterpret_cast<PathOf>(library.Find("OsTestLibraryPath"));
  ASSERT_NE(pathOf, nullptr);
  char path[300] = {};
  ASSERT_GT(pathOf(path, sizeof path), 0);
  EXPECT_TRUE(os::EqualsNoCase(path, TestLibrary())) << path;
}

TEST(Library, LoadedWithItsOwnFolderFirst) {
  os::Library library;
  // The third argument asks for the library's own folder to be searched first.
  ASSERT_EQ(os::Library::Load(TestLibrary(), &library, true), os::kOk);
  EXPECT_NE(library.Find("OsTestLibraryPath"), nullptr);
}

TEST(Library, MissingLibrary) {
  os::Library library;
  EXPECT_EQ(os::Library::Load(vtest::ScratchFolder() + "\\missing.dll", &library),
            os::kErrorModNotFound);
  EXPECT_FALSE(library.IsLoaded());
}

TEST(Library, CodeOfTheProgramItself) {
  // TestLibrary is compiled into this program, so its address must lead back to the program's own
  // file.
  EXPECT_TRUE(os::EqualsNoCase(os::ModulePathOf(reinterpret_cast<const void*>(&TestLibrary)),
                               os::ModulePath()));
}

}  // namespace
