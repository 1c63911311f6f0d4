// Named mutexes and events of the emulated machine. Each name is a file below
// <root>/locks/mutex or <root>/locks/event; every handle is an open file
// description of it holding a shared lock on byte 0 (the object exists while
// any is held) and, while it owns a mutex, an exclusive lock on byte 1. The
// locks are open-file-description locks, so the system drops them when the
// process ends, which frees the mutex of a process that ended as Windows
// abandons it. An event's file holds the number of its pulses (8 bytes at
// offset 8) and whether it is set (one byte at offset 16), both changed under
// an exclusive lock on byte 2; a waiter wakes when the number moves on or
// while the event is set.
#include "os/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "os/clock.h"
#include "os/host/machine.h"
#include "os/host/posix.h"

namespace os {
namespace {

struct MutexState {
  int fd = -1;
  std::uint32_t owned = 0;  // recursion count of the owning caller
};

struct MutexTable {
  std::mutex mutex;
  std::map<MutexHandleTraits::Value, MutexState> handles;
  MutexHandleTraits::Value next = 0x2000;
};
MutexTable& Table() {
  static MutexTable table;
  return table;
}

Error Fail(Error error) {
  SetLastError(error);
  return error;
}

// The file of a name: "Global\" names share one namespace; the others live in
// the user's session, which before Vista is the console session 0, the same
// as the global one.
std::string LockFileOf(std::string_view name, const char* kind = "mutex") {
  std::string space = "global";
  if (name.rfind("Global\\", 0) == 0) {
    name.remove_prefix(7);
  } else {
    if (name.rfind("Local\\", 0) == 0) name.remove_prefix(6);
    if (host::Machine::Get().Settings().version.major >= 6) space = "session1";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string file = space + ".";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '_' || byte == '-')
      file += c;
    else
      file += std::string("%") + kHex[byte >> 4] + kHex[byte & 15];
  }
  return host::Machine::Get().StatePath(std::string("locks/") + kind + "/" + file);
}

bool Lock(int fd, short type, off_t start, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether a lock of that type on the byte would conflict with another
// handle's lock.
bool Conflicts(int fd, short type, off_t start) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

MutexHandleTraits::Value AddHandle(int fd, std::uint32_t owned) {
  MutexTable& table = Table();
  std::lock_guard lock(table.mutex);
  MutexHandleTraits::Value value = table.next;
  table.next += 4;
  table.handles[value] = MutexState{fd, owned};
  return value;
}

Error OpenFile(std::string_view name, int* fd, const char* kind = "mutex") {
  if (name.empty() || name.size() > 260) return kErrorInvalidName;
  std::string path = LockFileOf(name, kind);
  *fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return *fd < 0 ? host::ErrorFromErrno(errno) : kOk;
}

}  // namespace

void MutexHandleTraits::Close(Value value) {
  MutexTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.handles.find(value);
  if (it == table.handles.end()) return;
  ::close(it->second.fd);  // drops both locks
  table.handles.erase(it);
}

Error NamedMutex::Create(std::string_view name, bool initialOwner, NamedMutex* out,
                         bool* alreadyExisted) {
  *out = NamedMutex();
  if (alreadyExisted) *alreadyExisted = false;
  int fd = -1;
  if (Error error = OpenFile(name, &fd)) return Fail(error);
  // Only the creator gets the exclusive lock on byte 0, and turns it into a
  // shared one at once (an atomic change for these locks); everybody else
  // finds the object there and joins with a shared lock.
  bool created = Lock(fd, F_WRLCK, 0, false);
  if (!created && !Lock(fd, F_RDLCK, 0, true)) {
    Error error = host::ErrorFromErrno(errno);
    ::close(fd);
    return Fail(error);
  }
  if (created) Lock(fd, F_RDLCK, 0, true);
  std::uint32_t owned = 0;
  if (created && initialOwner && Lock(fd, F_WRLCK, 1, false)) owned = 1;
  out->m_handle.Reset(AddHandle(fd, owned));
  if (alreadyExisted) *alreadyExisted = !created;
  SetLastError(created ? kOk : kErrorAlreadyExists);
  return kOk;
}

Error NamedMutex::Open(std::string_view name, NamedMutex* out) {
  *out = NamedMutex();
  int fd = -1;
  if (Error error = OpenFile(name, &fd)) return Fail(error);
  // Join first, so that the object cannot vanish between the test and the
  // join; then it exists when some other handle holds byte 0 as well.
  if (!Lock(fd, F_RDLCK, 0, true) || !Conflicts(fd, F_WRLCK, 0)) {
    ::close(fd);
    return Fail(kErrorFileNotFound);
  }
  out->m_handle.Reset(AddHandle(fd, 0));
  return kOk;
}

bool NamedMutex::Exists(std::string_view name) {
  NamedMutex probe;
  return Open(name, &probe) == kOk;
}

Error NamedMutex::Wait(std::uint32_t milliseconds) {
  int fd = -1;
  {
    MutexTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.handles.find(m_handle.Get());
    if (it == table.handles.end()) return Fail(kErrorInvalidHandle);
    if (it->second.owned) {  // the owner may take it again
      ++it->second.owned;
      return kOk;
    }
    fd = it->second.fd;
  }
  bool taken = false;
  if (milliseconds == kInfinite) {
    taken = Lock(fd, F_WRLCK, 1, true);
  } else {
    std::uint32_t start = TickCount();
    for (;;) {
      if ((taken = Lock(fd, F_WRLCK, 1, false))) break;
      if (TickCount() - start >= milliseconds) break;
      Sleep(milliseconds - (TickCount() - start) < 10 ? 1 : 10);
    }
  }
  if (!taken) return Fail(kErrorWaitTimeout);
  MutexTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.handles.find(m_handle.Get());
  if (it != table.handles.end()) it->second.owned = 1;
  return kOk;
}

Error NamedMutex::Release() {
  MutexTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.handles.find(m_handle.Get());
  if (it == table.handles.end()) return Fail(kErrorInvalidHandle);
  if (!it->second.owned) return Fail(kErrorNotOwner);
  if (--it->second.owned == 0) Lock(it->second.fd, F_UNLCK, 1, false);
  return kOk;
}

// --- events -------------------------------------------------------------------

namespace {

struct EventTable {
  std::mutex mutex;
  std::map<EventHandleTraits::Value, int> handles;
  EventHandleTraits::Value next = 0x4000;
};
EventTable& Events() {
  static EventTable table;
  return table;
}

int EventFd(EventHandleTraits::Value value) {
  EventTable& table = Events();
  std::lock_guard lock(table.mutex);
  auto it = table.handles.find(value);
  return it == table.handles.end() ? -1 : it->second;
}

EventHandleTraits::Value AddEvent(int fd) {
  EventTable& table = Events();
  std::lock_guard lock(table.mutex);
  EventHandleTraits::Value value = table.next;
  table.next += 4;
  table.handles[value] = fd;
  return value;
}

std::uint64_t PulseCount(int fd) {
  std::uint64_t count = 0;
  if (::pread(fd, &count, sizeof count, 8) != static_cast<ssize_t>(sizeof count)) return 0;
  return count;
}

bool IsSet(int fd) {
  char state = 0;
  return ::pread(fd, &state, 1, 16) == 1 && state != 0;
}

// Changes the event's file under its lock: the pulse count, or the set state.
Error ChangeEvent(int fd, bool pulse, char state) {
  if (!Lock(fd, F_WRLCK, 2, true)) return host::ErrorFromErrno(errno);
  bool written = false;
  if (pulse) {
    std::uint64_t count = PulseCount(fd) + 1;
    written = ::pwrite(fd, &count, sizeof count, 8) == static_cast<ssize_t>(sizeof count);
  } else {
    written = ::pwrite(fd, &state, 1, 16) == 1;
  }
  Error error = written ? kOk : host::ErrorFromErrno(errno);
  Lock(fd, F_UNLCK, 2, false);
  return error;
}

}  // namespace

void EventHandleTraits::Close(Value value) {
  EventTable& table = Events();
  std::lock_guard lock(table.mutex);
  auto it = table.handles.find(value);
  if (it == table.handles.end()) return;
  ::close(it->second);
  table.handles.erase(it);
}

Error NamedEvent::Create(std::string_view name, NamedEvent* out, bool* alreadyExisted) {
  *out = NamedEvent();
  if (alreadyExisted) *alreadyExisted = false;
  int fd = -1;
  if (Error error = OpenFile(name, &fd, "event")) return Fail(error);
  bool created = Lock(fd, F_WRLCK, 0, false);
  if (!created && !Lock(fd, F_RDLCK, 0, true)) {
    Error error = host::ErrorFromErrno(errno);
    ::close(fd);
    return Fail(error);
  }
  if (created) {
    // A new object: nothing of an earlier one of the same name is left set.
    Lock(fd, F_RDLCK, 0, true);
    const char unset = 0;
    (void)::pwrite(fd, &unset, 1, 16);
  }
  out->m_handle.Reset(AddEvent(fd));
  if (alreadyExisted) *alreadyExisted = !created;
  SetLastError(created ? kOk : kErrorAlreadyExists);
  return kOk;
}

Error NamedEvent::Open(std::string_view name, NamedEvent* out) {
  *out = NamedEvent();
  int fd = -1;
  if (Error error = OpenFile(name, &fd, "event")) return Fail(error);
  if (!Lock(fd, F_RDLCK, 0, true) || !Conflicts(fd, F_WRLCK, 0)) {
    ::close(fd);
    return Fail(kErrorFileNotFound);
  }
  out->m_handle.Reset(AddEvent(fd));
  return kOk;
}

Error NamedEvent::Pulse() {
  int fd = EventFd(m_handle.Get());
  if (fd < 0) return Fail(kErrorInvalidHandle);
  Error error = ChangeEvent(fd, true, 0);
  return error ? Fail(error) : kOk;
}

Error NamedEvent::Set() {
  int fd = EventFd(m_handle.Get());
  if (fd < 0) return Fail(kErrorInvalidHandle);
  Error error = ChangeEvent(fd, false, 1);
  return error ? Fail(error) : kOk;
}

Error NamedEvent::Reset() {
  int fd = EventFd(m_handle.Get());
  if (fd < 0) return Fail(kErrorInvalidHandle);
  Error error = ChangeEvent(fd, false, 0);
  return error ? Fail(error) : kOk;
}

Error NamedEvent::Wait(std::uint32_t milliseconds) {
  int fd = EventFd(m_handle.Get());
  if (fd < 0) return Fail(kErrorInvalidHandle);
  const std::uint64_t seen = PulseCount(fd);
  const std::uint32_t start = TickCount();
  for (;;) {
    if (IsSet(fd) || PulseCount(fd) != seen) return kOk;
    if (milliseconds != kInfinite && TickCount() - start >= milliseconds)
      return Fail(kErrorWaitTimeout);
    Sleep(2);
  }
}

}  // namespace os
