// Services of the emulated machine. A service program holds an exclusive
// lock on <root>/services/<name> while it runs; the lock goes with the
// process, so a service that ended counts as stopped. Names ignore case.
// A service program runs as LocalSystem.
#include "os/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "os/host/machine.h"
#include "os/text.h"

namespace os {
namespace {

std::string StateFile(std::string_view name) {
  std::string file;
  for (char c : ToLower(name)) file += (c == '/' || c == '\\') ? '_' : c;
  return host::Machine::Get().StatePath("services/" + file);
}

}  // namespace

Error QueryServiceState(std::string_view name, std::uint32_t* state) {
  int fd = ::open(StateFile(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(kErrorServiceDoesNotExist);
    return kErrorServiceDoesNotExist;
  }
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // drops a lock taken just now
  *state = free ? kServiceStopped : kServiceRunning;
  return kOk;
}

Error RunService(std::string_view name, ServiceBody* body) {
  int fd = ::open(StateFile(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return kErrorAccessDenied;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kErrorServiceAlreadyRunning;
  }
  // A service runs as LocalSystem, and so do the programs it starts,
  // whichever user is logged on.
  ::setenv("VORDA_LOCAL_SYSTEM", "1", 1);
  host::Machine::Get().Reload();
  // The stop request is a termination signal, taken by this thread while
  // the service's own thread works.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body->Run();
    done = true;
  });
  bool stopping = false;
  while (!done) {
    timespec slice{0, 100 * 1000 * 1000};
    if (::sigtimedwait(&stops, nullptr, &slice) > 0 && !stopping) {
      stopping = true;
      body->Stop();
    }
  }
  worker.join();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(fd);
  return kOk;
}

}  // namespace os
