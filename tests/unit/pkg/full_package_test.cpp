#include <zlib.h>

#include <cstring>

#include "os/file.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "pkg_fixture.h"

namespace {

using vtest::Bytes;

class FullPackageTest : public vtest::PkgTest {};

Bytes Package(const Bytes& content) {
  Bytes package;
  std::string error;
  EXPECT_TRUE(vpumake::MakeFullPackage(content, vtest::TestKey(), &package, &error)) << error;
  return package;
}

TEST_F(FullPackageTest, MakerPackagesLoadAndSaveByteForByte) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
    SCOPED_TRACE(size);
    const Bytes content = vtest::ProgramLike(size, 7);
    const Bytes package = Package(content);
    vtest::WriteBytes(Path("p.vpu"), package);
    EXPECT_EQ(pkg::DSA_FileVerify(Path("p.vpu"), pkg::SIGCHECK_DSA, nullptr), 0u);

    pkg::PackageContent loaded;
    int zlibStatus = -99;
    ASSERT_EQ(pkg::LoadFullPackage(Path("p.vpu"), &loaded, &zlibStatus), 0u);
    EXPECT_EQ(zlibStatus, Z_OK);
    EXPECT_EQ(Bytes(loaded.Data(), loaded.Data() + loaded.Length()), content);

    // Saved again, twice: exactly the maker's bytes without the block.
    ASSERT_EQ(pkg::SaveFullPackage(Path("again.vpu"), loaded.Data(), loaded.Length(), &zlibStatus), 0u);
    const Bytes again = vtest::ReadBytes(Path("again.vpu"));
    EXPECT_EQ(again, Bytes(package.begin(), package.end() - 48));
    ASSERT_EQ(pkg::SaveFullPackage(Path("again2.vpu"), loaded.Data(), loaded.Length(), nullptr), 0u);
    EXPECT_EQ(vtest::ReadBytes(Path("again2.vpu")), again);
    // Compressed first and written later: the same bytes.
    const pkg::CompressedContent compressed = pkg::CompressContent(loaded.Data(), loaded.Length());
    ASSERT_EQ(compressed.result, 0u);
    EXPECT_EQ(compressed.zlibStatus, Z_OK);
    ASSERT_EQ(pkg::SaveCompressedPackage(Path("again3.vpu"), compressed), 0u);
    EXPECT_EQ(vtest::ReadBytes(Path("again3.vpu")), again);
  }
  // A compression that failed writes nothing and answers its failure.
  pkg::CompressedContent failed;
  failed.result = pkg::ERR_BAD_PACKAGE;
  failed.zlibStatus = Z_MEM_ERROR;
  EXPECT_EQ(pkg::SaveCompressedPackage(Path("failed.vpu"), failed), pkg::ERR_BAD_PACKAGE);
  EXPECT_FALSE(os::PathExists(Path("failed.vpu")));
}

TEST_F(FullPackageTest, HeaderLayout) {
  const Bytes content = vtest::ToBytes("package content");
  const Bytes package = Package(content);
  ASSERT_GE(package.size(), 24u + 48u);
  EXPECT_EQ(std::memcmp(package.data(), "MRKsetupFPkgFile", 16), 0);
  // The bytes are promoted to int before shifting, so the result is signed; that is why the
  // comparisons below cast.
  auto le32 = [&](std::size_t at) {
    return package[at] | package[at + 1] << 8 | package[at + 2] << 16 | package[at + 3] << 24;
  };
  EXPECT_EQ(le32(16), static_cast<int>(content.size()));
  EXPECT_EQ(static_cast<std::size_t>(le32(20)), package.size() - 24 - 48);
  EXPECT_EQ(package[24], 0x78);
  EXPECT_EQ(package[25], 0xDA) << "a level 9 zlib header";
}

