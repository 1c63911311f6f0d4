#include "update/save_queue.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

SaveQueue::~SaveQueue() {
  for (Job& job : m_jobs)
    if (job.compressed.valid()) job.compressed.wait();
}

bool SaveQueue::Fits(std::uint32_t length) const {
  if (m_jobs.empty()) return true;
  return m_jobs.size() < m_workers && m_heldBytes + length <= kHeldBytes;
}

void SaveQueue::Push(std::uint32_t package, bool downloaded, PkgDiffStorage&& storage,
                     bool here) {
  Job& job = m_jobs.emplace_back();
  job.package = package;
  job.downloaded = downloaded;
  job.storage = std::move(storage);
  const std::uint8_t* content = job.storage.m_base.Data();
  const std::uint32_t length = job.storage.m_base.Length();
  m_heldBytes += length;
  if (!here) {
    try {
      job.compressed = std::async(std::launch::async, pkg::CompressContent, content, length);
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the compression runs here.
    }
  }
  std::promise<pkg::CompressedContent> done;
  done.set_value(pkg::CompressContent(content, length));
  job.compressed = done.get_future();
}

SaveQueue::Job SaveQueue::Pop() {
  Job job = std::move(m_jobs.front());
  m_jobs.pop_front();
  m_heldBytes -= job.storage.m_base.Length();
  job.compressed.wait();
  return job;
}

unsigned SaveQueue::WorkersFor(bool cpuLimited) {
  if (cpuLimited) return 0;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors < 2 ? 0 : std::min(processors, 8u);
}
