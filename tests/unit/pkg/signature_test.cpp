/*
 * Builds small signed files in a test folder and checks what the pkg signature calls report for
 * them: the result code, the kind of block, the length of the signed region and the stored value.
 * Blocks come from vpumake or from BinBlock, which lays out a binary block by hand where a test
 * needs it somewhere other than the end. Most tests first show that an intact file passes, then
 * change one thing and expect kBad, so the failure can be tied to that change. The last two tests
 * cover the hex and file MD5 helpers by themselves.
 */
#include <cstring>

#include "dsa_sign.h"
#include "os/file.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "pkg_fixture.h"

namespace {

using vtest::Bytes;
using vpumake::BlockKind;

constexpr pkg::Result kBad = pkg::ERR_BAD_SIGNATURE;

// Takes the data by value, so the caller keeps the unsigned content and can compare lengths with
// it. The checks are EXPECT rather than ASSERT because an ASSERT cannot be used in a function that
// returns a value.
Bytes Signed(Bytes data, BlockKind kind, const char* prefix = nullptr) {
  std::string error;
  EXPECT_TRUE(vpumake::AppendSignature(&data, kind, &vtest::TestKey(), prefix, &error)) << error;
  return data;
}

// Returns the 48-byte binary block for signedPart: 40 signature bytes, then the 8-byte mark. Only
// the block is returned, so a caller can put it in front of other bytes or pair it with content it
// was not made for.
Bytes BinBlock(const Bytes& signedPart) {
  std::uint8_t signature[pkg::kSignatureSize];
  std::string error;
  EXPECT_TRUE(vpumake::SignatureOf(signedPart, vtest::TestKey(), signature, &error)) << error;
  std::uint8_t block[48];
  std::memcpy(block, signature, 40);
  std::memcpy(block + 40, pkg::kSigMarkBin, 8);
  return Bytes(block, block + 48);
}

// Low byte first, as the executable headers need. The vector is not grown: at + 1 must already lie
// inside it, and at + 3 for PutU32.
void PutU16(Bytes* data, std::size_t at, std::uint16_t value) {
  (*data)[at] = static_cast<std::uint8_t>(value);
  (*data)[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void PutU32(Bytes* data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*data)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A minimal Windows executable: headers whose certificate directory points
// past the block at `certificateOffset`, then some body.
Bytes Executable(std::size_t bodySize, std::uint32_t certificateOffset, bool mzSwapped = false) {
  // The header fields written below reach up to offset 0x80 + 160 = 288, so bodySize has to be at
  // least that.
  Bytes image = vtest::ProgramLike(bodySize, 11);
  image[0] = mzSwapped ? 'Z' : 'M';
  image[1] = mzSwapped ? 'M' : 'Z';
  const std::uint32_t header = 0x80;
  // The field at 0x3C holds the file offset of the PE header, which is how a reader gets from the
  // MZ stub to it.
  PutU32(&image, 0x3C, header);
  std::memcpy(image.data() + header, "PE\0\0", 4);
  PutU16(&image, header + 20, 0xE0);  // size of the optional header
  PutU32(&image, header + 116, 16);   // number of data directories
  // The optional header starts at header + 24 and its directories 96 bytes later, at header + 120.
  // Entry 4, the certificate table, is therefore at 120 + 4 * 8 = 152, with its size in the next
  // four bytes. Unlike the other directories it holds a file offset, not a memory address.
  PutU32(&image, header + 152, certificateOffset);
  PutU32(&image, header + 156, 64);
  return image;
}

class SignatureTest : public vtest::PkgTest {
 protected:
  // Writes the data and returns the full path, so a call can stand directly as the path argument
  // of the function under test. Reusing a name replaces the earlier file.
  std::string Write(const std::string& name, const Bytes& data) {
    vtest::WriteBytes(Path(name), data);
    return Path(name);
  }
};

TEST_F(SignatureTest, EachKindVerifiesInItsModesAndNotInTheOthers) {
  const Bytes content = vtest::ProgramLike(5000, 1);
  const std::string bin = Write("a.bin", Signed(content, BlockKind::kBin));
  const std::string text = Write("a.txt", Signed(content, BlockKind::kText));
  const std::string md5 = Write("a.md5", Signed(content, BlockKind::kMd5));
  // A DSA check accepts the binary and the text block, an MD5 check only the MD5 block, and ANY
  // accepts the three kinds. A sound block of the wrong kind gives the same code as a broken one.
  struct Case {
    std::string path;
    int mode;
    pkg::Result expected;
  } cases[] = {
      {bin, pkg::SIGCHECK_ANY, 0},  {bin, pkg::SIGCHECK_DSA, 0},  {bin, pkg::SIGCHECK_MD5, kBad},
      {text, pkg::SIGCHECK_ANY, 0}, {text, pkg::SIGCHECK_DSA, 0}, {text, pkg::SIGCHECK_MD5, kBad},
      {md5, pkg::SIGCHECK_ANY, 0},  {md5, pkg::SIGCHECK_DSA, kBad}, {md5, pkg::SIGCHECK_MD5, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pkg::DSA_FileVerify(c.path, c.mode, nullptr), c.expected) << c.path << " mode " << c.mode;

  int kind = -1;
  std::uint32_t signedLength = 0;
  std::uint8_t value[pkg::kSignatureSize];
  // The signed length is that of the content alone, without the block. The calls below pass null
  // for outputs they do not need, since each output is optional.
  ASSERT_EQ(pkg::DSA_FileGetSig(text, value, &kind, &signedLength), 0u);
  EXPECT_EQ(kind, pkg::SIGKIND_TEXT);
  EXPECT_EQ(signedLength, content.size());
  ASSERT_EQ(pkg::DSA_FileGetSig(md5, value, &kind, nullptr), 0u);
  EXPECT_EQ(kind, pkg::SIGKIND_MD5);
  ASSERT_EQ(pkg::DSA_FileGetSig(bin, nullptr, &kind, &signedLength), 0u);
  EXPECT_EQ(kind, pkg::SIGKIND_BIN);
  EXPECT_EQ(signedLength, content.size());
}

TEST_F(SignatureTest, ModeZeroNeverOpensTheFile) {
  // Success for a file that does not exist is the proof that nothing was opened. With any checking
  // mode the same path gives 2, the system code for a file not found.
  EXPECT_EQ(pkg::DSA_FileVerify(Path("missing"), pkg::SIGCHECK_NONE, nullptr), 0u);
  EXPECT_EQ(pkg::DSA_FileVerify(Path("missing"), pkg::SIGCHECK_ANY, nullptr), 2u);
  EXPECT_EQ(pkg::DSA_FileGetSig(Path("missing"), nullptr, nullptr, nullptr), 2u);
}

TEST_F(SignatureTest, AFileHoldingOnlyABinaryBlock) {
  // 48 bytes: the signed region is empty, so the signature must be that of
  // the MD5 of the empty input.
  const std::string good = Write("only.bin", BinBlock({}));
  // Starts at 99 so that the 0 expected below must have been stored by the call.
  std::uint32_t signedLength = 99;
  ASSERT_EQ(pkg::DSA_FileGetSig(good, nullptr, nullptr, &signedLength), 0u);
  EXPECT_EQ(signedLength, 0u);
  EXPECT_EQ(pkg::DSA_FileVerify(good, pkg::SIGCHECK_DSA, nullptr), 0u);
  // The block is well formed, but it signs the one byte 'x' while the signed region of this file
  // is empty, so only the signature check can refuse it.
  const std::string other = Write("other.bin", BinBlock({'x'}));
  EXPECT_EQ(pkg::DSA_FileVerify(other, pkg::SIGCHECK_DSA, nullptr), kBad);
  // One byte short of a block.
  Bytes short47 = BinBlock({});
  // Dropping the first byte keeps the mark intact at the end, with 39 signature bytes in front of
  // it instead of 40.
  short47.erase(short47.begin());
  EXPECT_EQ(pkg::DSA_FileVerify(Write("short.bin", short47), pkg::SIGCHECK_ANY, nullptr), kBad);
}

TEST_F(SignatureTest, AnyChangedByteOfTheSignedRegionIsRejected) {
  for (BlockKind kind : {BlockKind::kBin, BlockKind::kText, BlockKind::kMd5}) {
    Bytes file = Signed(vtest::ProgramLike(3000, 2), kind);
    // The new byte must be printable and differ from the old one. The text digest ignores control
    // and high bytes, so a change to one of those would go unnoticed in the text and MD5 kinds.
    file[1234] = static_cast<std::uint8_t>(file[1234] == 'a' ? 'b' : 'a');
    EXPECT_EQ(pkg::DSA_FileVerify(Write("changed", file), pkg::SIGCHECK_ANY, nullptr), kBad)
        << static_cast<int>(kind);
  }
  // And a changed signature byte.
  Bytes file = Signed(vtest::ProgramLike(3000, 2), BlockKind::kBin);
  // The block takes the last 48 bytes, so this is byte 48 - 30 = 18 of the signature. The content
  // and the mark stay as they were.
  file[file.size() - 30] ^= 1;
  EXPECT_EQ(pkg::DSA_FileVerify(Write("changed", file), pkg::SIGCHECK_ANY, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileVerify(Write("none", vtest::ProgramLike(3000, 2)), pkg::SIGCHECK_ANY,
                                nullptr),
            kBad);
}

TEST_F(SignatureTest, SignedExecutableWithCertificateTableAfterTheBlock) {
  // The block sits before the certificate table, with 0..7 zero bytes of
  // alignment between them; 8 are too many.
  const std::size_t body = 4000;
  for (std::uint32_t padding = 0; padding <= 8; ++padding) {
    // With padding 3 the block covers 4000 to 4047, the zeros 4048 to 4050, and the table starts
    // at 4051. That round also uses the swapped ZM mark, which has to be accepted as well.
    const std::uint32_t table = static_cast<std::uint32_t>(body + 48 + padding);
    Bytes image = Executable(body, table, padding == 3);
    // Must come before the copy and before BinBlock, so that the file and the signature both
    // include this byte.
    image.back() = 0x55;  // the stripping stops at a non-zero byte
    Bytes file = image;
    // The signature covers the headers too, including the table offset, so the offset has to be
    // final before signing.
    Bytes block = BinBlock(image);
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), padding, 0);
    Bytes certificate = vtest::RandomBytes(64, padding);
    file.insert(file.end(), certificate.begin(), certificate.end());
    const std::string path = Write("signed.exe", file);
    std::uint32_t signedLength = 0;
    pkg::Result found = pkg::DSA_FileGetSig(path, nullptr, nullptr, &signedLength);
    if (padding <= 7) {
      ASSERT_EQ(found, 0u) << padding;
      // The signed region ends where the block starts. Neither the padding nor the certificate
      // bytes belong to it.
      EXPECT_EQ(signedLength, body);
      EXPECT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr), 0u) << padding;
    } else {
      EXPECT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr), kBad);
    }
  }
}

