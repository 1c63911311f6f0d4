// Throughput of a download through the retrieval layer: GetFileWithRetry of
// one large file from a server, the way the update engine fetches packages.
// bench/http-throughput sets the inputs and times curl on the same file:
//   VORDA_BENCH_HTTP_SERVER  base URL of the server ("http://127.0.0.1:port/p")
//   VORDA_BENCH_HTTP_FILE    the file's name below it
//   VORDA_BENCH_HTTP_SIZE    its size in bytes
// The file lands in C:\bench of the emulated machine (VORDA_MACHINE_ROOT).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "net/downloader.h"
#include "os/file.h"
#include "settings/progress.h"
#include "settings/settings_record.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void BM_GetFileWithRetry(benchmark::State& state) {
  std::string server = Env("VORDA_BENCH_HTTP_SERVER"), file = Env("VORDA_BENCH_HTTP_FILE");
  auto size =
      static_cast<std::uint32_t>(std::strtoul(Env("VORDA_BENCH_HTTP_SIZE").c_str(), nullptr, 10));
  if (server.empty() || file.empty() || size == 0) {
    state.SkipWithError(
        "VORDA_BENCH_HTTP_SERVER, VORDA_BENCH_HTTP_FILE and VORDA_BENCH_HTTP_SIZE are needed");
    return;
  }
  (void)os::CreateDirectory("C:\\bench");
  (void)os::CreateDirectory("C:\\bench\\temp");
  TheSettings().m_strTempFolder = "C:\\bench\\temp";
  Downloader downloader(TheProgressSink());
  downloader.Http().SetProxy(kAccessDirect, "", 0);
  ServerRecord record;
  record.url = server;
  record.name = "bench";
  downloader.Servers().AddServer(kServerMain, record);
  for (auto _ : state) {
    state.PauseTiming();
    downloader.Servers().Revalidate(kServerMain, true);
    if (!downloader.Servers().SelectCurrent(kServerMain, true, kUrlDownload)) {
      state.SkipWithError("no server");
      return;
    }
    state.ResumeTiming();
    std::uint32_t result =
        downloader.GetFileWithRetry("C:\\bench\\download.bin", file, size, false, 0, 1);
    if (result != 0) {
      state.SkipWithError(("GetFileWithRetry failed: " + std::to_string(result)).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
// One download per run; the script repeats the runs and takes the best.
BENCHMARK(BM_GetFileWithRetry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
