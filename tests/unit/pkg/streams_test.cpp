/*
 * Exercises the two byte streams, one over a file and one over a caller's buffer, and the integer
 * helpers that work on either. Reads and writes return a bool and store the number of bytes moved,
 * while opening a file returns a system code directly. Position is shared by reading, writing and
 * Acquire, so many checks depend on where the previous step left it. The last test fixes the table
 * that turns C runtime errors into system codes.
 */
#include <cerrno>
#include <cstring>

#include "os/file.h"
#include "pkg/errors.h"
#include "pkg/file_stream.h"
#include "pkg/memory_stream.h"
#include "pkg_fixture.h"

namespace {

using vtest::Bytes;

class FileStreamTest : public vtest::PkgTest {};

TEST_F(FileStreamTest, OpenFailuresAreMappedAndStateIsKept) {
  pkg::FileStream stream;
  EXPECT_EQ(stream.Open(Path("missing.bin")), 2u);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_NE(stream.Open(Path("no folder\\x.bin")), 0u);

  vtest::WriteBytes(Path("a.bin"), {1, 2, 3});
  // The same object is used again after two failed opens, so a failure must leave it closed and
  // ready for another try.
  ASSERT_EQ(stream.Open(Path("a.bin")), 0u);
  EXPECT_EQ(stream.Open(Path("a.bin")), 6u) << "a stream that is open cannot open again";
  EXPECT_EQ(stream.Create(Path("b.bin")), 6u);
  // The refused Open and Create must not disturb the file already held: its size is still 3.
  EXPECT_EQ(stream.GetSize(), 3u);
  stream.Close();
  std::uint8_t byte;
  EXPECT_FALSE(stream.Read(&byte, 1, nullptr));
  // Read only returns false, so the reason has to be fetched from LastError. Code 6 is the one for
  // an invalid handle, as for the second Open above.
  EXPECT_EQ(stream.LastError(), 6u);
  EXPECT_FALSE(stream.Write(&byte, 1, nullptr));
  EXPECT_EQ(stream.LastError(), 6u);
}

TEST_F(FileStreamTest, ReadOnlyStreamRefusesWrites) {
  vtest::WriteBytes(Path("a.bin"), {1, 2, 3});
  pkg::FileStream stream;
  ASSERT_EQ(stream.Open(Path("a.bin")), 0u);
  // Starts at 99 so that the 0 below shows the count is stored on failure too.
  std::uint32_t done = 99;
  EXPECT_FALSE(stream.Write("x", 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_NE(stream.LastError(), 0u);
}

TEST_F(FileStreamTest, LargeTransfersGoInPiecesAndSizeFollowsWrites) {
  // More than one 4 MB piece each way.
  Bytes data = vtest::RandomBytes(0x400000 * 2 + 12345, 1);
  pkg::FileStream stream;
  ASSERT_EQ(stream.Create(Path("big.bin")), 0u);
  EXPECT_EQ(stream.GetSize(), 0u);
  std::uint32_t done = 0;
  ASSERT_TRUE(stream.Write(data.data(), static_cast<std::uint32_t>(data.size()), &done));
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(stream.GetSize(), data.size());
  // Writing left the position at the end, so it has to go back before the data can be read.
  ASSERT_EQ(stream.Seek(0, pkg::kSeekBegin), 0);
  Bytes back(data.size());
  ASSERT_TRUE(stream.Read(back.data(), static_cast<std::uint32_t>(back.size()), &done));
  EXPECT_EQ(back, data);
  // At the end: nothing more comes, and the read says so.
  std::uint8_t byte;
  EXPECT_FALSE(stream.Read(&byte, 1, &done));
  EXPECT_EQ(done, 0u);
  stream.Close();
  EXPECT_EQ(vtest::ReadBytes(Path("big.bin")), data);
}

TEST_F(FileStreamTest, CreateTruncatesOpenReadWriteKeepsAndCreates) {
  vtest::WriteBytes(Path("a.bin"), {1, 2, 3, 4});
  {
    pkg::FileStream stream;
    ASSERT_EQ(stream.OpenReadWrite(Path("a.bin")), 0u);
    EXPECT_EQ(stream.GetSize(), 4u);
    ASSERT_EQ(stream.Seek(1, pkg::kSeekBegin), 1);
    // Overwrites one byte in place and neither inserts nor cuts, so the size stays 4. The scope
    // closes the stream before the file is read back.
    ASSERT_TRUE(stream.Write("\x09", 1, nullptr));
  }
  EXPECT_EQ(vtest::ReadBytes(Path("a.bin")), (Bytes{1, 9, 3, 4}));
  {
    pkg::FileStream stream;
    ASSERT_EQ(stream.OpenReadWrite(Path("new.bin")), 0u);
    EXPECT_EQ(stream.GetSize(), 0u);
  }
  EXPECT_TRUE(os::PathExists(Path("new.bin")));
  {
    pkg::FileStream stream;
    ASSERT_EQ(stream.Create(Path("a.bin")), 0u);
    EXPECT_EQ(stream.GetSize(), 0u);
  }
  EXPECT_TRUE(vtest::ReadBytes(Path("a.bin")).empty());
}

TEST_F(FileStreamTest, AcquireReadsIntoItsOwnBuffer) {
  vtest::WriteBytes(Path("a.bin"), {5, 6, 7, 8, 9});
  pkg::FileStream stream;
  ASSERT_EQ(stream.Open(Path("a.bin")), 0u);
  ASSERT_EQ(stream.Seek(1, pkg::kSeekBegin), 1);
  const std::uint8_t* span = stream.Acquire(3);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(Bytes(span, span + 3), (Bytes{6, 7, 8}));
  stream.Release(span);
  // A move of zero from the current position reports where the stream is. Acquire advanced it from
  // 1 to 4, just as a read would.
  EXPECT_EQ(stream.Seek(0, pkg::kSeekCurrent), 4);
  // Past the end of the file the span is zero, so that what reads it fails
  // on its content rather than for want of memory.
  span = stream.Acquire(3);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(Bytes(span, span + 3), (Bytes{9, 0, 0}));
  stream.Release(span);
  stream.Close();
  EXPECT_EQ(stream.Acquire(1), nullptr) << "a closed stream gives nothing";
}

TEST_F(FileStreamTest, DeleteOnClose) {
  pkg::FileStream stream;
  ASSERT_EQ(stream.Create(Path("temp.bin")), 0u);
  ASSERT_TRUE(stream.Write("abc", 3, nullptr));
  // The flag can be set after the data is written, because it only takes effect at Close.
  stream.SetDeleteOnClose(true);
  stream.Close();
  EXPECT_FALSE(os::PathExists(Path("temp.bin")));
}

TEST(MemoryStreamTest, ReadsAndWritesStopAtTheEnd) {
  std::uint8_t buffer[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // The cast picks the constructor: void* gives a writable stream, const void* a read-only one.
  pkg::MemoryStream stream(static_cast<void*>(buffer), sizeof buffer);
  std::uint8_t out[16] = {};
  std::uint32_t done = 0;
  ASSERT_EQ(stream.Seek(6, pkg::kSeekBegin), 6);
  EXPECT_TRUE(stream.Read(out, 16, &done)) << "a short read succeeds with what is there";
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(out[1], 7);
  EXPECT_FALSE(stream.Read(out, 1, &done)) << "a read at the end fails";

  // From position 5 there is room for 8 - 5 = 3 bytes, so "ABC" is stored and "DEF" is dropped.
  // Callers have to compare the count, since the result is still true.
  ASSERT_EQ(stream.Seek(5, pkg::kSeekBegin), 5);
  EXPECT_TRUE(stream.Write("ABCDEF", 6, &done)) << "a write cut short is silent";
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::memcmp(buffer + 5, "ABC", 3), 0);
  EXPECT_FALSE(stream.Write("x", 1, &done));
}

TEST(MemoryStreamTest, AcquireAndUncheckedSeek) {
  const std::uint8_t buffer[4] = {1, 2, 3, 4};
  pkg::MemoryStream stream(static_cast<const void*>(buffer), sizeof buffer);
  const std::uint8_t* span = stream.Acquire(4);
  EXPECT_EQ(span, buffer) << "a span is a pointer into the buffer";
  // The first Acquire moved the position to 4, the end of the buffer. Zero bytes still fit there,
  // but one does not.
  EXPECT_NE(stream.Acquire(0), nullptr) << "an empty span at the end is there";
  EXPECT_EQ(stream.Acquire(1), nullptr);
  // 4 - 10 = -6, which also shows that the failed Acquire did not move the position. A position
  // outside the buffer is accepted here and only refused by the next access.
  EXPECT_EQ(stream.Seek(-10, pkg::kSeekCurrent), -6) << "seeking is not checked";
  std::uint8_t byte;
  EXPECT_FALSE(stream.Read(&byte, 1, nullptr));
  EXPECT_EQ(stream.Acquire(1), nullptr);
  EXPECT_EQ(stream.Seek(100, pkg::kSeekBegin), 100);
  // At position 100 even an empty span is refused, unlike at the exact end.
  EXPECT_EQ(stream.Acquire(0), nullptr);
  EXPECT_FALSE(stream.Write("x", 1, nullptr)) << "a read-only buffer takes no writes";
  stream.Close();
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.Acquire(0), nullptr);
}

TEST(ByteStreamTest, LittleEndianIntegers) {
  std::uint8_t buffer[8] = {};
  pkg::MemoryStream stream(static_cast<void*>(buffer), sizeof buffer);
  ASSERT_TRUE(pkg::WriteU32(stream, 0x11223344));
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
  stream.Seek(0, pkg::kSeekBegin);
  std::uint32_t value32 = 0;
  std::uint16_t value16 = 0;
  ASSERT_TRUE(pkg::ReadU16(stream, &value16));
  // The low half comes first in the buffer, so the 16-bit read sees 44 33 and gives 0x3344.
  EXPECT_EQ(value16, 0x3344);
  stream.Seek(0, pkg::kSeekBegin);
  ASSERT_TRUE(pkg::ReadU32(stream, &value32));
  EXPECT_EQ(value32, 0x11223344u);
  stream.Seek(6, pkg::kSeekBegin);
  // A plain Read would succeed here with a count of 2, so ReadU32 has to check the count as well
  // as the result.
  EXPECT_FALSE(pkg::ReadU32(stream, &value32)) << "only two bytes are left";
}

TEST(MapErrnoTest, TheRuntimeErrorsBecomeSystemCodes) {
  // EDOM has no code of its own and gets the fallback, 120. So does 0: the mapping has no success
  // value and should be used only after a call has failed.
  const std::pair<int, std::uint32_t> cases[] = {
      {ENOENT, 2},   {E2BIG, 10},  {ENOEXEC, 11}, {EBADF, 6},    {ECHILD, 128}, {EAGAIN, 89},
      {ENOMEM, 8},   {EACCES, 5},  {EEXIST, 183}, {EXDEV, 17},   {ENODEV, 15},  {ENOTDIR, 3},
      {EINVAL, 87},  {EMFILE, 4},  {ENOSPC, 112}, {EPIPE, 109},  {ENOTEMPTY, 145},
      {EDOM, 120},   {0, 120}};
  for (const auto& [error, code] : cases) EXPECT_EQ(pkg::MapErrno(error), code) << error;
}

}  // namespace
