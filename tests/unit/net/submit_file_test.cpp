// The header of a submission spool file: the chunks setup keeps, the limits
// of each, and the malformed files it refuses without reading past the end.
#include "net/submit_file.h"

#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "pkg/memory_stream.h"
#include "spool_bytes.h"
#include "support/test_machine.h"

namespace {

using spool::Chunk;
using spool::kMagic;
using spool::U32;
using spool::Utf16;

// Puts spool files together from tagged chunks in memory and checks what the parser takes from
// them into a record. Most tests go through Parse, which wraps the bytes in a memory stream; the
// last one reads a real file from a folder. The parser answers 0 for a good file and 87 for a
// malformed one. The tables give each case a new record, so no case sees values from the one
// before.
std::string Kind(std::uint32_t kind) { return Chunk("STYP", U32(kind)); }
std::string Hash16() {
  std::string hash;
  // The bytes 0xA0 to 0xAF are all different and all have the top bit set, so a wrong order or a
  // sign-extended byte would show in the hex text.
  for (int i = 0; i < 16; ++i) hash += static_cast<char>(0xA0 + i);
  return hash;
}

std::uint32_t Parse(const std::string& bytes, SubmitRecord* record) {
  pkg::MemoryStream stream(static_cast<const void*>(bytes.data()), bytes.size());
  return ParseSubmitStream(stream, record);
}

TEST(SubmitFile, AnAutomaticSubmissionWithEveryChunk) {
  std::string header = kMagic + Chunk("SIZE", U32(0x1234)) + Chunk("NAME", Utf16("sample.exe")) +
                       Chunk("HTYP", "MD5") + Chunk("HASH", Hash16()) + Chunk("TYPE", "heuristic") +
                       Chunk("XTRA", "an unknown chunk is skipped") + Kind(kSubmitAutomatic);
  std::string file = header + "DATA" + "MZ\x90 content";
  SubmitRecord record;
  ASSERT_EQ(Parse(file, &record), 0u);
  // Two sizes are kept apart: this one is the length of the whole spool file, while m_strSize
  // below is the value of the SIZE chunk as eight hex digits.
  EXPECT_EQ(record.m_dwSpoolSize, file.size());
  char size[9];
  std::snprintf(size, sizeof size, "%08X", static_cast<unsigned>(file.size()));
  EXPECT_EQ(record.m_strSpoolSize, size);
  EXPECT_EQ(record.m_strSize, "00001234");
  EXPECT_EQ(record.m_dwKind, kSubmitAutomatic);
  EXPECT_EQ(record.m_strType, "heuristic");
  EXPECT_EQ(record.m_strHashType, "MD5");
  EXPECT_EQ(record.m_strHash, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  EXPECT_EQ(record.m_strName, u"sample.exe");
  // The header ends where the DATA tag begins, and the tag is not counted.
  EXPECT_EQ(record.m_dwHeaderLength, header.size());
}

// What is missing gets a fixed value: 64 zeros for the hash, 0 for the header length without a
// DATA chunk and an empty text for the size.
TEST(SubmitFile, OtherKindsNeedNeitherHashNorData) {
  SubmitRecord record;
  ASSERT_EQ(Parse(kMagic + Kind(kSubmitManual) + Chunk("TYPE", "manual"), &record), 0u);
  EXPECT_EQ(record.m_strHash, std::string(64, '0'));
  EXPECT_EQ(record.m_dwHeaderLength, 0u);
  EXPECT_EQ(record.m_strSize, "");
  EXPECT_EQ(record.m_dwKind, kSubmitManual);
}

TEST(SubmitFile, LimitsOfTheChunks) {
  // Text and hash chunks have a largest length, tried at the limit and one above it: 33 for HTYP,
  // 65 for TYPE and 32 for HASH. SIZE must have exactly 4 bytes, so 3 and 5 both fail, and STYP
  // fails with 5.
  struct Case {
    const char* what;
    std::string chunk;
    bool valid;
  } cases[] = {
      {"hash type of 33", Chunk("HTYP", std::string(33, 'h')), true},
      {"hash type of 34", Chunk("HTYP", std::string(34, 'h')), false},
      {"type of 65", Chunk("TYPE", std::string(65, 't')), true},
      {"type of 66", Chunk("TYPE", std::string(66, 't')), false},
      {"hash of 32", Chunk("HASH", std::string(32, '\x01')), true},
      {"hash of 33", Chunk("HASH", std::string(33, '\x01')), false},
      {"size of 3", Chunk("SIZE", "abc"), false},
      {"size of 5", Chunk("SIZE", "abcde"), false},
      {"kind of 5", Chunk("STYP", U32(1) + "x"), false},
      {"empty unknown chunk", Chunk("ZERO", ""), true},
      {"empty known chunk at the end", Chunk("HTYP", ""), true},
  };
  for (const Case& c : cases) {
    SubmitRecord record;
    std::uint32_t result = Parse(kMagic + Kind(kSubmitManual) + c.chunk, &record);
    EXPECT_EQ(result, c.valid ? 0u : 87u) << c.what;
  }
}

TEST(SubmitFile, MalformedFilesAreRefusedWith87) {
  // Complete for an automatic submission but for the DATA chunk, which this kind needs.
  std::string good = kMagic + Chunk("HASH", Hash16()) + Kind(kSubmitAutomatic);
  // The cut files end inside a magic, tag, length or value. A length of 5 before four bytes is the
  // closest miss.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"half a magic", kMagic.substr(0, 2)},
      {"wrong magic", "\xA1\xA5\x70\x01" + Kind(kSubmitManual)},
      {"no kind", kMagic + Chunk("HASH", Hash16()) + "DATA"},
      {"automatic without data", good},
      {"automatic without hash", kMagic + Kind(kSubmitAutomatic) + "DATA" + "content"},
      // A length that would seek back onto its own tag once looped forever.
      {"length 0xFFFFFFF8", kMagic + Kind(kSubmitManual) + "XTRA" + U32(0xFFFFFFF8) + "DATA"},
      {"length one past the end", kMagic + Kind(kSubmitManual) + "XTRA" + U32(5) + "four"},
      {"name past the end", kMagic + Kind(kSubmitManual) + "NAME" + U32(1000) + Utf16("short")},
      {"hash past the end", kMagic + Kind(kSubmitManual) + "HASH" + U32(16) + "abc"},
      {"cut tag", kMagic + Kind(kSubmitManual) + "DA"},
      {"cut length", kMagic + Kind(kSubmitManual) + "XTRA" + std::string("\x01\x00", 2)},
  };
  for (const Case& c : cases) {
    SubmitRecord record;
    EXPECT_EQ(Parse(c.bytes, &record), 87u) << c.what;
  }
}

TEST(SubmitFile, TheNameIsCutAtItsLimitAndAtAZero) {
  // 300 characters are 600 bytes: 260 characters are kept, the rest skipped
  // so that the chunk after it is still read.
  SubmitRecord record;
  ASSERT_EQ(
      Parse(kMagic + Chunk("NAME", Utf16(std::string(300, 'n'))) + Kind(kSubmitManual), &record),
      0u);
  EXPECT_EQ(record.m_strName, std::u16string(260, u'n'));
  EXPECT_EQ(record.m_dwKind, kSubmitManual);

  // The same record is used again, so the name of the first parse must be replaced. The two zero
  // bytes form one UTF-16 zero, which ends the name; the text after it is dropped.
  ASSERT_EQ(Parse(kMagic + Chunk("NAME", Utf16("a.exe") + std::string(2, '\0') + Utf16("junk")) +
                      Kind(kSubmitManual),
                  &record),
            0u);
  EXPECT_EQ(record.m_strName, u"a.exe");
  // An odd last byte is no character.
  ASSERT_EQ(Parse(kMagic + Chunk("NAME", Utf16("ab") + "c") + Kind(kSubmitManual), &record), 0u);
  EXPECT_EQ(record.m_strName, u"ab");
}

TEST(SubmitFile, FromTheSpoolFolder) {
  std::string folder = vtest::ScratchFolder();
  std::string path = folder + "\\0001.spl";
  std::string bytes =
      kMagic + Chunk("HASH", Hash16()) + Kind(kSubmitAutomatic) + "DATA" + "payload";
  ASSERT_EQ(os::WriteWholeFile(path, bytes), os::kOk);
  SubmitRecord record;
  ASSERT_EQ(ParseSubmitFile(path, &record), 0u);
  EXPECT_EQ(record.m_dwSpoolSize, bytes.size());
  // The 11 bytes are the DATA tag and the 7 of "payload". The file has 4 + 24 + 12 + 11 = 51
  // bytes, which leaves a header of 40.
  EXPECT_EQ(record.m_dwHeaderLength, bytes.size() - 11);
  // A file that cannot be opened gives the system's error, not the 87 of a malformed one.
  EXPECT_EQ(ParseSubmitFile(folder + "\\missing.spl", &record), os::kErrorFileNotFound);
}

}  // namespace
