// The verdicts a run keeps: a file checked once is not read again while it
// stays as it was, and any change to it, even one that gives it back its size
// and write time, makes it checked anew.
#include "pkg/verdicts.h"

#include <array>
#include <cstring>

#include "dsa_sign.h"
#include "os/file.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "pkg_fixture.h"

namespace {

using vpumake::BlockKind;
using vtest::Bytes;

constexpr pkg::Result kBad = pkg::ERR_BAD_SIGNATURE;

Bytes Signed(Bytes data, BlockKind kind) {
  std::string error;
  EXPECT_TRUE(vpumake::AppendSignature(&data, kind, &vtest::TestKey(), nullptr, &error)) << error;
  return data;
}

std::array<std::uint8_t, pkg::kMd5Size> Digest(const Bytes& data) {
  std::array<std::uint8_t, pkg::kMd5Size> digest;
  pkg::ComputeBufferMD5(digest.data(), data.data(), static_cast<std::uint32_t>(data.size()));
  return digest;
}

std::array<std::uint8_t, pkg::kMd5Size> FileDigest(const std::string& path) {
  std::array<std::uint8_t, pkg::kMd5Size> digest{};
  EXPECT_EQ(pkg::ComputeFileMD5(digest.data(), path, 0, 0), 0u);
  return digest;
}

std::uint64_t WriteTime(const std::string& path) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  std::uint64_t write = 0;
  EXPECT_EQ(file.GetTimes(nullptr, nullptr, &write), os::kOk);
  return write;
}

void SetWriteTime(const std::string& path, std::uint64_t write) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  ASSERT_EQ(file.SetTimes(nullptr, nullptr, &write), os::kOk);
}

class VerdictsTest : public vtest::PkgTest {
 protected:
  void SetUp() override {
    vtest::PkgTest::SetUp();
    pkg::KeepVerdicts(true);
  }
  void TearDown() override { pkg::KeepVerdicts(false); }
};

TEST_F(VerdictsTest, AnUnchangedFileIsReadOnce) {
  const Bytes data = Signed(vtest::ProgramLike(20000, 1), BlockKind::kBin);
  const std::string path = Path("a.vpu");
  vtest::WriteBytes(path, data);
  std::uint8_t stored[pkg::kSignatureSize];
  ASSERT_EQ(pkg::DSA_FileGetSig(path, stored, nullptr, nullptr), 0u);
  std::uint8_t other[pkg::kSignatureSize];
  std::memcpy(other, stored, sizeof other);
  other[0] ^= 1;

  ASSERT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr), 0u);
  EXPECT_EQ(FileDigest(path), Digest(data));
  const std::uint64_t used = pkg::VerdictsUsed();
  // The same questions and their variants, answered from the verdicts.
  EXPECT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr), 0u);
  EXPECT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_ANY, nullptr), 0u);
  EXPECT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_MD5, nullptr), kBad);
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(path, stored, pkg::SIGCHECK_DSA, nullptr), 0u);
  EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(path, other, pkg::SIGCHECK_DSA, nullptr), kBad);
  EXPECT_EQ(FileDigest(path), Digest(data));
  EXPECT_EQ(pkg::VerdictsUsed(), used + 6);

  // Without verdicts every check reads the file again.
  pkg::KeepVerdicts(false);
  EXPECT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr), 0u);
  EXPECT_EQ(pkg::VerdictsUsed(), used + 6);
}

TEST_F(VerdictsTest, AChangedFileIsCheckedAgain) {
  const Bytes data = Signed(vtest::ProgramLike(20000, 2), BlockKind::kBin);
  Bytes broken = data;
  broken[100] ^= 0x40;
  struct Case {
    const char* name;
    void (*change)(const std::string& path, const std::string& scratch, const Bytes& broken);
    Bytes after;
  } cases[] = {
      {"rewritten in place, its write time given back",
       [](const std::string& path, const std::string&, const Bytes& bytes) {
         const std::uint64_t write = WriteTime(path);
         os::Error error = os::kOk;
         os::File file = os::File::Open(path, os::FileAccess::kWrite,
                                        os::FileDisposition::kOpenExisting, os::kShareAll, &error);
         std::uint32_t done = 0;
         ASSERT_EQ(file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &done),
                   os::kOk);
         file.Close();
         SetWriteTime(path, write);
       },
       broken},
      {"replaced by a file of its size and time",
       [](const std::string& path, const std::string& scratch, const Bytes& bytes) {
         vtest::WriteBytes(scratch, bytes);
         SetWriteTime(scratch, WriteTime(path));
         ASSERT_EQ(os::MoveFileEx(scratch, path, os::kMoveReplaceExisting), os::kOk);
       },
       broken},
      {"grown",
       [](const std::string& path, const std::string&, const Bytes& bytes) {
         vtest::WriteBytes(path, bytes);
       },
       [&] {
         Bytes longer = data;
         longer.push_back(0);
         return longer;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("b.vpu");
    vtest::WriteBytes(path, data);
    ASSERT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr), 0u);
    EXPECT_EQ(FileDigest(path), Digest(data));
    c.change(path, Path("scratch.vpu"), c.after);
    EXPECT_EQ(pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr), kBad);
    EXPECT_EQ(FileDigest(path), Digest(c.after));
  }
}

}  // namespace
