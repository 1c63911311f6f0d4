// The update engine's package reconstruction on real data: a chain of 20
// diffs on a package of a corpus library (about 4.7 MB of content), as
// UpdatePackage applies it, against its parts done directly in memory (20
// PerformDiff and one SaveFullPackage), and the peak of heap memory it takes.
// Inputs come from the environment (scripts/bench sets them):
//   VORDA_BENCH_OLD, VORDA_BENCH_NEW   host paths of two versions of a library
//   VORDA_BENCH_KEY                    the private key of the pair built into this build
//   VORDA_MACHINE_ROOT                 the emulated machine the engine works in
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bytes.h"
#include "key_file.h"
#include "maker.h"
#include "os/file.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/signature.h"
#include "product/product.h"
#include "records.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "update/update_source.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

// --- the heap's peak, counted for every operator new of the program -------------

namespace {

std::atomic<std::int64_t> g_current{0}, g_peak{0};
constexpr std::size_t kHeader = 16;

void* Allocate(std::size_t size, bool nothrow) {
  void* block = std::malloc(size + kHeader);
  if (!block) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t now = g_current += static_cast<std::int64_t>(size);
  for (std::int64_t peak = g_peak; now > peak && !g_peak.compare_exchange_weak(peak, now);) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) {
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  g_current -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, false); }
void* operator new[](std::size_t size) { return Allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }

namespace {

using vpumake::Bytes;

constexpr std::uint32_t kPackage = 2;  // ed_std_core
constexpr std::uint32_t kChain = 20;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Serves the diffs from a folder; the copies are not part of the time.
class FolderSource : public UpdateSource {
 public:
  std::uint32_t GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                 std::uint32_t, bool, int, std::uint32_t) override {
    if (m_state) m_state->PauseTiming();
    os::Error error = os::CopyFile(JoinPath(m_strFolder, remoteName), localPath, false);
    if (m_state) m_state->ResumeTiming();
    return error;
  }
  std::uint32_t GetNewerStampedFile(std::string_view, std::string_view, int, const char*,
                                    std::uint32_t) override {
    return os::kErrorNotSupported;
  }
  std::uint32_t GetNewerSizedFile(std::string_view, std::string_view, std::uint32_t,
                                  const std::uint8_t*, int, std::uint32_t) override {
    return os::kErrorNotSupported;
  }
  bool LastAnswerWasNotFound() const override { return false; }
  std::string m_strFolder;
  benchmark::State* m_state = nullptr;
};

// The two versions alternate: version k of the package is the old library
// for even k, the new one for odd k; the chain runs from version 0 to 20.
struct Data {
  Bytes a, b, forward, backward, baseFull;
  Bytes forwardCommands, backwardCommands;
  std::uint8_t signatureA[pkg::kSignatureSize] = {}, signatureB[pkg::kSignatureSize] = {};
  std::string setupFolder, server;
  bool ok = false;
};

Bytes Commands(const Bytes& diff) {
  pkg::DiffPackage loaded;
  std::string file(diff.begin(), diff.end());
  const std::string path = "C:\\bench\\commands.tmp";
  os::WriteWholeFile(path, file);
  pkg::LoadDiffPackage(path, &loaded, nullptr);
  os::DeleteFile(path);
  return Bytes(loaded.m_pbtData.get(), loaded.m_pbtData.get() + loaded.m_dwDataLen);
}

const Data& TheData() {
  static const Data data = [] {
    Data d;
    if (Env("VORDA_BENCH_OLD").empty() || vpumake::ReadFile(Env("VORDA_BENCH_OLD"), &d.a) ||
        vpumake::ReadFile(Env("VORDA_BENCH_NEW"), &d.b))
      return d;
    // The rebuilt package is verified with the key built in.
    vpumake::DsaKey key;
    std::string error;
    if (!vpumake::LoadKeyFile(Env("VORDA_BENCH_KEY"), true, &key, &error)) return d;
    if (!vpumake::MakeDiffPackage(d.a, d.b, key, &d.forward, d.signatureB, nullptr, &error) ||
        !vpumake::MakeDiffPackage(d.b, d.a, key, &d.backward, d.signatureA, nullptr, &error) ||
        !vpumake::MakeFullPackage(d.a, key, &d.baseFull, &error))
      return d;
    SGW32P& sg = TheSettings();
    sg.m_strInstallFolder = "C:\\bench\\Vorda4";
    sg.m_strTempFolder = "C:\\bench\\temp";
    d.setupFolder = sg.ExpandPath("%SETUPPATH%");
    d.server = "C:\\bench\\server";
    CreateDirectoryTree(d.setupFolder);
    CreateDirectoryTree(d.server);
    const std::string name = PackageTable()[kPackage].m_pszName;
    for (std::uint32_t k = 1; k <= kChain; ++k) {
      const Bytes& diff = k % 2 ? d.forward : d.backward;
      os::WriteWholeFile(JoinPath(d.server, DiffPackageName(name, 0x100 + k, 0x100 + k - 1)),
                         std::string(diff.begin(), diff.end()));
    }
    d.forwardCommands = Commands(d.forward);
    d.backwardCommands = Commands(d.backward);
    d.ok = true;
    return d;
  }();
  return data;
}

// The package information a description of this chain carries.
void LoadChainInfo(Product& product, const Data& d) {
  std::vector<std::uint32_t> pairs = {0x100 + kChain,
                                      static_cast<std::uint32_t>(d.baseFull.size())};
  for (std::uint32_t k = 1; k <= kChain; ++k) {
    pairs.push_back(0x100 + kChain - k);
    pairs.push_back(
        static_cast<std::uint32_t>((kChain - k + 1) % 2 ? d.forward.size() : d.backward.size()));
  }
  vpumake::RecordWriter record;
  record.AddText("NAME", PackageTable()[kPackage].m_pszName)
      .Add("SIGF", d.signatureA, pkg::kSignatureSize)
      .AddU32List("VERS", pairs);
  product.LoadPackageInfo(record.Data().data(), static_cast<std::uint32_t>(record.Data().size()));
}

