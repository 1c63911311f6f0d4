#include <zlib.h>

#include <cstring>
#include <utility>
#include <vector>

#include "delta_encoder.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/memory_stream.h"
#include "pkg/signature.h"
#include "pkg_fixture.h"

namespace {

using vtest::Bytes;

struct Applied {
  bool ok;
  Bytes output;
  std::vector<std::pair<int, std::uint32_t>> progress;
};

Applied Apply(const Bytes& old, const Bytes& commands, std::size_t outputSize,
              std::uint8_t fill = 0xCC) {
  Applied result;
  result.output.assign(outputSize, fill);
  auto record = [](void* context, int kind, std::uint32_t value) {
    static_cast<Applied*>(context)->progress.emplace_back(kind, value);
  };
  result.ok = pkg::PerformDiff(old.data(), static_cast<std::uint32_t>(old.size()),
                               result.output.data(), static_cast<std::uint32_t>(outputSize),
                               commands.data(), static_cast<std::uint32_t>(commands.size()), record,
                               &result);
  return result;
}

Bytes Cmd(std::uint32_t count, std::uint32_t kind) {
  Bytes out;
  vpumake::AppendVarint(&out, (count << 2) | kind);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Varint(std::uint32_t value) {
  Bytes out;
  vpumake::AppendVarint(&out, value);
  return out;
}

const Bytes kOld = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};

TEST(PerformDiffTest, EndCommandAndEmptyStream) {
  Applied lone = Apply(kOld, {0}, 4);
  EXPECT_TRUE(lone.ok);
  EXPECT_EQ(lone.output, Bytes(4, 0xCC)) << "the output is left untouched";
  EXPECT_EQ(lone.progress, (std::vector<std::pair<int, std::uint32_t>>{{0, 1}, {1, 1}, {2, 0}}));

  Applied empty = Apply(kOld, {}, 4);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.progress, (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {2, 0}}))
      << "finished is reported on failure too";

  // Everything produced, but no end command.
  EXPECT_FALSE(Apply(kOld, Cmd(3, pkg::kCmdCopy), 3).ok);
  // Bytes after the end command are never looked at.
  EXPECT_TRUE(Apply(kOld, {0, 0xFF, 0xFF}, 0).ok);
}

TEST(PerformDiffTest, TheFourCommands) {
  // "cd" by a forward move of 2, "XY" literal, "ab" backward 4 from the
  // cursor at 4, then "cde" at the cursor.
  Bytes commands = Cat({Cmd(2, pkg::kCmdForward), Varint(2), Cmd(2, pkg::kCmdLiteral),
                        {'X', 'Y'}, Cmd(2, pkg::kCmdBackward), Varint(4), Cmd(3, pkg::kCmdCopy),
                        {0}});
  Applied applied = Apply(kOld, commands, 9);
  ASSERT_TRUE(applied.ok);
  EXPECT_EQ(vpumake::ToString(applied.output), "cdXYabcde");
  // Progress after every command word, with (0, length) first.
  ASSERT_GE(applied.progress.size(), 3u);
  EXPECT_EQ(applied.progress.front(), std::make_pair(0, static_cast<std::uint32_t>(commands.size())));
  EXPECT_EQ(applied.progress[1], std::make_pair(1, 1u));
  EXPECT_EQ(applied.progress[2], std::make_pair(1, 3u));  // after the literal's command word
  EXPECT_EQ(applied.progress.back(), std::make_pair(2, 0u));
  EXPECT_EQ(applied.progress.size(), 2u + 5u);
}

TEST(PerformDiffTest, CopiesMustLieInsideTheOldContent) {
  // Up to the end exactly: fine; one byte more: failure.
  EXPECT_TRUE(Apply(kOld, Cat({Cmd(3, pkg::kCmdForward), Varint(7), {0}}), 3).ok);
  EXPECT_FALSE(Apply(kOld, Cat({Cmd(4, pkg::kCmdForward), Varint(7), {0}}), 4).ok);
  EXPECT_TRUE(Apply(kOld, Cat({Cmd(10, pkg::kCmdCopy), {0}}), 10).ok);
  EXPECT_FALSE(Apply(kOld, Cat({Cmd(11, pkg::kCmdCopy), {0}}), 11).ok);
  // A backward move below 0 makes the next copy fail, even an empty one.
  EXPECT_FALSE(Apply(kOld, Cat({Cmd(2, pkg::kCmdCopy), Cmd(1, pkg::kCmdBackward), Varint(3), {0}}), 3).ok);
  EXPECT_FALSE(Apply(kOld, Cat({Cmd(0, pkg::kCmdBackward), Varint(1), {0}}), 0).ok);
  EXPECT_TRUE(Apply(kOld, Cat({Cmd(2, pkg::kCmdCopy), Cmd(1, pkg::kCmdBackward), Varint(2), {0}}), 3).ok);
  // A literal longer than the rest of the stream.
  EXPECT_FALSE(Apply(kOld, Cat({Cmd(5, pkg::kCmdLiteral), {'x', 'y'}}), 5).ok);
  // An empty old content takes empty copies only.
  EXPECT_TRUE(Apply({}, Cat({Cmd(0, pkg::kCmdCopy), Cmd(1, pkg::kCmdLiteral), {'z'}, {0}}), 1).ok);
}

