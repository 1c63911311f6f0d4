/*
 * Drives the file layer against real files and folders, checking the error codes as closely as the
 * results. A test first puts what it needs into the scratch folder that SetUp obtains, then reads
 * the outcome back through a second route, such as a whole-file read or a query by path. The
 * wildcard test counts entries, so that folder has to start empty. Steps that later lines build on
 * use ASSERT and end the test, while independent checks use EXPECT.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "os/file.h"
#include "os/text.h"
#include "support/test_machine.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = vtest::ScratchFolder(); }
  // The name may hold further separators, as in "sub\\f", but the folders in between are not
  // created here.
  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
  std::string m_dir;
};

// Each block ends its handle before the next open. The second open asks for write access, which a
// live handle sharing only reads would refuse.
TEST_F(FileTest, CreateWriteReadAppend) {
  os::Error error;
  {
    os::File file = os::File::Open(Path("a.txt"), os::FileAccess::kReadWrite,
                                   os::FileDisposition::kOpenAlways, os::kShareRead, &error);
    ASSERT_TRUE(file.IsOpen()) << error;
    std::uint32_t done = 0;
    ASSERT_EQ(file.Write("hello", 5, &done), os::kOk);
    EXPECT_EQ(done, 5u);
  }
  {
    os::File file = os::File::Open(Path("a.txt"), os::FileAccess::kReadWrite,
                                   os::FileDisposition::kOpenAlways, os::kShareRead, &error);
    ASSERT_TRUE(file.IsOpen());
    std::uint64_t position = 0;
    // kOpenAlways keeps the old content and the position starts at 0. Without this seek " world"
    // would overwrite "hello" and leave 6 bytes instead of 5 + 6 = 11.
    ASSERT_EQ(file.Seek(0, os::SeekOrigin::kEnd, &position), os::kOk);
    EXPECT_EQ(position, 5u);
    std::uint32_t done = 0;
    ASSERT_EQ(file.Write(" world", 6, &done), os::kOk);
    std::uint64_t size = 0;
    ASSERT_EQ(file.GetSize(&size), os::kOk);
    EXPECT_EQ(size, 11u);
  }
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(Path("a.txt"), &content));
  EXPECT_EQ(content, "hello world");
}

TEST_F(FileTest, TruncateAtPosition) {
  ASSERT_EQ(os::WriteWholeFile(Path("t.bin"), "0123456789"), os::kOk);
  os::Error error;
  os::File file = os::File::Open(Path("t.bin"), os::FileAccess::kReadWrite,
                                 os::FileDisposition::kOpenExisting, os::kShareNone, &error);
  ASSERT_TRUE(file.IsOpen());
  // Truncate takes no length and cuts at the current position: seeking to 4 in ten bytes leaves
  // "0123".
  ASSERT_EQ(file.Seek(4, os::SeekOrigin::kBegin), os::kOk);
  ASSERT_EQ(file.Truncate(), os::kOk);
  // The handle shares nothing, so it is closed before the size is asked for by path.
  file.Close();
  std::uint64_t size = 0;
  ASSERT_EQ(os::GetFileSize(Path("t.bin"), &size), os::kOk);
  EXPECT_EQ(size, 4u);
}

TEST_F(FileTest, MissingFileAndMissingFolderErrors) {
  os::Error error = 0;
  os::File file = os::File::Open(Path("missing.txt"), os::FileAccess::kRead,
                                 os::FileDisposition::kOpenExisting, os::kShareAll, &error);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(error, os::kErrorFileNotFound);
  // A missing folder on the way gives a different code from a missing last part, and the reused
  // error variable must be overwritten to show it.
  file = os::File::Open(Path("nofolder\\x.txt"), os::FileAccess::kRead,
                        os::FileDisposition::kOpenExisting, os::kShareAll, &error);
  EXPECT_EQ(error, os::kErrorPathNotFound);
  EXPECT_EQ(os::GetFileAttributes(Path("missing.txt")), os::kInvalidAttributes);
  EXPECT_EQ(os::DeleteFile(Path("missing.txt")), os::kErrorFileNotFound);
}

TEST_F(FileTest, PathsIgnoreCase) {
  ASSERT_EQ(os::WriteWholeFile(Path("MixedCase.TXT"), "x"), os::kOk);
  EXPECT_TRUE(os::PathExists(Path("mixedcase.txt")));
  std::string content;
  EXPECT_TRUE(os::ReadWholeFile(Path("MIXEDCASE.txt"), &content));
  EXPECT_EQ(content, "x");
}

TEST_F(FileTest, DirectoriesCreateAndRemove) {
  EXPECT_EQ(os::CreateDirectory(Path("sub")), os::kOk);
  EXPECT_EQ(os::CreateDirectory(Path("sub")), os::kErrorAlreadyExists);
  // Only the last part of a path is created, so a missing parent is an error.
  EXPECT_EQ(os::CreateDirectory(Path("none\\sub")), os::kErrorPathNotFound);
  EXPECT_TRUE(os::DirectoryExists(Path("sub")));
  EXPECT_TRUE(os::GetFileAttributes(Path("sub")) & os::kAttrDirectory);
  ASSERT_EQ(os::WriteWholeFile(Path("sub\\f"), "1"), os::kOk);
  // The order matters: the folder is refused while "f" is in it and goes once "f" is deleted.
  // DeleteFile refuses a folder either way.
  EXPECT_EQ(os::RemoveDirectory(Path("sub")), os::kErrorDirNotEmpty);
  EXPECT_EQ(os::DeleteFile(Path("sub")), os::kErrorAccessDenied);
  ASSERT_EQ(os::DeleteFile(Path("sub\\f")), os::kOk);
  EXPECT_EQ(os::RemoveDirectory(Path("sub")), os::kOk);
}

TEST_F(FileTest, ReadOnlyFilesResistDeletion) {
  ASSERT_EQ(os::WriteWholeFile(Path("ro.txt"), "x"), os::kOk);
  ASSERT_EQ(os::SetFileAttributes(Path("ro.txt"), os::kAttrReadOnly), os::kOk);
  EXPECT_TRUE(os::GetFileAttributes(Path("ro.txt")) & os::kAttrReadOnly);
  EXPECT_EQ(os::DeleteFile(Path("ro.txt")), os::kErrorAccessDenied);
  // Clearing the attribute is what lets the same deletion succeed.
  ASSERT_EQ(os::SetFileAttributes(Path("ro.txt"), os::kAttrNormal), os::kOk);
  EXPECT_EQ(os::DeleteFile(Path("ro.txt")), os::kOk);
}

TEST_F(FileTest, FindFilesWithWildcards) {
  for (const char* name : {"a-1.vpu", "a-2.vpu", "b-1.vpu", "a.txt"})
    ASSERT_EQ(os::WriteWholeFile(Path(name), "x"), os::kOk);
  std::vector<os::FindData> entries;
  ASSERT_EQ(os::FindFiles(Path("a-*.vpu"), &entries), os::kOk);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  // The search promises no order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a-1.vpu", "a-2.vpu"}));
  EXPECT_EQ(os::FindFiles(Path("z*.vpu"), &entries), os::kErrorFileNotFound);
  // The vector is passed again, so a count of 6 also needs the two earlier matches to be gone.
  ASSERT_EQ(os::FindFiles(Path("*.*"), &entries), os::kOk);
  EXPECT_EQ(entries.size(), 6u);  // four files, "." and ".."
}

TEST_F(FileTest, CopyAndMove) {
  ASSERT_EQ(os::WriteWholeFile(Path("src"), "data"), os::kOk);
  EXPECT_EQ(os::CopyFile(Path("src"), Path("dst"), false), os::kOk);
  // The last argument forbids overwriting. Copy and move report an existing target with different
  // codes.
  EXPECT_EQ(os::CopyFile(Path("src"), Path("dst"), true), os::kErrorFileExists);
  EXPECT_EQ(os::MoveFile(Path("src"), Path("dst")), os::kErrorAlreadyExists);
  EXPECT_EQ(os::MoveFileEx(Path("src"), Path("dst"), os::kMoveReplaceExisting), os::kOk);
  EXPECT_FALSE(os::PathExists(Path("src")));
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(Path("dst"), &content));
  EXPECT_EQ(content, "data");
}

TEST_F(FileTest, TempFileNameIsNewAndUnique) {
  std::string first, second;
  ASSERT_EQ(os::GetTempFileName(m_dir, "setup.ovr", &first), os::kOk);
  // The first call already created its file, which keeps the same prefix from yielding that name
  // again.
  ASSERT_EQ(os::GetTempFileName(m_dir, "setup.ovr", &second), os::kOk);
  EXPECT_NE(first, second);
  EXPECT_TRUE(os::PathExists(first));
  // Only the first three letters of the prefix are expected in the name; the + 1 skips the
  // separator.
  EXPECT_TRUE(os::StartsWithNoCase(first.substr(m_dir.size() + 1), "set"));
}

TEST_F(FileTest, DiskFreeSpaceIsKnown) {
  std::uint64_t bytes = 0;
  // The first three characters are the drive root, such as "C:\".
  ASSERT_EQ(os::GetDiskFreeSpace(m_dir.substr(0, 3), &bytes), os::kOk);
  EXPECT_GT(bytes, 0u);
}

TEST_F(FileTest, CrtFilesReportErrno) {
  int error = 0;
  EXPECT_EQ(os::crt::Open(Path("nothing.bin"), os::crt::kReadOnly, &error), -1);
  EXPECT_EQ(error, ENOENT);
  int fd = os::crt::Open(Path("c.bin"), os::crt::kReadWrite | os::crt::kCreate | os::crt::kTruncate, &error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os::crt::Write(fd, "abc", 3, &error), 3);
  EXPECT_EQ(os::crt::Size(fd, &error), 3);
  EXPECT_EQ(os::crt::Seek(fd, 1, 0, &error), 1);
  // Zero filling leaves a terminator after the two bytes read. From offset 1 of "abc" a request
  // for 3 bytes meets the end after "bc".
  char buffer[4] = {};
  EXPECT_EQ(os::crt::Read(fd, buffer, 3, &error), 2);
  EXPECT_STREQ(buffer, "bc");
  EXPECT_EQ(os::crt::Close(fd), 0);
}

}  // namespace
