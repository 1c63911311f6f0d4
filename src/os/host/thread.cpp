// Threads of the host build. A thread handle names an entry that records the
// thread's kernel id, its CPU clock and whether it has ended. Suspension is a
// signal whose handler waits (sigsuspend) until the suspend count falls back
// to zero and the resume signal comes.
#include "os/thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "os/clock.h"

namespace os {
namespace {

struct ThreadState {
  pid_t tid = 0;
  clockid_t clock{};
  std::atomic<std::uint32_t> suspendCount{0};
  std::atomic<bool> parked{false};
  std::atomic<bool> ended{false};
};

// The calling thread's state; shared with the handles so that it outlives
// the thread, which marks it ended on its way out.
struct Self {
  std::shared_ptr<ThreadState> state;
  ~Self() {
    if (state) state->ended = true;
  }
};
thread_local Self t_self;
thread_local int t_priority = kThreadPriorityNormal;  // the emulated priority

struct Table {
  std::mutex mutex;
  std::map<ThreadHandleTraits::Value, std::shared_ptr<ThreadState>> handles;
  ThreadHandleTraits::Value next = 0x3000;
};
Table& Threads() {
  static Table table;
  return table;
}

int SuspendSignal() { return SIGRTMIN + 6; }
int ResumeSignal() { return SIGRTMIN + 7; }

void OnSuspend(int) {
  int saved = errno;
  ThreadState* state = t_self.state.get();
  if (state) {
    sigset_t wait;
    pthread_sigmask(SIG_SETMASK, nullptr, &wait);
    sigdelset(&wait, ResumeSignal());
    state->parked = true;
    while (state->suspendCount.load() > 0) sigsuspend(&wait);
    state->parked = false;
  }
  errno = saved;
}

void OnResume(int) {}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = OnSuspend;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, ResumeSignal());  // only sigsuspend lets it in
    sigaction(SuspendSignal(), &action, nullptr);
    struct sigaction resume {};
    resume.sa_handler = OnResume;
    resume.sa_flags = SA_RESTART;
    sigemptyset(&resume.sa_mask);
    sigaction(ResumeSignal(), &resume, nullptr);
  });
}

std::shared_ptr<ThreadState> StateOf(ThreadHandleTraits::Value value) {
  Table& table = Threads();
  std::lock_guard lock(table.mutex);
  auto it = table.handles.find(value);
  return it == table.handles.end() ? nullptr : it->second;
}

bool Alive(const ThreadState& state) {
  return !state.ended && ::syscall(SYS_tgkill, ::getpid(), state.tid, 0) == 0;
}

Error Fail(Error error) {
  SetLastError(error);
  return error;
}

}  // namespace

void ThreadHandleTraits::Close(Value value) {
  Table& table = Threads();
  std::lock_guard lock(table.mutex);
  table.handles.erase(value);
}

Error Thread::OpenCurrent(Thread* out) {
  InstallHandlers();
  if (!t_self.state) {
    auto state = std::make_shared<ThreadState>();
    state->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (pthread_getcpuclockid(pthread_self(), &state->clock) != 0) return Fail(kErrorNotSupported);
    t_self.state = state;
  }
  Table& table = Threads();
  std::lock_guard lock(table.mutex);
  ThreadHandleTraits::Value value = table.next;
  table.next += 4;
  table.handles[value] = t_self.state;
  out->m_handle.Reset(value);
  return kOk;
}

Error Thread::Suspend(std::uint32_t* previousCount) const {
  std::shared_ptr<ThreadState> state = StateOf(m_handle.Get());
  if (!state) return Fail(kErrorInvalidHandle);
  if (!Alive(*state)) return Fail(kErrorAccessDenied);
  std::uint32_t previous = state->suspendCount.fetch_add(1);
  if (previousCount) *previousCount = previous;
  if (previous > 0) return kOk;
  if (state->tid == static_cast<pid_t>(::syscall(SYS_gettid))) {
    // A thread that suspends itself stops here until another resumes it; the
    // resume signal is held back outside the wait, as in the handler.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, ResumeSignal());
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    OnSuspend(0);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return kOk;
  }
  if (::syscall(SYS_tgkill, ::getpid(), state->tid, SuspendSignal()) != 0) {
    state->suspendCount.fetch_sub(1);
    return Fail(kErrorAccessDenied);
  }
  // The system stops the thread before the call returns; wait until it is
  // parked in the handler (or gone).
  while (!state->parked && Alive(*state)) ::sched_yield();
  return kOk;
}

