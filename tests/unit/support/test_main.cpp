// The main of every unit test program. On the host it gives the program a
// fresh machine root of its own before anything touches the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_machine.h"

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
  std::string root;
  bool own = false;
  if (const char* given = std::getenv("VORDA_MACHINE_ROOT"); !given || !*given) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorda-unit-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 2;
    root = pattern;
    ::setenv("VORDA_MACHINE_ROOT", root.c_str(), 1);
    own = true;
  }
#endif
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
#ifndef _WIN32
  if (own && !std::getenv("VORDA_KEEP_ROOT")) {
    std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) result = result ? result : 3;
  }
#endif
  return result;
}
