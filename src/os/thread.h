// Threads as the CPU limiter needs them: a handle to another thread that can
// suspend and resume it and read its CPU time, and the calling thread's
// processor binding and priority.
//
// On the host machine suspension is a signal to the thread whose handler
// waits until the thread is resumed; CPU time comes from the thread's CPU
// clock.
#pragma once

#include <cstdint>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

struct ThreadHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityTimeCritical = 15;

class Thread {
 public:
  Thread() = default;
  // A real handle to the calling thread (DuplicateHandle of
  // GetCurrentThread), usable from any other thread of the process.
  static Error OpenCurrent(Thread* out);

  bool IsOpen() const { return m_handle.IsValid(); }
  // SuspendThread / ResumeThread; `previousCount` (may be null) is the
  // suspend count before the call. Suspension nests.
  Error Suspend(std::uint32_t* previousCount = nullptr) const;
  Error Resume(std::uint32_t* previousCount = nullptr) const;
  // Kernel plus user time the thread has used (GetThreadTimes), 100-ns units.
  Error CpuTime(std::uint64_t* time100ns) const;
  // WaitForSingleObject on the thread: kOk once it has ended, kErrorWaitTimeout.
  Error Wait(std::uint32_t milliseconds) const;
  void Close() { m_handle.Reset(); }

  // GetCurrentThreadId.
  static std::uint32_t CurrentId();
  // SetThreadAffinityMask of the calling thread: bit n is the n-th processor
  // the process may use; `previous` gets the mask before the call.
  static Error SetCurrentAffinity(std::uint32_t mask, std::uint32_t* previous);
  // GetThreadPriority / SetThreadPriority of the calling thread.
  static int CurrentPriority();
  static Error SetCurrentPriority(int priority);

 private:
  ScopedHandle<ThreadHandleTraits> m_handle;
};

}  // namespace os