Error Thread::Resume(std::uint32_t* previousCount) const {
  std::shared_ptr<ThreadState> state = StateOf(m_handle.Get());
  if (!state) return Fail(kErrorInvalidHandle);
  std::uint32_t previous = state->suspendCount.load();
  while (previous > 0 && !state->suspendCount.compare_exchange_weak(previous, previous - 1)) {
  }
  if (previousCount) *previousCount = previous;
  // The handler blocks the resume signal outside sigsuspend, so one sent
  // before the thread waits stays pending and wakes it.
  if (previous == 1 && Alive(*state)) ::syscall(SYS_tgkill, ::getpid(), state->tid, ResumeSignal());
  return kOk;
}

Error Thread::CpuTime(std::uint64_t* time100ns) const {
  std::shared_ptr<ThreadState> state = StateOf(m_handle.Get());
  if (!state) return Fail(kErrorInvalidHandle);
  if (state->ended) return Fail(kErrorInvalidHandle);
  timespec ts;
  if (::clock_gettime(state->clock, &ts) != 0) return Fail(kErrorInvalidHandle);
  *time100ns = static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
               static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  return kOk;
}

Error Thread::Wait(std::uint32_t milliseconds) const {
  std::shared_ptr<ThreadState> state = StateOf(m_handle.Get());
  if (!state) return Fail(kErrorInvalidHandle);
  std::uint32_t start = TickCount();
  while (Alive(*state)) {
    if (milliseconds != 0xFFFFFFFF && TickCount() - start >= milliseconds)
      return Fail(kErrorWaitTimeout);
    Sleep(1);
  }
  return kOk;
}

Error Thread::SetCurrentAffinity(std::uint32_t mask, std::uint32_t* previous) {
  // Bit n of the mask is the n-th processor of the process's set (the main
  // thread's), as Windows numbers the processors a process may use.
  cpu_set_t allowed, processSet;
  CPU_ZERO(&allowed);
  CPU_ZERO(&processSet);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      ::sched_getaffinity(::getpid(), sizeof processSet, &processSet) != 0)
    return Fail(kErrorInvalidParameter);
  std::uint32_t before = 0, bit = 0;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  for (int cpu = 0; cpu < CPU_SETSIZE && bit < 32; ++cpu) {
    if (!CPU_ISSET(cpu, &processSet)) continue;
    if (CPU_ISSET(cpu, &allowed)) before |= 1u << bit;
    if (mask & (1u << bit)) CPU_SET(cpu, &wanted);
    ++bit;
  }
  if (CPU_COUNT(&wanted) == 0) return Fail(kErrorInvalidParameter);
  if (::sched_setaffinity(0, sizeof wanted, &wanted) != 0) return Fail(kErrorInvalidParameter);
  if (previous) *previous = before;
  return kOk;
}

int Thread::CurrentPriority() { return t_priority; }

Error Thread::SetCurrentPriority(int priority) {
  if (priority < -15 || priority > 15) return Fail(kErrorInvalidParameter);
  // Windows lets every user raise a thread to time-critical; the host needs
  // a privilege for that. The emulated priority is what the caller set; the
  // real one is raised where the system allows it and never lowered, since
  // an unprivileged process could not come back.
  t_priority = priority;
  int nice = priority >= kThreadPriorityTimeCritical ? -20 : priority > 0 ? -3 * priority : 0;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice);
  return kOk;
}

std::uint32_t Thread::CurrentId() { return static_cast<std::uint32_t>(::gettid()); }

}  // namespace os
