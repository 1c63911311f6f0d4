// The shared library itself holds no code of its own: it is the whole static
// library "updlink" (the exports and what they use), linked with the exports
// visible and everything else kept inside.
#include "build_info/build_info.h"

namespace {

// The maker's tool reads the mark to tell which library and build a file is
// before it puts it into a mirror; nothing in the library reads it.
[[gnu::used]] const char* const kBuildMarkOfThisLibrary = kUpdlinkBuildMark;

}  // namespace