// UpdatePackage on the chain: 20 diffs loaded, applied in memory, deleted;
// the result saved, signed and verified once.
void BM_UpdatePackageChainOf20(benchmark::State& state) {
  const Data& d = TheData();
  if (!d.ok) return state.SkipWithError("VORDA_BENCH_OLD/NEW not set or unreadable");
  const std::string name = PackageTable()[kPackage].m_pszName;
  const std::string base = JoinPath(d.setupFolder, FullPackageName(name, 0x100));
  std::int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Product product;
    LoadChainInfo(product, d);
    UpdateEngine engine(TheSettings(), product);
    FolderSource fetcher;
    fetcher.m_strFolder = d.server;
    fetcher.m_state = &state;
    engine.SetSource(&fetcher);
    os::WriteWholeFile(base, std::string(d.baseFull.begin(), d.baseFull.end()));
    PackageInfo& info = *product.Info(kPackage);
    for (std::uint32_t k = 1; k <= kChain; ++k) info.m_versions[k].m_btDownload = 1;
    const std::int64_t before = g_current;
    g_peak = before;
    state.ResumeTiming();
    bool downloaded = false, full = false;
    std::uint32_t result = engine.UpdatePackage(info, kPackage, &downloaded, &full);
    state.PauseTiming();
    peak = std::max(peak, g_peak.load() - before);
    if (result != 0 || full) {
      state.SkipWithError("the chain did not rebuild the package");
      break;
    }
    os::DeleteFile(JoinPath(d.setupFolder, FullPackageName(name, 0x100 + kChain)));
    state.ResumeTiming();
  }
  std::size_t stream = std::max(d.forwardCommands.size(), d.backwardCommands.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["bound_bytes"] =
      static_cast<double>(d.a.size() + d.b.size() + stream + (16u << 20));
  state.counters["content_bytes"] = static_cast<double>(d.a.size());
}
// The machine is shared: each benchmark is repeated and its fastest run kept.
double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}
BENCHMARK(BM_UpdatePackageChainOf20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);

// The same work with nothing of the engine around it: the base package and
// the 20 diff packages loaded from their files, 20 PerformDiff, one
// SaveFullPackage of the result.
void BM_ChainPartsDirect(benchmark::State& state) {
  const Data& d = TheData();
  if (!d.ok) return state.SkipWithError("VORDA_BENCH_OLD/NEW not set or unreadable");
  const std::string name = PackageTable()[kPackage].m_pszName;
  const std::string base = JoinPath(d.setupFolder, FullPackageName(name, 0x100));
  const std::string path = "C:\\bench\\direct.vpu";
  os::WriteWholeFile(base, std::string(d.baseFull.begin(), d.baseFull.end()));
  for (auto _ : state) {
    pkg::PackageContent current;
    if (pkg::LoadFullPackage(base, &current, nullptr) != 0)
      return state.SkipWithError("LoadFullPackage failed");
    for (std::uint32_t k = 1; k <= kChain; ++k) {
      pkg::DiffPackage diff;
      if (pkg::LoadDiffPackage(JoinPath(d.server, DiffPackageName(name, 0x100 + k, 0x100 + k - 1)),
                               &diff, nullptr) != 0)
        return state.SkipWithError("LoadDiffPackage failed");
      pkg::PackageContent next;
      next.Allocate(diff.m_dwNewLen, false);
      if (!pkg::PerformDiff(current.Data(), current.Length(), next.m_pbtData.get(), next.Length(),
                            diff.m_pbtData.get(), diff.m_dwDataLen, nullptr, nullptr))
        return state.SkipWithError("PerformDiff failed");
      current = std::move(next);
    }
    if (pkg::SaveFullPackage(path, current.Data(), current.Length(), nullptr) != 0)
      return state.SkipWithError("SaveFullPackage failed");
  }
  os::DeleteFile(base);
  os::DeleteFile(path);
}
BENCHMARK(BM_ChainPartsDirect)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);

// Only the 20 PerformDiff on streams inflated beforehand and the one save.
void BM_ChainPartsInMemory(benchmark::State& state) {
  const Data& d = TheData();
  if (!d.ok) return state.SkipWithError("VORDA_BENCH_OLD/NEW not set or unreadable");
  const std::string path = "C:\\bench\\direct.vpu";
  for (auto _ : state) {
    Bytes current = d.a;
    for (std::uint32_t k = 1; k <= kChain; ++k) {
      const Bytes& target = k % 2 ? d.b : d.a;
      const Bytes& commands = k % 2 ? d.forwardCommands : d.backwardCommands;
      Bytes next(target.size());
      if (!pkg::PerformDiff(current.data(), static_cast<std::uint32_t>(current.size()), next.data(),
                            static_cast<std::uint32_t>(next.size()), commands.data(),
                            static_cast<std::uint32_t>(commands.size()), nullptr, nullptr))
        return state.SkipWithError("PerformDiff failed");
      current.swap(next);
    }
    if (pkg::SaveFullPackage(path, current.data(), static_cast<std::uint32_t>(current.size()),
                             nullptr) != 0)
      return state.SkipWithError("SaveFullPackage failed");
  }
  os::DeleteFile(path);
}
BENCHMARK(BM_ChainPartsInMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
