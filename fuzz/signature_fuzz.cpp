// The signature finders and the verification of a whole file in every mode.
#include <cstring>

#include "pkg/dsa.h"
#include "pkg/md5.h"
#include "pkg/memory_stream.h"
#include "pkg/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pkg::MemoryStream stream(static_cast<const void*>(data), size);
  std::uint8_t value[pkg::kSignatureSize];
  std::uint32_t signedLength = 0;
  int kind = -1;
  if (pkg::DSA_FindSig_Bin(stream, value, &signedLength) == 0 && signedLength + 48 > size) __builtin_trap();
  pkg::DSA_FindSig_Text(stream, value, &signedLength);
  pkg::DSA_FindMD5(stream, nullptr, nullptr);
  if (pkg::DSA_StreamGetSig(stream, value, &kind, &signedLength) == 0 &&
      (kind < 0 || kind > 2 || signedLength > size))
    __builtin_trap();
  for (int mode = pkg::SIGCHECK_NONE; mode <= pkg::SIGCHECK_MD5; ++mode)
    pkg::DSA_StreamVerifyWithSigCompare(stream, nullptr, mode, mode == 3 ? ";" : nullptr);
  // The digest verification on raw bytes: 16 digest bytes, then the signature.
  if (size >= 16 + pkg::kSignatureSize)
    pkg::DSA_VerifyDigest(data, data + 16, pkg::kSignatureSize);
  std::uint8_t digest[pkg::kMd5Size];
  pkg::ComputeTextMD5(digest, data, size, size ? reinterpret_cast<const char*>("") : nullptr);
  return 0;
}
