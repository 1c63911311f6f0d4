// The tagged-record reader and the two description walks on arbitrary
// content: the product description (FORB, PART and its nested records) and a
// part description (PACK, PKG2 and their nested records).
#include <cstring>

#include "log/setup_log.h"
#include "product/product.h"
#include "product/record_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1u << 20) return 0;
  const auto length = static_cast<std::uint32_t>(size);
  // Every record the reader hands out lies inside the input.
  RecordReader reader(data, length);
  Record record;
  std::uint64_t covered = 0;
  while (reader.Next(&record)) {
    if (record.m_pbtData < data + 8 || record.m_pbtData + record.m_dwLength > data + size)
      __builtin_trap();
    covered += 8 + record.m_dwLength;
  }
  if (!reader.Failed() && covered != size) __builtin_trap();

  static Product product;
  product.LoadProductRecords(data, length);
  product.LoadPartRecords(data, length);
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    const PackageInfo* info = product.Info(p);
    if (info && (info->m_versions.empty() || info->m_dwPackage != p)) __builtin_trap();
  }
  product.DeletePackageInfos();
  // The log would grow without end across the run.
  TheLog().ClearEntries();
  return 0;
}
