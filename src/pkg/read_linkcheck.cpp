// Calls every function of the reading half, so that the build fails if that
// half ever comes to need a function of the writing half.
#include <cstdio>

#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/signature.h"

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  std::uint8_t digest[pkg::kMd5Size], signature[pkg::kSignatureSize] = {};
  int kind = 0;
  std::uint32_t signedLength = 0;
  pkg::Result result = pkg::DSA_FileGetSig(argv[1], signature, &kind, &signedLength);
  result |= pkg::DSA_FileVerify(argv[1], pkg::SIGCHECK_ANY, nullptr);
  result |= pkg::DSA_FileVerifyWithSigCompare(argv[1], signature, pkg::SIGCHECK_DSA, nullptr);
  result |= pkg::ComputeFileMD5(digest, argv[1], 0, 0);
  pkg::ComputeBufferMD5(digest, argv[1], 1);
  pkg::ComputeTextMD5(digest, argv[1], 1, ";");
  pkg::HexDecode(digest, 1, "00");
  result |= pkg::DSA_VerifyDigest(digest, signature, sizeof signature);
  pkg::PackageContent content;
  result |= pkg::LoadFullPackage(argv[1], &content, nullptr);
  std::printf("%s\n", pkg::ResultName(result));
  return 0;
}
