// Appending the binary signature block; only setup (and the maker's tools) write.
#include "os/file.h"
#include "pkg/signature.h"

namespace pkg {
namespace {

struct CrtFileTraits {
  using Value = int;
  // -1 marks "no file", since 0 is a valid descriptor.
  static Value Invalid() { return -1; }
  static void Close(Value file) { os::crt::Close(file); }
};
using CrtFile = os::ScopedHandle<CrtFileTraits>;

Result WriteAll(int file, const void* data, unsigned count) {
  int error = 0;
  long wrote = os::crt::Write(file, data, count, &error);
  if (wrote < 0) return MapErrno(error);
  // A short count without an error is reported as a full disk.
  return static_cast<unsigned long>(wrote) == count ? 0 : os::kErrorDiskFull;
}

}  // namespace

Result DSA_FileSetSig_Bin(std::string_view path, const std::uint8_t* signature) {
  int error = 0;
  CrtFile file(os::crt::Open(path, os::crt::kWriteOnly | os::crt::kAppend | os::crt::kCreate,
                             &error));
  if (!file) return MapErrno(error);
  // The signature goes first: DSA_FindSig_Bin expects the marker in the last 8 bytes and the 40
  // signature bytes just before it. On a 100-byte file the block starts at offset 100, which is
  // then its signed length.
  if (Result result = WriteAll(file.Get(), signature, kSignatureSize)) return result;
  return WriteAll(file.Get(), kSigMarkBin, kMarkSize);
}

}  // namespace pkg
