#include <string>

#include "pkg/md5.h"
#include "pkg/signature.h"
#include "pkg_fixture.h"

namespace {

using vtest::Bytes;

Bytes TextMd5(const std::string& text, const char* prefix) {
  std::uint8_t digest[16];
  pkg::ComputeTextMD5(digest, text.data(), text.size(), prefix);
  return Bytes(digest, digest + 16);
}

Bytes PlainMd5(const std::string& text) {
  std::uint8_t digest[16];
  pkg::ComputeBufferMD5(digest, text.data(), text.size());
  return Bytes(digest, digest + 16);
}

TEST(TextDigestTest, OnlyPrintableBytesCountWithoutAPrefix) {
  EXPECT_EQ(TextMd5("", nullptr), PlainMd5(""));
  EXPECT_EQ(PlainMd5(""), (Bytes{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09,
                                  0x98, 0xec, 0xf8, 0x42, 0x7e}))
      << "RFC 1321 MD5 of the empty input";
  const std::string lines = "[servers]\nhost = a b\n\x7F";
  const Bytes digest = TextMd5(lines, nullptr);
  EXPECT_EQ(digest, PlainMd5("[servers]host = a b\x7F"));
  // Line ends, control bytes and high bytes never change the digest.
  for (const std::string& variant :
       {std::string("[servers]\r\nhost = a b\r\n\x7F"), std::string("[servers]host = a b\x7F"),
        std::string("\t[servers]\r\r\n\nhost = a b\x01\x1F\x7F\x80\xFF"),
        std::string("\xE4[ser\xC3\xA9vers]\nhost = a b\n\x7F")})
    EXPECT_EQ(TextMd5(variant, nullptr), digest) << variant;
  EXPECT_NE(TextMd5("[servers]\nhost = a  b\n\x7F", nullptr), digest) << "a space counts";
}

TEST(TextDigestTest, CommentPrefixSkipsLinesAfterTheirFirstByte) {
  // The first non-blank byte of a line never counts; the prefix is compared
  // with the bytes after it.
  struct Case {
    std::string text;
    const char* prefix;
    std::string kept;
  } cases[] = {
      {"Xabc\r\n;;skipped\r\nYdef\n", ";", "abcdef"},
      {";abc\n", ";", "abc"},                 // ';' is the first byte, "abc" is not the prefix
      {"  \t;;indented comment\nZ1 2\n", ";", "1 2"},
      {"a\nb\n", "", ""},                     // an empty prefix matches every line
      {"line one\n", "ine", ""},
      {"line one\n", "ines", "ine one"},
      {"ab", "bc", "b"},                      // a comparison past the end does not match
      {"Xk\xFFy\x01z\r\nW", ";", "kyz"},      // non-printable bytes inside a line are dropped
      {"", ";", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextMd5(c.text, c.prefix), PlainMd5(c.kept)) << c.text << " / " << c.prefix;
  // Line ends do not matter with a prefix either.
  EXPECT_EQ(TextMd5("Xabc\n;;c\nYd\n", ";"), TextMd5("Xabc\r\n;;c\r\nYd", ";"));
}

class TextDigestFileTest : public vtest::PkgTest {};

TEST_F(TextDigestFileTest, SignedTextVerifiesAfterLineEndsChange) {
  // The maker signs with CR LF; a mirror may deliver LF or add high bytes.
  Bytes file = vtest::ToBytes("; server list\r\nserver1 = a\r\nserver2 = b\r\n");
  std::string error;
  ASSERT_TRUE(vpumake::AppendSignature(&file, vpumake::BlockKind::kText, &vtest::TestKey(), nullptr,
                                       &error));
  std::string text = vpumake::ToString(file);
  std::string unix;
  for (char c : text)
    if (c != '\r') unix += c;
  vtest::WriteBytes(Path("unix.def"), vtest::ToBytes(unix));
  EXPECT_EQ(pkg::DSA_FileVerify(Path("unix.def"), pkg::SIGCHECK_DSA, nullptr), 0u);
  std::string high = "\xEF\xBB\xBF" + text;  // a byte-order mark in front
  vtest::WriteBytes(Path("bom.def"), vtest::ToBytes(high));
  EXPECT_EQ(pkg::DSA_FileVerify(Path("bom.def"), pkg::SIGCHECK_DSA, nullptr), 0u);

  // MD5 blocks with a comment prefix: comment lines may change freely.
  Bytes list = vtest::ToBytes(";;generated today\r\n file1.dat\r\n file2.dat\r\n");
  ASSERT_TRUE(vpumake::AppendSignature(&list, vpumake::BlockKind::kMd5, nullptr, ";", &error));
  std::string changed = vpumake::ToString(list);
  changed.replace(changed.find("today"), 5, "yesterday");
  vtest::WriteBytes(Path("addfiles.def"), vtest::ToBytes(changed));
  EXPECT_EQ(pkg::DSA_FileVerify(Path("addfiles.def"), pkg::SIGCHECK_MD5, ";"), 0u);
  EXPECT_EQ(pkg::DSA_FileVerify(Path("addfiles.def"), pkg::SIGCHECK_MD5, nullptr),
            pkg::ERR_BAD_SIGNATURE)
      << "without the prefix the comment counts";
  changed.replace(changed.find("file2"), 5, "file3");
  vtest::WriteBytes(Path("addfiles.def"), vtest::ToBytes(changed));
  EXPECT_EQ(pkg::DSA_FileVerify(Path("addfiles.def"), pkg::SIGCHECK_MD5, ";"),
            pkg::ERR_BAD_SIGNATURE);
}

}  // namespace
