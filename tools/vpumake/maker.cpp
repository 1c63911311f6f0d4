/*
 * Builds, signs and takes apart packages, and turns database bytes into their expanded form and
 * back, all in memory. A package is finished first and signed afterwards, because its block covers
 * the bytes before it. A diff carries the signature of the new version's full package inside and a
 * block of its own at the end, so a receiver can check both the diff and what it rebuilds.
 * ExpandDatabase writes the records from which CollapseDatabase restores the final bytes.
 */
#include "maker.h"

#include <zlib.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "dsa_sign.h"
#include "pkg/buffer_transformations.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/memory_stream.h"
#include "pkg/signature.h"

namespace vpumake {
namespace {

// Lowest byte first on any machine: 0x00012345 becomes 45 23 01 00.
void AppendU32(Bytes* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The size is passed in because the hex buffers below have no room for a terminating null.
void AppendText(Bytes* out, const char* text, std::size_t size) {
  out->insert(out->end(), text, text + size);
}

}  // namespace

// The digest covers all of `data`, so the bytes must be complete before this call.
bool SignatureOf(const Bytes& data, const DsaKey& key, std::uint8_t* signature,
                 std::string* error) {
  std::uint8_t digest[pkg::kMd5Size];
  pkg::ComputeBufferMD5(digest, data.data(), data.size());
  if (!SignDigest(key, digest, sizeof digest, signature, error)) return false;
  // Never hand out a signature that the program itself would turn away.
  if (pkg::DSA_VerifyDigestWithKey(key.pub, digest, sizeof digest, signature,
                                   pkg::kSignatureSize) != 0) {
    *error = "the new signature does not verify";
    return false;
  }
  return true;
}

// The digest is taken before anything is appended, so a block does not cover itself, and a failure
// leaves the file unchanged. A binary block is the 40 raw signature bytes and one mark; the other
// two put hex digits between two marks and end with a line break.
bool AppendSignature(Bytes* file, BlockKind kind, const DsaKey* key, const char* prefix,
                     std::string* error) {
  std::uint8_t digest[pkg::kMd5Size];
  std::uint8_t signature[pkg::kSignatureSize];
  // Handled before the null test because this kind uses no key.
  if (kind == BlockKind::kMd5) {
    pkg::ComputeTextMD5(digest, file->data(), file->size(), prefix);
    char hex[2 * pkg::kMd5Size];
    pkg::HexEncode(hex, sizeof hex, digest);
    AppendText(file, pkg::kSigMarkMd5, pkg::kMarkSize);
    AppendText(file, hex, sizeof hex);
    AppendText(file, pkg::kSigMarkMd5, pkg::kMarkSize);
    AppendText(file, "\r\n", 2);
    return true;
  }
  if (!key) {
    *error = "a DSA block needs a private key";
    return false;
  }
  if (kind == BlockKind::kBin) {
    if (!SignatureOf(*file, *key, signature, error)) return false;
    file->insert(file->end(), signature, signature + sizeof signature);
    AppendText(file, pkg::kSigMarkBin, pkg::kMarkSize);
    return true;
  }
  // SignatureOf would hash the raw bytes; a text block signs the text digest, so SignDigest is
  // called directly.
  pkg::ComputeTextMD5(digest, file->data(), file->size(), nullptr);
  if (!SignDigest(*key, digest, sizeof digest, signature, error)) return false;
  char hex[2 * pkg::kSignatureSize];
  pkg::HexEncode(hex, sizeof hex, signature);
  AppendText(file, pkg::kSigMarkText, pkg::kMarkSize);
  AppendText(file, hex, sizeof hex);
  AppendText(file, pkg::kSigMarkText, pkg::kMarkSize);
  AppendText(file, "\r\n", 2);
  return true;
}

pkg::Result VerifyBytes(const Bytes& file, int mode, const char* prefix,
                        const pkg::DsaPublicKey* key) {
  pkg::MemoryStream stream(static_cast<const void*>(file.data()), file.size());
  return pkg::DSA_StreamVerifyWithSigCompare(stream, nullptr, mode, prefix, key);
}

// Makes the package without a signature. The buffer starts at the upper bound for this length and
// is cut to the stream's position after saving, so no zero padding gets signed.
bool BuildFullPackage(const Bytes& content, Bytes* package, std::string* error) {
  if (content.size() > 0xFFFFFFF0u) {
    *error = "content too large for a package";
    return false;
  }
  const std::uint32_t length = static_cast<std::uint32_t>(content.size());
  package->assign(pkg::FullPackageBound(length), 0);
  pkg::MemoryStream stream(static_cast<void*>(package->data()), package->size());
  int zlibStatus = 0;
  if (pkg::Result result = pkg::SaveFullPackage(stream, content.data(), length, &zlibStatus)) {
    *error = "SaveFullPackage failed: " + std::string(pkg::ResultName(result)) + ", zlib " +
             std::to_string(zlibStatus);
    return false;
  }
  package->resize(static_cast<std::size_t>(stream.Position()));
  return true;
}

bool MakeFullPackage(const Bytes& content, const DsaKey& key, Bytes* package, std::string* error) {
  return BuildFullPackage(content, package, error) &&
         AppendSignature(package, BlockKind::kBin, &key, nullptr, error);
}

// `content` is replaced only on success.
pkg::Result ReadFullPackage(const Bytes& package, Bytes* content) {
  pkg::MemoryStream stream(static_cast<const void*>(package.data()), package.size());
  pkg::PackageContent loaded;
  pkg::Result result = pkg::LoadFullPackage(stream, &loaded, nullptr);
  if (result == 0) content->assign(loaded.Data(), loaded.Data() + loaded.Length());
  return result;
}

bool MakeDiffPackage(const Bytes& oldContent, const Bytes& newContent, const DsaKey& key,
                     Bytes* diff, std::uint8_t* newPackageSignature, DeltaStats* stats,
                     std::string* error) {
  if (oldContent.size() > 0x7FFFFFF0u || newContent.size() > 0xFFFFFFF0u) {
    *error = "content too large for a diff";
    return false;
  }
  // The full package of the new version and its signature, which the rebuilt
  // package must carry. Deflating it takes about as long as the encoder's
  // index, so it is made beside the encoder.
  Bytes newPackage;
  // The packaging thread writes this, newPackage, packageError and packaged by reference, so none
  // of them may be read before the join. Its own error string keeps it off the caller's.
  std::uint8_t signature[pkg::kSignatureSize];
  std::string packageError;
  bool packaged = false;
  auto package = [&] {
    packaged = BuildFullPackage(newContent, &newPackage, &packageError) &&
               SignatureOf(newPackage, key, signature, &packageError);
  };
  std::thread packager;
  // When no thread can be started, the same work is done here first, and `packager` stays
  // unjoinable, which the test before join() allows for.
  try {
    packager = std::thread(package);
  } catch (const std::system_error&) {
    package();
  }
  Bytes compressed;
  Bytes commands = EncodeDelta(oldContent, newContent, stats, &compressed);
  if (packager.joinable()) packager.join();
  if (!packaged) {
    *error = packageError;
    return false;
  }
  if (newPackageSignature) std::memcpy(newPackageSignature, signature, sizeof signature);
  // Only the compressed stream goes into the diff; `commands` supplies its size and, when empty,
  // the sign of failure.
  if (commands.empty()) {
    *error = "compressing the command stream failed";
    return false;
  }
  // The header comes to 72 bytes: magic 16, two lengths 8, signature 40, two stream sizes 8. Dump
  // and Patch read it by offset and depend on this order.
  diff->assign(pkg::kDiffPackageMagic, pkg::kDiffPackageMagic + pkg::kMagicSize);
  AppendU32(diff, static_cast<std::uint32_t>(oldContent.size()));
  AppendU32(diff, static_cast<std::uint32_t>(newContent.size()));
  diff->insert(diff->end(), signature, signature + sizeof signature);
  AppendU32(diff, static_cast<std::uint32_t>(commands.size()));
  AppendU32(diff, static_cast<std::uint32_t>(compressed.size()));
  diff->insert(diff->end(), compressed.begin(), compressed.end());
  return AppendSignature(diff, BlockKind::kBin, &key, nullptr, error);
}

pkg::Result ApplyDiffPackage(const Bytes& oldContent, const Bytes& diff, Bytes* newContent,
                             std::string* error) {
  pkg::MemoryStream stream(static_cast<const void*>(diff.data()), diff.size());
  pkg::DiffPackage loaded;
  int zlibStatus = 0;
  if (pkg::Result result = pkg::LoadDiffPackage(stream, &loaded, &zlibStatus)) {
    *error = "LoadDiffPackage failed (zlib " + std::to_string(zlibStatus) + ")";
    return result;
  }
  // Another content of the same length passes this test; Patch finds the wrong result by its
  // signature. Equality also means that the cast of the size below loses nothing.
  if (loaded.m_dwOldLen != oldContent.size()) {
    *error = "the diff applies to a content of " + std::to_string(loaded.m_dwOldLen) +
             " bytes, not " + std::to_string(oldContent.size());
    return pkg::ERR_BAD_PACKAGE;
  }
  newContent->assign(loaded.m_dwNewLen, 0);
  if (!pkg::PerformDiff(oldContent.data(), static_cast<std::uint32_t>(oldContent.size()),
                        newContent->data(), loaded.m_dwNewLen, loaded.m_pbtData.get(),
                        loaded.m_dwDataLen, nullptr, nullptr)) {
    *error = "PerformDiff failed: the command stream is broken";
    return pkg::ERR_BAD_PACKAGE;
  }
  return 0;
}

// Takes the zlib streams apart and notes how to put them back. With one stream of 30 bytes at 40
// in 100 bytes, inflating to 200, the regions are plain 0-39, stream 40-69 and plain 70-99; they
// start at 0, 40 and 240 in `raw`, which holds 270 bytes.
Bytes ExpandDatabase(const Bytes& finalBytes, std::size_t* streamsFound) {
  // Regions of the final bytes: zlib streams that recompress exactly, and the
  // plain bytes between them.
  struct Region {
    std::size_t offset, size;
    Bytes inflated;  // empty for a plain region
    bool stream;
  };
  std::vector<Region> regions;
  std::size_t plainStart = 0, found = 0;
  for (std::size_t at = 0; at + 2 <= finalBytes.size();) {
    // A zlib header of level 9 (0x78 0xDA), then a stream that inflates.
    if (finalBytes[at] != 0x78 || finalBytes[at + 1] != 0xDA) {
      ++at;
      continue;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) break;
    z.next_in = const_cast<Bytef*>(finalBytes.data() + at);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(finalBytes.size() - at, 0x7FFFFFFF));
    Bytes inflated;
    std::uint8_t buffer[65536];
    int status;
    // Ends at the stream's end, on bad data, or when the input runs out and inflate can make no
    // progress.
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      status = inflate(&z, Z_NO_FLUSH);
      inflated.insert(inflated.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (status == Z_OK);
    std::size_t consumed = z.total_in;
    inflateEnd(&z);
    Bytes again;
    // Collapsing compresses the inflated bytes again, so a stream counts only if that gives back
    // the very same bytes. Otherwise the scan moves on by one byte and the header stays in a plain
    // region.
    if (status == Z_STREAM_END && Compress9(inflated.data(), inflated.size(), &again) &&
        again.size() == consumed && std::memcmp(again.data(), finalBytes.data() + at, consumed) == 0) {
      if (at > plainStart) regions.push_back({plainStart, at - plainStart, {}, false});
      regions.push_back({at, consumed, std::move(inflated), true});
      ++found;
      at += consumed;
      plainStart = at;
    } else {
      ++at;
    }
  }
  if (finalBytes.size() > plainStart)
    regions.push_back({plainStart, finalBytes.size() - plainStart, {}, false});

  Bytes raw, records;
  for (const Region& region : regions) {
    // Where this region's bytes begin in `raw`, so it must be read before they are appended.
    const std::uint32_t source = static_cast<std::uint32_t>(raw.size());
    if (region.stream) {
      raw.insert(raw.end(), region.inflated.begin(), region.inflated.end());
      records.push_back(pkg::kRecordCompress);
      records.push_back(pkg::kCompressPayload);
      AppendU32(&records, source);
      AppendU32(&records, static_cast<std::uint32_t>(region.inflated.size()));
      AppendU32(&records, static_cast<std::uint32_t>(region.offset));
      AppendU32(&records, static_cast<std::uint32_t>(region.size));
    } else {
      raw.insert(raw.end(), finalBytes.begin() + region.offset,
                 finalBytes.begin() + region.offset + region.size);
      records.push_back(pkg::kRecordMask);
      records.push_back(pkg::kMaskPayload);
      AppendU32(&records, source);
      AppendU32(&records, static_cast<std::uint32_t>(region.size));
      AppendU32(&records, static_cast<std::uint32_t>(region.offset));
      records.push_back(0);  // no mask
    }
  }
  Bytes expanded;
  // The layout is raw size, raw bytes, final size, records, end record, checksum.
  AppendU32(&expanded, static_cast<std::uint32_t>(raw.size()));
  expanded.insert(expanded.end(), raw.begin(), raw.end());
  AppendU32(&expanded, static_cast<std::uint32_t>(finalBytes.size()));
  expanded.insert(expanded.end(), records.begin(), records.end());
  expanded.push_back(pkg::kRecordEnd);
  expanded.push_back(0);
  // The checksum is that of the final bytes, not of the expanded ones.
  AppendU32(&expanded, static_cast<std::uint32_t>(crc32(0, finalBytes.data(),
                                                        static_cast<uInt>(finalBytes.size()))));
  if (streamsFound) *streamsFound = found;
  return expanded;
}

// The reverse of ExpandDatabase; `finalBytes` is left alone on failure.
pkg::Result CollapseDatabase(const Bytes& expanded, Bytes* finalBytes) {
  pkg::PackageContent output;
  pkg::Result result = pkg::PerformBufferTransformations(
      expanded.data(), static_cast<std::uint32_t>(expanded.size()), &output, nullptr);
  if (result == 0) finalBytes->assign(output.Data(), output.Data() + output.Length());
  return result;
}

}  // namespace vpumake