TEST_F(SignatureTest, ExecutableHeadersThatDoNotLeadToABlock) {
  const std::size_t body = 4000;
  const std::uint32_t table = body + 48;
  // The change is made before signing, so the signature is right for the altered image too. What
  // fails below is the way to the block through the headers, not the signature.
  auto build = [&](auto change) {
    Bytes image = Executable(body, table);
    change(image);
    Bytes file = image, block = BinBlock(image), certificate = vtest::RandomBytes(64, 1);
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), certificate.begin(), certificate.end());
    return file;
  };
  // With no change the same builder gives a file that verifies, which makes the failures below
  // meaningful.
  EXPECT_EQ(pkg::DSA_FileVerify(Write("ok.exe", build([](Bytes&) {})), pkg::SIGCHECK_DSA, nullptr), 0u);
  auto badMz = [](Bytes& image) { image[0] = 'X'; };
  auto badPe = [](Bytes& image) { image[0x80 + 2] = 1; };
  // 0x5F is 95, one byte less than the 96 bytes that precede the directories in a 32-bit optional
  // header.
  auto shortOptional = [](Bytes& image) { PutU16(&image, 0x80 + 20, 0x5F); };
  // The certificate table is directory 4, so a count of 3 does not include it.
  auto fewDirectories = [](Bytes& image) { PutU32(&image, 0x80 + 116, 3); };
  auto noTable = [](Bytes& image) { PutU32(&image, 0x80 + 152, 0); };
  // A 48-byte block cannot fit in front of a table that starts at offset 47.
  auto tableTooEarly = [](Bytes& image) { PutU32(&image, 0x80 + 152, 47); };
  EXPECT_EQ(pkg::DSA_FileVerify(Write("1.exe", build(badMz)), pkg::SIGCHECK_DSA, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileVerify(Write("2.exe", build(badPe)), pkg::SIGCHECK_DSA, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileVerify(Write("3.exe", build(shortOptional)), pkg::SIGCHECK_DSA, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileVerify(Write("4.exe", build(fewDirectories)), pkg::SIGCHECK_DSA, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileVerify(Write("5.exe", build(noTable)), pkg::SIGCHECK_DSA, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileVerify(Write("6.exe", build(tableTooEarly)), pkg::SIGCHECK_DSA, nullptr), kBad);
}

TEST_F(SignatureTest, TextBlocksMayBeFollowedByLessThanOneHundredBytes) {
  for (BlockKind kind : {BlockKind::kText, BlockKind::kMd5}) {
    Bytes file = Signed(vtest::ToBytes("server list\r\nline two\r\n"), kind);  // ends with CR LF
    struct Case {
      std::size_t extra;
      pkg::Result expected;
    } cases[] = {{0, 0}, {97, 0}, {98, kBad}};  // 2 + 97 = 99 bytes after the block; 100 fail
    for (const Case& c : cases) {
      Bytes padded = file;
      // Spaces count in the text digest, so the passing cases also show that bytes after the block
      // are not digested.
      padded.insert(padded.end(), c.extra, ' ');
      EXPECT_EQ(pkg::DSA_FileVerify(Write("t.txt", padded), pkg::SIGCHECK_ANY, nullptr), c.expected)
          << static_cast<int>(kind) << " + " << c.extra;
    }
    Bytes bare = file;
    bare.resize(bare.size() - 2);  // no line end at all
    EXPECT_EQ(pkg::DSA_FileVerify(Write("t.txt", bare), pkg::SIGCHECK_ANY, nullptr), 0u);
  }
}

TEST_F(SignatureTest, TheHighestEndMarkerDecides) {
  // A second end marker in the trailing bytes is found first; without a
  // block in front of it the search ends there.
  Bytes file = Signed(vtest::ToBytes("text\r\n"), BlockKind::kText);
  const std::string tail = "MRKSignA";
  // The first block is still complete and correct. It is refused only because the search runs from
  // the end of the file and does not go on past the later marker.
  Bytes spoiled = file;
  spoiled.insert(spoiled.end(), tail.begin(), tail.end());
  EXPECT_EQ(pkg::DSA_FileVerify(Write("t.txt", spoiled), pkg::SIGCHECK_ANY, nullptr), kBad);
  // A marker too close to the start for a whole block.
  Bytes tiny = vtest::ToBytes("abMRKSignA");
  // The marker starts at offset 2, so only two bytes are in front of it. The next file has seven
  // bytes, fewer than the marker itself, and must also give a signature error.
  EXPECT_EQ(pkg::DSA_FileGetSig(Write("tiny.txt", tiny), nullptr, nullptr, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileGetSig(Write("seven.txt", vtest::ToBytes("MRKSign")), nullptr, nullptr,
                                nullptr),
            kBad);
}

TEST_F(SignatureTest, HexDigitsOfTheTextBlockAreReadInEitherCase) {
  Bytes file = Signed(vtest::ToBytes("data\r\n"), BlockKind::kText);
  // Counting back from the end there are 2 bytes of line end, the 8-byte marker and 80 hex digits
  // for 40 bytes. The loop stops before the marker, so only digits are changed.
  for (std::size_t i = file.size() - 2 - 88; i < file.size() - 2 - 8; ++i)
    file[i] = static_cast<std::uint8_t>(std::tolower(file[i]));
  EXPECT_EQ(pkg::DSA_FileVerify(Write("lower.txt", file), pkg::SIGCHECK_DSA, nullptr), 0u);
}

TEST_F(SignatureTest, ExpectedSignatureMustMatchTheStoredOne) {
  const Bytes file = Signed(vtest::ProgramLike(2000, 5), BlockKind::kBin);
  const std::string path = Write("a.bin", file);
  std::uint8_t stored[pkg::kSignatureSize];
  ASSERT_EQ(pkg::DSA_FileGetSig(path, stored, nullptr, nullptr), 0u);
  // This call makes two demands: the file must verify, and its stored value must equal the one
  // given. The file is never changed here, so each failure below comes from the comparison.
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(path, stored, pkg::SIGCHECK_DSA, nullptr), 0u);
  std::uint8_t other[pkg::kSignatureSize];
  std::memcpy(other, stored, sizeof other);
  other[39] ^= 0x80;  // the last byte counts in DSA mode
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(path, other, pkg::SIGCHECK_DSA, nullptr), kBad);

  const std::string md5 = Write("a.md5", Signed(vtest::ToBytes("list\r\n"), BlockKind::kMd5));
  std::uint8_t digest[pkg::kSignatureSize] = {};
  ASSERT_EQ(pkg::DSA_FileGetSig(md5, digest, nullptr, nullptr), 0u);
  // An MD5 value fills only the first 16 bytes of the 40-byte buffer, so index 15 is the last one
  // that matters.
  for (int i = 16; i < 40; ++i) digest[i] = 0xEE;  // beyond 16 bytes nothing is compared
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(md5, digest, pkg::SIGCHECK_MD5, nullptr), 0u);
  digest[15] ^= 1;
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(md5, digest, pkg::SIGCHECK_MD5, nullptr), kBad);
}

TEST_F(SignatureTest, SetSigAppendsABlockThatVerifies) {
  const Bytes content = vtest::ProgramLike(10000, 3);
  const std::string path = Write("rebuilt.vpu", content);
  std::uint8_t signature[pkg::kSignatureSize];
  std::string error;
  // The signature has to be made from the content before the block is appended, since the block is
  // not part of what it signs.
  ASSERT_TRUE(vpumake::SignatureOf(content, vtest::TestKey(), signature, &error)) << error;
  ASSERT_EQ(pkg::DSA_FileSetSig_Bin(path, signature), 0u);
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(path, signature, pkg::SIGCHECK_DSA, nullptr), 0u);
  EXPECT_EQ(vtest::ReadBytes(path).size(), content.size() + 48);
  EXPECT_NE(pkg::DSA_FileSetSig_Bin(Path("no folder\\x.vpu"), signature), 0u);
}

