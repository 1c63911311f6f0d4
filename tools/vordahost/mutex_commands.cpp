/*
 * Takes a named mutex for a set time or tests for one by name, so that a script can play the other
 * process in a locking scenario. MutexCommand picks the handler by the first argument and passes
 * the whole list on, so in both handlers the mutex name is args[1].
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "os/clock.h"
#include "os/sync.h"

namespace vordahost {
namespace {

// Takes the mutex, says "held", keeps it for the given time.
int Hold(const Args& args) {
  if (args.size() != 3) return kUsage;
  char* end = nullptr;
  unsigned long seconds = std::strtoul(args[2].c_str(), &end, 10);
  // strtoul stops at the first character it cannot use, so "12x" leaves end on the x. An empty
  // string leaves end on the terminator and needs its own test.
  if (args[2].empty() || *end) {
    Complain("not a number of seconds: '" + args[2] + "'");
    return kUsage;
  }
  os::NamedMutex mutex;
  bool existed = false;
  if (os::Error error = os::NamedMutex::Create(args[1], false, &mutex, &existed)) {
    Complain("cannot create mutex '" + args[1] + "': error " + std::to_string(error));
    return kFailed;
  }
  if (os::Error error = mutex.Wait(static_cast<std::uint32_t>(seconds * 1000))) {
    Complain("mutex '" + args[1] + "' is owned by another process (error " + std::to_string(error) +
             ")");
    return kFailed;
  }
  std::printf("held\n");
  // A caller reading through a pipe must see "held" while this process still sleeps, not after it
  // exits.
  std::fflush(stdout);
  os::Sleep(static_cast<std::uint32_t>(seconds * 1000));
  mutex.Release();
  return kOk;
}

// Exit status 0 when another process holds the mutex, 1 when none does.
int Test(const Args& args) {
  if (args.size() != 2) return kUsage;
  bool held = os::NamedMutex::Exists(args[1]);
  std::printf("%s\n", held ? "held" : "not held");
  return held ? kOk : kFailed;
}

}  // namespace

int MutexCommand(const Args& args) {
  if (args.empty()) return kUsage;
  if (args[0] == "hold") return Hold(args);
  if (args[0] == "test") return Test(args);
  Complain("unknown mutex command '" + args[0] + "'");
  return kUsage;
}

}  // namespace vordahost
