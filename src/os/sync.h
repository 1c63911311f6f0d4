// Named kernel objects shared between processes. On the host machine a named
// mutex is a lock on a file in the machine root, which the system drops when
// its process ends, as Windows abandons the mutex of a process that ended.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

struct MutexHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// A named mutex (CreateMutexA / OpenMutexA). The object exists while any
// process holds a handle to it; names are case-sensitive, "Global\" names the
// machine-wide namespace and other names the session's (the same object
// before Vista, where the user's session is the console session 0).
class NamedMutex {
 public:
  NamedMutex() = default;
  // Creates the mutex or opens the existing one; `alreadyExisted` (may be
  // null) tells which (GetLastError() == ERROR_ALREADY_EXISTS). With
  // `initialOwner` a newly created mutex is owned by the calling thread.
  static Error Create(std::string_view name, bool initialOwner, NamedMutex* out,
                      bool* alreadyExisted);
  // Opens an existing mutex; kErrorFileNotFound when none exists.
  static Error Open(std::string_view name, NamedMutex* out);
  // Whether a mutex of that name exists, without taking or keeping it.
  static bool Exists(std::string_view name);

  bool IsOpen() const { return m_handle.IsValid(); }
  // WaitForSingleObject: kOk once owned (also when the previous owner ended
  // without releasing it), kErrorWaitTimeout.
  Error Wait(std::uint32_t milliseconds);
  // ReleaseMutex; kErrorNotOwner when the caller does not own it.
  Error Release();
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<MutexHandleTraits> m_handle;
};

struct EventHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// A named event (CreateEventA / OpenEventA), through which one program tells
// the waiting threads of others that something happened: once (a pulse) or
// until it is reset (set). The same name rules as for the mutexes.
class NamedEvent {
 public:
  NamedEvent() = default;
  // Creates a manual-reset event that is not signalled, or opens the existing
  // one; `alreadyExisted` (may be null) tells which.
  static Error Create(std::string_view name, NamedEvent* out, bool* alreadyExisted);
  // Opens an existing event for signalling (EVENT_MODIFY_STATE only);
  // kErrorFileNotFound when none exists.
  static Error Open(std::string_view name, NamedEvent* out);

  bool IsOpen() const { return m_handle.IsValid(); }
  // PulseEvent: releases the threads that wait for the event now and leaves
  // it not signalled.
  Error Pulse();
  // SetEvent: the event stays signalled, and every wait for it ends at once,
  // until ResetEvent.
  Error Set();
  Error Reset();
  // WaitForSingleObject on a created handle: kOk while the event is set or
  // when it was pulsed during the wait, kErrorWaitTimeout.
  Error Wait(std::uint32_t milliseconds);
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<EventHandleTraits> m_handle;
};

}  // namespace os
