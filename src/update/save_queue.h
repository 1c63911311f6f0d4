// The compressions of rebuilt packages, run on threads of their own while
// the engine fetches and rebuilds the next packages. zlib at level 9 is most
// of a rebuild's time and each package's stream is independent of the
// others, so packages compress side by side; what they write is the same.
// The files are written afterwards, in order, by the engine's own thread:
// only the compression leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>

#include "pkg/full_package.h"
#include "update/pkg_diff_storage.h"

class SaveQueue {
 public:
  // How many compressions may run at once; 0 keeps them all on the caller's
  // thread (a CPU limit throttles that thread only, one processor gains
  // nothing).
  explicit SaveQueue(unsigned workers) : m_workers(workers) {}
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;
  // Waits for what still runs: the contents it reads live here.
  ~SaveQueue();

  struct Job {
    std::uint32_t package = 0;
    bool downloaded = false;  // the chain fetched something
    PkgDiffStorage storage;   // the rebuilt content in m_base
    std::future<pkg::CompressedContent> compressed;
  };

  bool Enabled() const { return m_workers != 0; }
  bool Empty() const { return m_jobs.empty(); }
  // Whether a content of `length` bytes may start now: a free worker, and
  // the contents held stay within the memory allowed (one job always may).
  bool Fits(std::uint32_t length) const;
  // Starts compressing the content of `storage`; `here`: on this thread,
  // before Push returns (the last package has nothing to overlap with, and
  // a thread that only waits for another gains nothing).
  void Push(std::uint32_t package, bool downloaded, PkgDiffStorage&& storage, bool here);
  // The oldest job, its compression finished.
  Job Pop();

  // Contents held at once beyond the first: with the compressor's output
  // buffers about twice as much.
  static constexpr std::size_t kHeldBytes = 16u << 20;
  // The workers for a run on this machine.
  static unsigned WorkersFor(bool cpuLimited);

 private:
  unsigned m_workers;
  std::size_t m_heldBytes = 0;
  std::deque<Job> m_jobs;
};
