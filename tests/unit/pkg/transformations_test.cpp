/*
 * Checks the step that turns the expanded form of a database back into the original bytes. The
 * expanded form holds a raw area, the output size, a list of records and an end record with a CRC,
 * and each record copies raw bytes into the output either compressed again or masked. One test
 * takes its input from the maker's ExpandDatabase, while the others use Builder, which can also
 * write forms that contradict themselves. Collapse is the single way into the code under test.
 */
#include <zlib.h>

#include <cstring>

#include "pkg/buffer_transformations.h"
#include "pkg_fixture.h"

namespace {

using vtest::Bytes;

void U32(Bytes* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Level 9 matters: collapsing has to give the same compressed bytes again, so both sides must use
// the same settings. The buffer starts at zlib's upper bound and is then cut to the real length.
Bytes Compress9(const Bytes& data) {
  Bytes out(compressBound(static_cast<uLong>(data.size())));
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(length);
  return out;
}

// A database-like file: a header, compressed sections and plain tables.
Bytes DatabaseLike(std::uint32_t seed) {
  // After the 14-byte header come four sections, each made of a 4-byte stream length, the stream
  // and 100 random bytes that do not belong to it. The expander therefore has to tell the streams
  // from the data around them.
  Bytes out = vtest::ToBytes("VRDB header v4");
  for (int section = 0; section < 4; ++section) {
    Bytes records = vtest::ProgramLike(3000 + section * 500, seed + section);
    Bytes stream = Compress9(records);
    U32(&out, static_cast<std::uint32_t>(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
    Bytes table = vtest::RandomBytes(100, seed + 10 + section);
    out.insert(out.end(), table.begin(), table.end());
  }
  return out;
}

pkg::Result Collapse(const Bytes& expanded, Bytes* out, int* zlibStatus = nullptr) {
  pkg::PackageContent output;
  pkg::Result result = pkg::PerformBufferTransformations(
      expanded.data(), static_cast<std::uint32_t>(expanded.size()), &output, zlibStatus);
  // On failure out keeps its earlier content, so it says nothing unless the result is 0.
  if (result == 0) out->assign(output.Data(), output.Data() + output.Length());
  return result;
}

// The raw area, the records and the output size are set independently and never checked against
// each other, which is what lets a test write a wrong form. Build changes nothing, so one builder
// can be changed and built again.
struct Builder {
  Bytes raw, records;
  std::uint32_t outputSize = 0;
  void Compress(std::uint32_t source, std::uint32_t count, std::uint32_t target,
                std::uint32_t capacity) {
    records.push_back(1);
    // The payload length: four 32-bit fields make 16. A mask record has three of them and one
    // byte, so 13.
    records.push_back(16);
    U32(&records, source);
    U32(&records, count);
    U32(&records, target);
    U32(&records, capacity);
  }
  void Mask(std::uint32_t source, std::uint32_t count, std::uint32_t target, std::uint8_t mask) {
    records.push_back(2);
    records.push_back(13);
    U32(&records, source);
    U32(&records, count);
    U32(&records, target);
    records.push_back(mask);
  }
  Bytes Build(std::uint32_t crc, bool withEnd = true) const {
    Bytes out;
    U32(&out, static_cast<std::uint32_t>(raw.size()));
    out.insert(out.end(), raw.begin(), raw.end());
    U32(&out, outputSize);
    out.insert(out.end(), records.begin(), records.end());
    if (withEnd) {
      out.push_back(0);
      out.push_back(0x5A);  // any value
      // This is the CRC of the collapsed output, not of the expanded bytes around it.
      U32(&out, crc);
    }
    return out;
  }
};

std::uint32_t Crc(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

TEST(TransformationsTest, MakerExpandedFormCollapsesToTheDatabase) {
  const Bytes database = DatabaseLike(1);
  std::size_t streams = 0;
  const Bytes expanded = vpumake::ExpandDatabase(database, &streams);
  EXPECT_EQ(streams, 4u);
  EXPECT_GT(expanded.size(), database.size()) << "the streams are stored inflated";
  Bytes collapsed;
  ASSERT_EQ(Collapse(expanded, &collapsed), 0u);
  EXPECT_EQ(collapsed, database);
  // Files without any stream, and the empty file.
  for (const Bytes& plain : {vtest::RandomBytes(3000, 2), Bytes{}}) {
    ASSERT_EQ(Collapse(vpumake::ExpandDatabase(plain), &collapsed), 0u);
    EXPECT_EQ(collapsed, plain);
  }
}

TEST(TransformationsTest, MaskAndCompressRecords) {
  const Bytes text = vtest::ProgramLike(2000, 3);
  const Bytes stream = Compress9(text);
  Builder b;
  b.raw = text;
  b.raw.insert(b.raw.end(), {0x00, 0xFF, 0x5A});
  b.outputSize = static_cast<std::uint32_t>(stream.size() + 3);
  b.Compress(0, static_cast<std::uint32_t>(text.size()), 0, static_cast<std::uint32_t>(stream.size()));
  // The mask is XORed with each byte: 00 gives 5A, FF gives A5 and 5A gives 00. The record writes
  // right behind the stream, so the two together fill the output exactly.
  b.Mask(static_cast<std::uint32_t>(text.size()), 3, static_cast<std::uint32_t>(stream.size()), 0x5A);
  Bytes expected = stream;
  expected.insert(expected.end(), {0x5A, 0xA5, 0x00});
  Bytes out;
  ASSERT_EQ(Collapse(b.Build(Crc(expected)), &out), 0u);
  EXPECT_EQ(out, expected);
}

TEST(TransformationsTest, BadExpandedFormsAreRejected) {
  const Bytes text = vtest::ProgramLike(2000, 3);
  const Bytes stream = Compress9(text);
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  const std::uint32_t c = static_cast<std::uint32_t>(stream.size());
  // Gives a fresh, valid builder each time, so changes made for one case do not reach the next.
  auto valid = [&] {
    Builder b;
    b.raw = text;
    b.outputSize = c;
    b.Compress(0, n, 0, c);
    return b;
  };
  Bytes out;
  ASSERT_EQ(Collapse(valid().Build(Crc(stream)), &out), 0u);

  // Every record valid, but the CRC is not that of the output.
  EXPECT_EQ(Collapse(valid().Build(Crc(stream) ^ 1), &out), pkg::ERR_BAD_PACKAGE);
  EXPECT_EQ(Collapse(valid().Build(Crc(stream), false), &out), pkg::ERR_BAD_PACKAGE)
      << "no end record";
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the two sizes are
    // passed as arguments.
    void (*change)(Builder&, std::uint32_t rawSize, std::uint32_t streamSize);
  } cases[] = {
      {"source past the raw area", [](Builder& b, std::uint32_t rawSize, std::uint32_t streamSize) {
         b.records.clear();
         b.Compress(1, rawSize, 0, streamSize);
       }},
      {"target past the output", [](Builder& b, std::uint32_t rawSize, std::uint32_t streamSize) {
         b.records.clear();
         b.Compress(0, rawSize, 1, streamSize);
       }},
      {"mask past the output", [](Builder& b, std::uint32_t, std::uint32_t streamSize) {
         // Two bytes from streamSize - 1 end one past the output. The source case below does the
         // same at the end of the raw area.
         b.Mask(0, 2, streamSize - 1, 0);
       }},
      {"mask source past the raw area", [](Builder& b, std::uint32_t rawSize, std::uint32_t) {
         b.Mask(rawSize - 1, 2, 0, 0);
       }},
      {"capacity too small for the stream", [](Builder& b, std::uint32_t rawSize, std::uint32_t streamSize) {
         b.records.clear();
         b.Compress(0, rawSize, 0, streamSize - 1);
       }},
      {"unknown type", [](Builder& b, std::uint32_t, std::uint32_t) {
         b.records.insert(b.records.begin(), {3, 13});
       }},
      {"wrong payload length", [](Builder& b, std::uint32_t, std::uint32_t) {
         // Byte 1 is the length of the first record. 13 is right for a mask but not for a compress
         // record, so the length is tied to the type.
         b.records[1] = 13;
       }},
      {"payload cut short", [](Builder& b, std::uint32_t, std::uint32_t) {
         // Leaves 2 + 8 bytes of the record. With the 6 bytes of the end record behind it there
         // are only 14 of the 16 payload bytes, so the payload runs past the end of the buffer.
         b.records.resize(10);
       }},
  };
  for (const Case& k : cases) {
    Builder b = valid();
    k.change(b, n, c);
    int zlibStatus = 0;
    EXPECT_EQ(Collapse(b.Build(Crc(stream)), &out, &zlibStatus), pkg::ERR_BAD_PACKAGE) << k.name;
  }
  int zlibStatus = 0;
  Builder small = valid();
  small.records.clear();
  small.Compress(0, n, 0, c - 1);
  // The stream's room is one byte short, leaving output byte c - 1 uncovered. Without this record
  // the form would be refused for the gap before zlib ran, and there would be no zlib code to
  // report.
  small.Mask(0, 1, c - 1, 0);  // the records still reach every output byte
  Collapse(small.Build(Crc(stream)), &out, &zlibStatus);
  EXPECT_EQ(zlibStatus, Z_BUF_ERROR) << "the zlib code is reported";

  // An output the records cannot fill is refused before it is allocated,
  // up to the largest one a header can declare.
  for (std::uint32_t declared : {c + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    Builder big = valid();
    big.outputSize = declared;
    EXPECT_EQ(Collapse(big.Build(Crc(stream)), &out), pkg::ERR_BAD_PACKAGE) << declared;
    // A record whose ranges are out of bounds claims nothing.
    big.Mask(0, 0xFFFF0010u, 0, 0);
    EXPECT_EQ(Collapse(big.Build(Crc(stream)), &out), pkg::ERR_BAD_PACKAGE) << declared;
  }

  // A raw area longer than the buffer.
  Bytes cut;
  // The header promises 1000 raw bytes and 10 follow. This gives code 8, not ERR_BAD_PACKAGE as in
  // the other cases.
  U32(&cut, 1000);
  cut.insert(cut.end(), 10, 0);
  EXPECT_EQ(Collapse(cut, &out), 8u);
}

}  // namespace
