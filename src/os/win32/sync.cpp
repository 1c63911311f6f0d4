#include "os/sync.h"

#include "os/win32/support.h"

namespace os {

using win32::Z;

namespace {
HANDLE AsHandle(MutexHandleTraits::Value value) { return reinterpret_cast<HANDLE>(value); }
}  // namespace

void MutexHandleTraits::Close(Value value) { ::CloseHandle(AsHandle(value)); }

Error NamedMutex::Create(std::string_view name, bool initialOwner, NamedMutex* out,
                         bool* alreadyExisted) {
  *out = NamedMutex();
  if (alreadyExisted) *alreadyExisted = false;
  HANDLE mutex = ::CreateMutexA(nullptr, initialOwner, Z(name).c_str());
  // Read at once, before another call can change it: a successful creation also sets
  // ERROR_ALREADY_EXISTS when the name was taken. The system then ignores `initialOwner`, so the
  // caller has a handle but not the mutex.
  Error error = ::GetLastError();
  if (!mutex) return error;
  if (alreadyExisted) *alreadyExisted = error == ERROR_ALREADY_EXISTS;
  // The creation code is put back as the last error after this store, so it can still be read
  // although the result is kOk.
  out->m_handle.Reset(reinterpret_cast<MutexHandleTraits::Value>(mutex));
  ::SetLastError(error);
  return kOk;
}

Error NamedMutex::Open(std::string_view name, NamedMutex* out) {
  *out = NamedMutex();
  HANDLE mutex = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, Z(name).c_str());
  if (!mutex) return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<MutexHandleTraits::Value>(mutex));
  return kOk;
}

bool NamedMutex::Exists(std::string_view name) {
  HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, Z(name).c_str());
  if (!mutex) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
  ::CloseHandle(mutex);
  return true;
}

// An abandoned mutex also gives 0: the caller owns it then and has to release it like any other.
Error NamedMutex::Wait(std::uint32_t milliseconds) {
  return win32::WaitForObject(AsHandle(m_handle.Get()), milliseconds);
}

// Has to run on the thread that owns the mutex; on another one the system refuses and its error is
// returned.
Error NamedMutex::Release() {
  return ::ReleaseMutex(AsHandle(m_handle.Get())) ? kOk : ::GetLastError();
}

void EventHandleTraits::Close(Value value) { ::CloseHandle(reinterpret_cast<HANDLE>(value)); }

Error NamedEvent::Create(std::string_view name, NamedEvent* out, bool* alreadyExisted) {
  *out = NamedEvent();
  if (alreadyExisted) *alreadyExisted = false;
  // TRUE makes the event manual-reset, FALSE starts it unsignalled.
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, Z(name).c_str());
  Error error = ::GetLastError();
  if (!event) return error;
  if (alreadyExisted) *alreadyExisted = error == ERROR_ALREADY_EXISTS;
  out->m_handle.Reset(reinterpret_cast<EventHandleTraits::Value>(event));
  ::SetLastError(error);
  return kOk;
}

Error NamedEvent::Open(std::string_view name, NamedEvent* out) {
  *out = NamedEvent();
  HANDLE event = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, Z(name).c_str());
  if (!event) return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<EventHandleTraits::Value>(event));
  return kOk;
}

// Releases the threads waiting at this moment and leaves the event unsignalled, so a thread that
// starts waiting later does not notice the pulse.
Error NamedEvent::Pulse() {
  return ::PulseEvent(reinterpret_cast<HANDLE>(m_handle.Get())) ? kOk : ::GetLastError();
}

Error NamedEvent::Set() {
  return ::SetEvent(reinterpret_cast<HANDLE>(m_handle.Get())) ? kOk : ::GetLastError();
}

Error NamedEvent::Reset() {
  return ::ResetEvent(reinterpret_cast<HANDLE>(m_handle.Get())) ? kOk : ::GetLastError();
}

Error NamedEvent::Wait(std::uint32_t milliseconds) {
  return win32::WaitForObject(reinterpret_cast<HANDLE>(m_handle.Get()), milliseconds);
}

}  // namespace os
