// zlib level 9 and MD5 of one file's bytes in memory, for the comparison of
// the two builds (bench/update-platforms runs it on the host and under
// Wine): prints "compress=<seconds> md5=<seconds>", the best of five each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "pkg/full_package.h"
#include "pkg/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_codec FILE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::fprintf(stderr, "bench_codec: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    data.insert(data.end(), buffer, buffer + got);
  std::fclose(file);
  using Clock = std::chrono::steady_clock;
  auto best = [](auto&& work) {
    double seconds = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      work();
      seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return seconds;
  };
  const auto length = static_cast<std::uint32_t>(data.size());
  std::size_t compressed = 0;
  const double compress = best([&] {
    compressed = pkg::CompressContent(data.data(), length).length;
  });
  std::uint8_t digest[pkg::kMd5Size];
  const double md5 = best([&] { pkg::ComputeBufferMD5(digest, data.data(), length); });
  std::printf("compress=%.6f md5=%.6f bytes=%u compressed=%zu\n", compress, md5, length,
              compressed);
  return 0;
}
