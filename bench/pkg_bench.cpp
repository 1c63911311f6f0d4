// Throughput of the package library on real data. Inputs come from the
// environment (scripts/bench sets them):
//   VORDA_BENCH_BIG   Windows path of a large file in the machine (ComputeFileMD5)
//   VORDA_BENCH_OLD, VORDA_BENCH_NEW   host paths of a version pair (PerformDiff,
//                     LoadFullPackage, the encoder)
//   VORDA_BENCH_PACKAGE  Windows path where the new version's package is written
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes.h"
#include "delta_encoder.h"
#include "dsa_sign.h"
#include "maker.h"
#include "os/file.h"
#include "pkg/diff_package.h"
#include "pkg/dsa.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"

namespace {

using vpumake::Bytes;

// An unset variable and one set to nothing both come back as an empty string, so callers need a
// single empty() test.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// commands is the stream that turns oldContent into newContent. Use the buffers only when ok is
// true: if the second read fails, oldContent may already be filled while commands is still empty.
struct Pair {
  Bytes oldContent, newContent, commands;
  bool ok = false;
};

// Reads and encodes the pair on the first call and returns the same object afterwards. The
// benchmarks call it before their loops, so neither file reading nor this encoding is timed.
const Pair& VersionPair() {
  static const Pair pair = [] {
    Pair p;
    if (Env("VORDA_BENCH_OLD").empty()) return p;
    p.ok = vpumake::ReadFile(Env("VORDA_BENCH_OLD"), &p.oldContent) == 0 &&
           vpumake::ReadFile(Env("VORDA_BENCH_NEW"), &p.newContent) == 0;
    if (p.ok) p.commands = vpumake::EncodeDelta(p.oldContent, p.newContent);
    return p;
  }();
  return pair;
}

void BM_PerformDiff(benchmark::State& state) {
  const Pair& pair = VersionPair();
  if (!pair.ok) return state.SkipWithError("VORDA_BENCH_OLD/NEW not set");
  // PerformDiff is told the output length up front, so the buffer has the exact size of the new
  // version. It is allocated once and reused, which keeps allocation out of the measurement.
  Bytes out(pair.newContent.size());
  for (auto _ : state) {
    bool ok = pkg::PerformDiff(pair.oldContent.data(), static_cast<std::uint32_t>(pair.oldContent.size()),
                               out.data(), static_cast<std::uint32_t>(out.size()), pair.commands.data(),
                               static_cast<std::uint32_t>(pair.commands.size()), nullptr, nullptr);
    benchmark::DoNotOptimize(ok);
  }
  // The rate counts rebuilt output, not command bytes: 10 iterations on a 4 MB new version count
  // as 40 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_PerformDiff)->Unit(benchmark::kMillisecond);

void BM_EncodeDelta(benchmark::State& state) {
  const Pair& pair = VersionPair();
  if (!pair.ok) return state.SkipWithError("VORDA_BENCH_OLD/NEW not set");
  std::size_t size = 0;
  // Only the stream's length is kept from each pass. It feeds the stream_bytes counter, so a
  // change in encoder speed can be weighed against the size it yields.
  for (auto _ : state) size = vpumake::EncodeDelta(pair.oldContent, pair.newContent).size();
  state.counters["stream_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pair.newContent.size()));
}
BENCHMARK(BM_EncodeDelta)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ComputeFileMD5(benchmark::State& state) {
  const std::string path = Env("VORDA_BENCH_BIG");
  std::uint64_t size = 0;
  if (path.empty() || os::GetFileSize(path, &size) != 0) return state.SkipWithError("VORDA_BENCH_BIG not set");
  std::uint8_t digest[16];
  for (auto _ : state) {
    if (pkg::ComputeFileMD5(digest, path, 0, 0) != 0) return state.SkipWithError("ComputeFileMD5 failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// Compared with md5sum's fastest of five runs: the fastest of five here too.
double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}
// Each repetition hashes the file once, and "min" is taken over the five results. The statistic
// also runs over the bytes-per-second values, where the minimum belongs to the slowest repetition.
BENCHMARK(BM_ComputeFileMD5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);

void BM_DSA_VerifyDigest(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps one key for all those calls.
  static const vpumake::DsaKey key = [] {
    vpumake::DsaKey k;
    std::string error;
    vpumake::GenerateKey(&k, &error);
    return k;
  }();
  std::uint8_t digest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::uint8_t signature[40];
  std::string error;
  // Signing happens once, ahead of the loop, so only verification is timed.
  if (!vpumake::SignDigest(key, digest, 16, signature, &error)) return state.SkipWithError("sign");
  for (auto _ : state) {
    pkg::Result result = pkg::DSA_VerifyDigestWithKey(key.pub, digest, 16, signature, 40);
    if (result != 0) return state.SkipWithError("verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DSA_VerifyDigest);

// Writes the package on first use and returns its path from then on. An empty path means the
// version pair or the target variable is missing, and both callers skip on it.
const std::string& PackagePath() {
  static const std::string path = [] {
    const Pair& pair = VersionPair();
    std::string target = Env("VORDA_BENCH_PACKAGE");
    if (!pair.ok || target.empty()) return std::string();
    pkg::SaveFullPackage(target, pair.newContent.data(),
                         static_cast<std::uint32_t>(pair.newContent.size()), nullptr);
    return target;
  }();
  return path;
}

void BM_LoadFullPackage(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("VORDA_BENCH_PACKAGE not set");
  std::size_t length = 0;
  for (auto _ : state) {
    // Declared inside the loop so that each pass loads into a fresh object; its release is
    // therefore timed too.
    pkg::PackageContent content;
    if (pkg::LoadFullPackage(PackagePath(), &content, nullptr) != 0)
      return state.SkipWithError("LoadFullPackage failed");
    length = content.Length();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_LoadFullPackage)->Unit(benchmark::kMillisecond);

// The same package's zlib stream inflated from memory with nothing around it.
void BM_RawUncompress(benchmark::State& state) {
  if (PackagePath().empty()) return state.SkipWithError("VORDA_BENCH_PACKAGE not set");
  std::string file;
  os::ReadWholeFile(PackagePath(), &file);
  const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
  // The inflated length, little-endian at bytes 16 to 19: 00 00 10 00 gives 0x10 << 16 = 1048576.
  // The top byte is cast first because shifting it by 24 as an int could reach the sign bit.
  const std::uint32_t length = data[16] | data[17] << 8 | data[18] << 16 | static_cast<std::uint32_t>(data[19]) << 24;
  Bytes out(length);
  for (auto _ : state) {
    // uncompress reads this as the buffer's capacity and overwrites it with the size produced, so
    // it is set again on each pass.
    uLongf outLength = length;
    if (uncompress(out.data(), &outLength, data + 24, static_cast<uLong>(file.size() - 24)) != Z_OK)
      return state.SkipWithError("uncompress failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_RawUncompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
