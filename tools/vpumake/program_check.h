// The programs a mirror's setup packages carry: before the maker's tool puts
// a file into a mirror, it must be the setup program or the interface library
// of the right build, made for the platform the mirror serves. A client
// installs whatever its setup package holds, so a wrong file given here
// would break every client that updates from the mirror.
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"

namespace vpumake {

// The platform a mirror serves: the Windows build (the product) or the host
// build of the emulated machine (tests).
enum class MirrorPlatform { kWin32, kHost };
// "win32" or "host"; false for any other text.
bool ParseMirrorPlatform(const std::string& text, MirrorPlatform* platform);
const char* MirrorPlatformName(MirrorPlatform platform);

enum class ProgramRole { kSetup, kUpdlink };

// What a built program carries: "VordaBuildMark:<program>:<edition>:<build>".
struct BuildMark {
  std::string program;  // "setup" or "updlink"
  std::string edition;
  std::uint32_t build = 0;
};
// The first mark in the bytes; false when there is none or it is malformed.
bool FindBuildMark(const Bytes& file, BuildMark* mark);

// Whether `file` is the program of `role` for `edition` and setup build
// `build`, in the executable format of `platform`. False with a message
// naming what is wrong (without the file's name, which the caller adds).
bool CheckProgram(const Bytes& file, MirrorPlatform platform, ProgramRole role,
                  const std::string& edition, std::uint32_t build, std::string* error);

}  // namespace vpumake