TEST(HexTest, EncodeUpperDecodeEither) {
  const std::uint8_t data[] = {0x00, 0x9A, 0xFF, 0x10};
  char text[9] = {};
  pkg::HexEncode(text, 8, data);
  EXPECT_STREQ(text, "009AFF10");
  char odd[8] = {};
  // An odd text length is rounded down: 5 / 2 = 2 bytes, giving four digits. The zeroed buffer
  // supplies the end of the string.
  pkg::HexEncode(odd, 5, data);  // text length / 2 bytes
  EXPECT_STREQ(odd, "009A");
  std::uint8_t out[4];
  // The count is in output bytes, so 4 reads eight digits.
  pkg::HexDecode(out, 4, "009aFf10");
  EXPECT_EQ(Bytes(out, out + 4), Bytes(data, data + 4));
  // Each pair is a number that ends at its first invalid character.
  pkg::HexDecode(out, 3, "4GG4zz");
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{4, 0, 0}));
}

TEST_F(SignatureTest, FileMd5Ranges) {
  const Bytes content = vtest::RandomBytes(5000, 4);  // more than two 2048-byte pieces
  const std::string path = Write("data.bin", content);
  auto md5Of = [](const std::uint8_t* data, std::size_t size) {
    std::uint8_t digest[16];
    pkg::ComputeBufferMD5(digest, data, size);
    return Bytes(digest, digest + 16);
  };
  std::uint8_t digest[16];
  ASSERT_EQ(pkg::ComputeFileMD5(digest, path, 0, 0), 0u);
  EXPECT_EQ(Bytes(digest, digest + 16), md5Of(content.data(), content.size()));
  // An end of zero or less counts back from the end of the file, so this range is 100 to 4952, or
  // 4852 bytes. A positive end is an absolute offset that is not itself included: 10 to 4100 below
  // is 4090 bytes.
  ASSERT_EQ(pkg::ComputeFileMD5(digest, path, 100, -48), 0u);
  EXPECT_EQ(Bytes(digest, digest + 16), md5Of(content.data() + 100, content.size() - 148));
  ASSERT_EQ(pkg::ComputeFileMD5(digest, path, 10, 4100), 0u);
  EXPECT_EQ(Bytes(digest, digest + 16), md5Of(content.data() + 10, 4090));
  // A start equal to the file size is still valid and gives the digest of empty input. One byte
  // further, as with the end of 5001 below, is an error.
  ASSERT_EQ(pkg::ComputeFileMD5(digest, path, 5000, 5000), 0u);
  EXPECT_EQ(Bytes(digest, digest + 16), md5Of(nullptr, 0));
  EXPECT_EQ(pkg::ComputeFileMD5(digest, path, -1, 0), pkg::ERR_BAD_PACKAGE);
  EXPECT_EQ(pkg::ComputeFileMD5(digest, path, 20, 10), pkg::ERR_BAD_PACKAGE);
  EXPECT_EQ(pkg::ComputeFileMD5(digest, path, 0, 5001), pkg::ERR_BAD_PACKAGE);
  EXPECT_EQ(Bytes(digest, digest + 16), Bytes(16, 0)) << "a failure leaves a zeroed digest";
  EXPECT_EQ(pkg::ComputeFileMD5(digest, Path("missing"), 0, 0), 2u);
}

}  // namespace