TEST(PerformDiffTest, WritesPastTheOutputStopSilently) {
  Applied applied = Apply(kOld, Cat({Cmd(10, pkg::kCmdCopy), {0}}), 4);
  EXPECT_TRUE(applied.ok);
  EXPECT_EQ(vpumake::ToString(applied.output), "abcd");
}

TEST(PerformDiffTest, Varints) {
  // 0x80 0x01 is 128: a literal of 32 bytes.
  Bytes literal(32, 'L');
  Applied applied = Apply(kOld, Cat({{0x80, 0x01}, literal, {0}}), 32);
  ASSERT_TRUE(applied.ok);
  EXPECT_EQ(applied.output, literal);
  EXPECT_EQ(Cmd(32, pkg::kCmdLiteral), (Bytes{0x80, 0x01}));
  // A fifth byte ends the number whatever its top bit; bits past 32 are lost.
  Bytes word = {0x80 | 3, 0x80, 0x80, 0x80, 0xF0};  // 3 + (0x70 << 28): only 3 survives
  pkg::MemoryStream stream(static_cast<const void*>(word.data()), word.size());
  std::uint32_t value = 0;
  ASSERT_TRUE(pkg::ReadVarint(stream, &value));
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(stream.Position(), 5);
  // A varint cut off by the end of the stream fails the diff.
  EXPECT_FALSE(Apply(kOld, {0x80}, 0).ok);
  EXPECT_FALSE(Apply(kOld, Cat({Cmd(1, pkg::kCmdForward), {0x81}}), 1).ok);
}

class DiffPackageTest : public vtest::PkgTest {};

TEST_F(DiffPackageTest, MakerDiffRebuildsTheSignedNewPackage) {
  const Bytes oldContent = vtest::ProgramLike(200000, 21);
  const Bytes newContent = vtest::EditedVersion(oldContent, 22);
  Bytes diff;
  std::uint8_t newSignature[40];
  std::string error;
  ASSERT_TRUE(vpumake::MakeDiffPackage(oldContent, newContent, vtest::TestKey(), &diff,
                                       newSignature, nullptr, &error))
      << error;
  vtest::WriteBytes(Path("a-2.vpu"), diff);
  EXPECT_EQ(pkg::DSA_FileVerify(Path("a-2.vpu"), pkg::SIGCHECK_DSA, nullptr), 0u)
      << "the diff file carries its own block";

  pkg::DiffPackage loaded;
  int zlibStatus = -1;
  ASSERT_EQ(pkg::LoadDiffPackage(Path("a-2.vpu"), &loaded, &zlibStatus), 0u);
  EXPECT_EQ(zlibStatus, Z_OK);
  EXPECT_EQ(loaded.m_dwOldLen, oldContent.size());
  EXPECT_EQ(loaded.m_dwNewLen, newContent.size());
  EXPECT_EQ(std::memcmp(loaded.m_btSig, newSignature, 40), 0);

  Bytes rebuilt(loaded.m_dwNewLen);
  ASSERT_TRUE(pkg::PerformDiff(oldContent.data(), static_cast<std::uint32_t>(oldContent.size()),
                               rebuilt.data(), loaded.m_dwNewLen, loaded.m_pbtData.get(),
                               loaded.m_dwDataLen, nullptr, nullptr));
  EXPECT_EQ(rebuilt, newContent);

  // Saved as a full package with the carried signature, it is the maker's package.
  ASSERT_EQ(pkg::SaveFullPackage(Path("a-2.full.vpu"), rebuilt.data(),
                                 static_cast<std::uint32_t>(rebuilt.size()), nullptr),
            0u);
  ASSERT_EQ(pkg::DSA_FileSetSig_Bin(Path("a-2.full.vpu"), loaded.m_btSig), 0u);
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(Path("a-2.full.vpu"), loaded.m_btSig,
                                              pkg::SIGCHECK_DSA, nullptr),
            0u);

  // Applied to the wrong old content the diff gives wrong bytes without an
  // error; the signature check of the rebuilt package catches it.
  Bytes wrongOld = oldContent;
  wrongOld[5000] ^= 0x40;
  Bytes wrong(loaded.m_dwNewLen);
  ASSERT_TRUE(pkg::PerformDiff(wrongOld.data(), static_cast<std::uint32_t>(wrongOld.size()),
                               wrong.data(), loaded.m_dwNewLen, loaded.m_pbtData.get(),
                               loaded.m_dwDataLen, nullptr, nullptr));
  ASSERT_NE(wrong, newContent);
  ASSERT_EQ(pkg::SaveFullPackage(Path("wrong.vpu"), wrong.data(),
                                 static_cast<std::uint32_t>(wrong.size()), nullptr),
            0u);
  ASSERT_EQ(pkg::DSA_FileSetSig_Bin(Path("wrong.vpu"), loaded.m_btSig), 0u);
  EXPECT_EQ(pkg::DSA_FileVerify(Path("wrong.vpu"), pkg::SIGCHECK_DSA, nullptr),
            pkg::ERR_BAD_SIGNATURE);
}