TEST_F(FullPackageTest, BrokenPackagesAreRejected) {
  const Bytes content = vtest::ProgramLike(20000, 8);
  const Bytes package = Package(content);
  pkg::PackageContent loaded;
  int zlibStatus = 0;

  EXPECT_EQ(pkg::LoadFullPackage(Path("missing.vpu"), &loaded, nullptr), 2u);

  // Keeps the header and half of the stream (72 is the header's 24 plus the block's 48), so the
  // declared compressed length runs past the end of the file.
  Bytes truncated(package.begin(), package.begin() + 24 + (package.size() - 72) / 2);
  vtest::WriteBytes(Path("short.vpu"), truncated);
  EXPECT_EQ(pkg::LoadFullPackage(Path("short.vpu"), &loaded, &zlibStatus), pkg::ERR_BAD_PACKAGE);

  Bytes diffMagic = package;
  // Only the ninth letter differs, F against D, and the rest of the file is a valid full package.
  std::memcpy(diffMagic.data(), "MRKsetupDPkgFile", 16);
  vtest::WriteBytes(Path("diff.vpu"), diffMagic);
  EXPECT_EQ(pkg::LoadFullPackage(Path("diff.vpu"), &loaded, nullptr), pkg::ERR_BAD_PACKAGE);

  Bytes corrupt = package;
  // Offset 100 is byte 76 of the stream, so the header stays intact and the damage is left for
  // zlib to find.
  corrupt[100] ^= 0xFF;
  vtest::WriteBytes(Path("corrupt.vpu"), corrupt);
  EXPECT_EQ(pkg::LoadFullPackage(Path("corrupt.vpu"), &loaded, &zlibStatus), pkg::ERR_BAD_PACKAGE);
  EXPECT_NE(zlibStatus, Z_OK);
  // A failed load must leave no partly inflated content behind.
  EXPECT_EQ(loaded.Length(), 0u);

  // A content length below the real one: zlib runs out of room.
  Bytes small = package;
  // Writes 10 as a little-endian number, where the content really has 20000 bytes.
  small[16] = 10;
  small[17] = small[18] = small[19] = 0;
  vtest::WriteBytes(Path("small.vpu"), small);
  EXPECT_EQ(pkg::LoadFullPackage(Path("small.vpu"), &loaded, &zlibStatus), pkg::ERR_BAD_PACKAGE);
  EXPECT_EQ(zlibStatus, Z_BUF_ERROR);

  // Twelve bytes do not even fill the magic.
  vtest::WriteBytes(Path("tiny.vpu"), vtest::ToBytes("MRKsetupFPkg"));
  EXPECT_EQ(pkg::LoadFullPackage(Path("tiny.vpu"), &loaded, nullptr), pkg::ERR_BAD_PACKAGE);
}

// Lengths the header declares are checked against the file before anything
// is allocated for them: a compressed length beyond the file, and a content
// length that no deflate stream of the compressed length reaches (1032
// bytes per byte at most), are broken packages, not a lack of memory.
TEST_F(FullPackageTest, DeclaredLengthsBeyondTheFileAreRefused) {
  const Bytes content(500, 'a');
  const Bytes package = Package(content);
  const std::uint32_t c = static_cast<std::uint32_t>(package.size() - 24 - 48);
  // The largest compressed length that still fits in the file: the stream plus the 48 bytes of the
  // block.
  const std::uint32_t room = static_cast<std::uint32_t>(package.size() - 24);
  struct Case {
    std::uint32_t length, compressed;
    pkg::Result result;
  };
  // The cases stand on both sides of each limit: room passes and room + 1 fails, while 1032 * c +
  // 1 is the first content length past the deflate ratio.
  const Case cases[] = {
      {500, 0xFFFFFFFFu, pkg::ERR_BAD_PACKAGE},
      {500, room + 1, pkg::ERR_BAD_PACKAGE},
      {500, room, 0},  // the block after the stream is never read
      {1032 * c + 1, c, pkg::ERR_BAD_PACKAGE},
      {0xFFFFFFFFu, c, pkg::ERR_BAD_PACKAGE},
      {500, c, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.length) + "/" + std::to_string(k.compressed));
    Bytes changed = package;
    for (int i = 0; i < 4; ++i) {
      // Byte i takes bits 8i to 8i + 7, so 500 (0x1F4) is stored as F4 01 00 00.
      changed[16 + i] = static_cast<std::uint8_t>(k.length >> (8 * i));
      changed[20 + i] = static_cast<std::uint8_t>(k.compressed >> (8 * i));
    }
    vtest::WriteBytes(Path("declared.vpu"), changed);
    pkg::PackageContent loaded;
    EXPECT_EQ(pkg::LoadFullPackage(Path("declared.vpu"), &loaded, nullptr), k.result);
  }
}

