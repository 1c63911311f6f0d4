// Reading and checking the signature block of a file.
#include <cstring>
#include <memory>
#include <new>

#include "pkg/file_stream.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "pkg/verdicts.h"

namespace pkg {
namespace {

// Reads the signed region of a text file whole; text files are small.
Result ReadRegion(ByteStream& stream, std::uint32_t length,
                  std::unique_ptr<std::uint8_t[]>* region) {
  // At least one byte is allocated, so an empty region still yields a non-null pointer.
  region->reset(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]);
  if (!*region) return os::kErrorNotEnoughMemory;
  if (stream.Seek(0, kSeekBegin) != 0) return ERR_BAD_SIGNATURE;
  if (length && !stream.Read(region->get(), length, nullptr)) {
    // Only a FileStream is asked why the read failed; other streams, or a file with no error
    // recorded, report ERR_BAD_SIGNATURE.
    auto* file = dynamic_cast<FileStream*>(&stream);
    return file && file->LastError() ? file->LastError() : ERR_BAD_SIGNATURE;
  }
  return 0;
}

}  // namespace

Result DSA_StreamGetSig(ByteStream& stream, std::uint8_t* signature, int* kind,
                        std::uint32_t* signedLength) {
  // The finders write their outputs only on success, so a failed form leaves nothing behind for
  // the next one. The first form found decides the kind.
  if (DSA_FindSig_Bin(stream, signature, signedLength) == 0) {
    if (kind) *kind = SIGKIND_BIN;
    return 0;
  }
  if (DSA_FindSig_Text(stream, signature, signedLength) == 0) {
    if (kind) *kind = SIGKIND_TEXT;
    return 0;
  }
  if (DSA_FindMD5(stream, signature, signedLength) == 0) {
    if (kind) *kind = SIGKIND_MD5;
    return 0;
  }
  return ERR_BAD_SIGNATURE;
}

Result DSA_FileGetSig(std::string_view path, std::uint8_t* signature, int* kind,
                      std::uint32_t* signedLength) {
  FileStream stream;
  if (Result result = stream.Open(path)) return result;
  return DSA_StreamGetSig(stream, signature, kind, signedLength);
}

namespace {

// The checks of the mode and the expected value against a block's kind and
// stored value.
Result CheckBlock(int kind, const std::uint8_t* stored, const std::uint8_t* expected, int mode) {
  if (mode == SIGCHECK_DSA && kind != SIGKIND_TEXT && kind != SIGKIND_BIN)
    return ERR_BAD_SIGNATURE;
  if (mode == SIGCHECK_MD5 && kind != SIGKIND_MD5) return ERR_BAD_SIGNATURE;
  if (expected &&
      std::memcmp(stored, expected, mode == SIGCHECK_MD5 ? kMd5Size : kSignatureSize) != 0)
    return ERR_BAD_SIGNATURE;
  return 0;
}

// The verification; the block's kind and stored value go out for a verdict.
Result VerifyStream(ByteStream& stream, const std::uint8_t* expected, int mode, const char* prefix,
                    const DsaPublicKey* key, int* kindOut, std::uint8_t* storedOut) {
  if (mode == SIGCHECK_NONE) return 0;
  std::uint8_t* stored = storedOut;
  std::memset(stored, 0, kSignatureSize);
  int& kind = *kindOut;
  kind = -1;
  std::uint32_t signedLength = 0;
  if (Result result = DSA_StreamGetSig(stream, stored, &kind, &signedLength)) return result;
  if (Result result = CheckBlock(kind, stored, expected, mode)) return result;

  std::uint8_t digest[kMd5Size];
  if (kind == SIGKIND_BIN) {
    // An end of 0 would mean "to the end of the file" to the MD5 helper and
    // take the block itself in; a block at offset 0 signs the empty input.
    if (signedLength == 0)
      ComputeBufferMD5(digest, nullptr, 0);
    else if (Result result = ComputeStreamMD5(digest, stream, 0, signedLength))
      return result;
  } else {
    std::unique_ptr<std::uint8_t[]> region;
    if (Result result = ReadRegion(stream, signedLength, &region)) return result;
    if (kind == SIGKIND_MD5) {
      ComputeTextMD5(digest, region.get(), signedLength, prefix);
      return std::memcmp(digest, stored, kMd5Size) == 0 ? 0 : ERR_BAD_SIGNATURE;
    }
    ComputeTextMD5(digest, region.get(), signedLength, nullptr);
  }
  return key ? DSA_VerifyDigestWithKey(*key, digest, kMd5Size, stored, kSignatureSize)
             : DSA_VerifyDigest(digest, stored, kSignatureSize);
}

}  // namespace

Result DSA_StreamVerifyWithSigCompare(ByteStream& stream, const std::uint8_t* expected, int mode,
                                      const char* prefix, const DsaPublicKey* key) {
  int kind = -1;
  std::uint8_t stored[kSignatureSize];
  return VerifyStream(stream, expected, mode, prefix, key, &kind, stored);
}

Result DSA_FileVerifyWithSigCompare(std::string_view path, const std::uint8_t* expected,
                                    int mode, const char* prefix) {
  if (mode == SIGCHECK_NONE) return 0;
  FileStream stream;
  if (Result result = stream.Open(path)) return result;
  // A file whose block this run verified already, and that is still the
  // file it verified, gets the same verdict.
  SignatureVerdict verdict;
  verdict.withPrefix = prefix != nullptr;
  if (prefix) verdict.prefix = prefix;
  if (FindSignature(stream, &verdict))
    return CheckBlock(verdict.kind, verdict.stored, expected, mode);
  Result result =
      VerifyStream(stream, expected, mode, prefix, nullptr, &verdict.kind, verdict.stored);
  if (result == 0) RecordSignature(stream, verdict);
  return result;
}

Result DSA_FileVerify(std::string_view path, int mode, const char* prefix) {
  return DSA_FileVerifyWithSigCompare(path, nullptr, mode, prefix);
}

}  // namespace pkg