TEST_F(DiffPackageTest, BrokenDiffPackagesAreRejected) {
  const Bytes oldContent = vtest::ProgramLike(5000, 1), newContent = vtest::ProgramLike(5000, 2);
  Bytes diff;
  std::string error;
  ASSERT_TRUE(vpumake::MakeDiffPackage(oldContent, newContent, vtest::TestKey(), &diff, nullptr,
                                       nullptr, &error));
  pkg::DiffPackage loaded;
  int zlibStatus = 0;
  EXPECT_EQ(pkg::LoadDiffPackage(Path("missing.vpu"), &loaded, nullptr), 2u);

  Bytes fullMagic = diff;
  std::memcpy(fullMagic.data(), "MRKsetupFPkgFile", 16);
  vtest::WriteBytes(Path("full.vpu"), fullMagic);
  EXPECT_EQ(pkg::LoadDiffPackage(Path("full.vpu"), &loaded, nullptr), pkg::ERR_BAD_PACKAGE);

  Bytes shortStream = diff;  // D below the real stream length
  shortStream[64] = 3;
  shortStream[65] = shortStream[66] = shortStream[67] = 0;
  vtest::WriteBytes(Path("short.vpu"), shortStream);
  EXPECT_EQ(pkg::LoadDiffPackage(Path("short.vpu"), &loaded, &zlibStatus), pkg::ERR_BAD_PACKAGE);
  EXPECT_EQ(zlibStatus, Z_BUF_ERROR);
  EXPECT_EQ(loaded.m_pbtData, nullptr) << "the buffer is freed on failure";

  Bytes truncated(diff.begin(), diff.begin() + 90);
  vtest::WriteBytes(Path("cut.vpu"), truncated);
  EXPECT_EQ(pkg::LoadDiffPackage(Path("cut.vpu"), &loaded, nullptr), pkg::ERR_BAD_PACKAGE);

  // Declared lengths the file cannot hold or the commands cannot write are
  // refused before they are allocated: the compressed length, the command
  // stream's length against it, the new content's length against the
  // commands.
  auto le32 = [&](std::size_t at) {
    return diff[at] | diff[at + 1] << 8 | diff[at + 2] << 16 | static_cast<std::uint32_t>(diff[at + 3]) << 24;
  };
  const std::uint32_t commands = le32(64), compressed = le32(68);
  struct Case {
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {68, 0xFFFFFFFFu},
      {68, static_cast<std::uint32_t>(diff.size() - 72 + 1)},
      {64, 1032 * compressed + 1},
      {64, 0xFFFFFFFFu},
      {20, 0xFFFFFFFFu},
      {20, static_cast<std::uint32_t>(newContent.size() + 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.at) + ": " + std::to_string(k.value));
    Bytes changed = diff;
    for (int i = 0; i < 4; ++i) changed[k.at + i] = static_cast<std::uint8_t>(k.value >> (8 * i));
    vtest::WriteBytes(Path("declared.vpu"), changed);
    EXPECT_EQ(pkg::LoadDiffPackage(Path("declared.vpu"), &loaded, nullptr), pkg::ERR_BAD_PACKAGE);
    EXPECT_EQ(loaded.m_pbtData, nullptr);
  }
  EXPECT_GE(commands, 1u);

  vtest::WriteBytes(Path("header.vpu"), Bytes(diff.begin(), diff.begin() + 40));
  EXPECT_EQ(pkg::LoadDiffPackage(Path("header.vpu"), &loaded, nullptr), pkg::ERR_BAD_PACKAGE);
}

}  // namespace