TEST_F(FullPackageTest, LoaderReadsNothingAfterTheStream) {
  const Bytes content = vtest::ProgramLike(5000, 9);
  Bytes package = Package(content);
  // A larger stated length is fine: the length is what inflates.
  Bytes larger = package;
  // The length 5000 is 0x1388; its low byte 0x88 (136) becomes 236 without a carry, so the header
  // now states 5100.
  larger[16] = static_cast<std::uint8_t>(larger[16] + 100);
  larger.resize(larger.size() - 48);  // no block: the loader does not look for it
  vtest::WriteBytes(Path("p.vpu"), larger);
  pkg::PackageContent loaded;
  ASSERT_EQ(pkg::LoadFullPackage(Path("p.vpu"), &loaded, nullptr), 0u);
  EXPECT_EQ(Bytes(loaded.Data(), loaded.Data() + loaded.Length()), content);
}

TEST_F(FullPackageTest, ExtractMemberUpToTheEndOnly) {
  pkg::PackageContent content;
  ASSERT_TRUE(content.Allocate(100));
  // Each byte holds its own offset, so an extracted file shows where it was cut from.
  for (int i = 0; i < 100; ++i) content.m_pbtData[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(pkg::ExtractMember(content, 90, 10, Path("last.bin")), 0u);
  EXPECT_EQ(vtest::ReadBytes(Path("last.bin")), (Bytes{90, 91, 92, 93, 94, 95, 96, 97, 98, 99}));
  // 90 + 11 is 101, one past the end, and the next check shows that the refusal comes without
  // leaving a file.
  EXPECT_EQ(pkg::ExtractMember(content, 90, 11, Path("over.bin")), pkg::ERR_BAD_PACKAGE);
  EXPECT_FALSE(os::PathExists(Path("over.bin")));
  // In 32 bits this offset and size add up to 0x10, which would look in range if the check simply
  // added them.
  EXPECT_EQ(pkg::ExtractMember(content, 0xFFFFFFF0u, 0x20, Path("wrap.bin")), pkg::ERR_BAD_PACKAGE);
  // An offset equal to the length is allowed when nothing is read, and it still creates the file.
  ASSERT_EQ(pkg::ExtractMember(content, 100, 0, Path("empty.bin")), 0u);
  EXPECT_TRUE(os::PathExists(Path("empty.bin")));
  EXPECT_NE(pkg::ExtractMember(content, 0, 1, Path("no folder\\x.bin")), 0u);
}

// The rebuilt packages must be byte-exact with the maker's, so the deflate
// output of this zlib is pinned: a zlib whose level 9 stream differs would
// rebuild packages whose signatures no longer verify.
TEST(ZlibPinTest, Level9OutputOfAFixedInputIsUnchanged) {
  Bytes input(4096);
  const char* text = "Vorda virus database record 0001: signature payload\n";
  const std::size_t textLength = std::strlen(text);
  // A linear congruential generator in unsigned 32-bit arithmetic, where overflow is defined, so
  // the input is the same on each platform.
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < input.size(); ++i) {
    x = x * 1103515245u + 12345u;
    // Each 256 bytes are half repeating text and half noise of values 0 to 15, so the stream
    // depends on both match finding and Huffman coding.
    input[i] = (i % 256 < 128) ? static_cast<std::uint8_t>(text[i % textLength])
                               : static_cast<std::uint8_t>((x >> 24) % 16);
  }
  Bytes out(compressBound(4096));
  // Holds the capacity going in and the compressed size coming out; compressBound makes the
  // capacity sufficient.
  uLongf length = static_cast<uLongf>(out.size());
  ASSERT_EQ(compress2(out.data(), &length, input.data(), 4096, 9), Z_OK);
  out.resize(length);
  EXPECT_EQ(length, 1364u) << "zlib " << zlibVersion();
  std::uint8_t digest[16];
  pkg::ComputeBufferMD5(digest, out.data(), out.size());
  EXPECT_EQ(vpumake::HexString(digest, 16), "351884A1A49CFA6C4D1F7EDF17F8499A")
      << "zlib " << zlibVersion() << " deflates differently at level 9";
  EXPECT_EQ(vpumake::HexString(out.data(), 16), "78DAC5575BAA5D470EAD92AAA452E935");
}

}  // namespace
