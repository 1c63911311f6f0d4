/*
 * Controls and measures threads. Suspend, Resume, CpuTime and Wait act on the handle a Thread
 * holds, which OpenCurrent provides, while the functions for the current thread use the system's
 * pseudo handle and need no stored one.
 */
#include "os/thread.h"

#include "os/win32/support.h"

namespace os {

namespace {
HANDLE AsHandle(ThreadHandleTraits::Value value) { return reinterpret_cast<HANDLE>(value); }

// The two halves form one 64-bit count: high 1 and low 5 give 4294967301.
std::uint64_t Join(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
}  // namespace

void ThreadHandleTraits::Close(Value value) { ::CloseHandle(AsHandle(value)); }

Error Thread::OpenCurrent(Thread* out) {
  HANDLE thread = nullptr;
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it. The duplicate is
  // a real handle, so another thread can use it to act on this one, and it has to be closed.
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                         &thread, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<ThreadHandleTraits::Value>(thread));
  return kOk;
}

Error Thread::Suspend(std::uint32_t* previousCount) const {
  DWORD previous = ::SuspendThread(AsHandle(m_handle.Get()));
  if (previous == static_cast<DWORD>(-1)) return ::GetLastError();
  if (previousCount) *previousCount = previous;
  return kOk;
}

// Suspensions are counted: the thread runs again only when the count falls to zero, that is, when
// the previous count was 1. Each Suspend therefore needs its own Resume.
Error Thread::Resume(std::uint32_t* previousCount) const {
  DWORD previous = ::ResumeThread(AsHandle(m_handle.Get()));
  if (previous == static_cast<DWORD>(-1)) return ::GetLastError();
  if (previousCount) *previousCount = previous;
  return kOk;
}

// Kernel and user time together, in units of 100 ns, so 10,000,000 is one second. The creation and
// exit times are fetched only because the call demands them.
Error Thread::CpuTime(std::uint64_t* time100ns) const {
  FILETIME creation, exit, kernel, user;
  if (!::GetThreadTimes(AsHandle(m_handle.Get()), &creation, &exit, &kernel, &user))
    return ::GetLastError();
  *time100ns = Join(kernel) + Join(user);
  return kOk;
}

Error Thread::Wait(std::uint32_t milliseconds) const {
  return win32::WaitForObject(AsHandle(m_handle.Get()), milliseconds);
}

Error Thread::SetCurrentAffinity(std::uint32_t mask, std::uint32_t* previous) {
  DWORD_PTR before = ::SetThreadAffinityMask(::GetCurrentThread(), mask);
  // The call returns the previous mask, which is not zero on success, so zero marks a failure.
  if (!before) return ::GetLastError();
  if (previous) *previous = static_cast<std::uint32_t>(before);
  return kOk;
}

int Thread::CurrentPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

Error Thread::SetCurrentPriority(int priority) {
  return ::SetThreadPriority(::GetCurrentThread(), priority) ? kOk : ::GetLastError();
}

std::uint32_t Thread::CurrentId() { return ::GetCurrentThreadId(); }

}  // namespace os
