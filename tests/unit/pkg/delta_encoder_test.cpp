// The maker's encoder: whatever the pair and however the parser prices the
// stream, PerformDiff of its stream gives the new content, and it finds the
// shared bytes; the index and the command writer do what the stream relies on.
#include <zlib.h>

#include <string>

#include "command_writer.h"
#include "delta_encoder.h"
#include "match_finder.h"
#include "optimal_parser.h"
#include "pkg/diff_package.h"
#include "pkg_fixture.h"
#include "suffix_array.h"

namespace {

using vtest::Bytes;

// Runs a command stream over the old content and returns what it wrote. A failed run is recorded
// but the output is still returned, because a fatal assertion cannot be used in a function that
// returns a value. The buffer starts as zeros, so bytes the stream never writes read as 0.
Bytes Apply(const Bytes& old, const Bytes& commands, std::size_t size) {
  Bytes out(size);
  EXPECT_TRUE(pkg::PerformDiff(old.data(), static_cast<std::uint32_t>(old.size()), out.data(),
                               static_cast<std::uint32_t>(size), commands.data(),
                               static_cast<std::uint32_t>(commands.size()), nullptr, nullptr));
  return out;
}

TEST(SuffixArrayTest, MatchesANaiveSort) {
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    // Seed 0 gives empty content, and the sizes then grow by 13 up to 247.
    Bytes data = vtest::RandomBytes(seed * 13, seed);
    for (auto& byte : data) byte %= (seed % 3 == 0 ? 2 : seed % 3 == 1 ? 4 : 255);
    std::vector<std::int32_t> naive(data.size());
    for (std::size_t i = 0; i < naive.size(); ++i) naive[i] = static_cast<std::int32_t>(i);
    std::sort(naive.begin(), naive.end(), [&](std::int32_t a, std::int32_t b) {
      // A suffix that is the beginning of another sorts first: for two equal bytes the order is 1,
      // 0. No two suffixes have the same length, so there are no ties and only one right order.
      return std::lexicographical_compare(data.begin() + a, data.end(), data.begin() + b, data.end());
    });
    EXPECT_EQ(vpumake::BuildSuffixArray(data.data(), static_cast<std::int32_t>(data.size())), naive)
        << seed;
  }
}

// Small alphabets give many equal prefixes; the last bytes of both contents
// are the edges of the two-byte buckets.
TEST(MatchFinderTest, FindsTheLongestMatch) {
  for (std::uint32_t seed = 0; seed < 12; ++seed) {
    std::uint8_t alphabet = seed % 3 == 0 ? 2 : seed % 3 == 1 ? 5 : 255;
    Bytes old = vtest::RandomBytes(1 + seed * 37, seed);
    Bytes fresh = vtest::RandomBytes(200, seed + 100);
    for (auto& byte : old) byte %= alphabet;
    for (auto& byte : fresh) byte %= alphabet;
    vpumake::MatchFinder finder(old, fresh);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(fresh.size()); ++i) {
      std::uint32_t naive = 0;
      for (std::int64_t p = 0; p < static_cast<std::int64_t>(old.size()); ++p)
        naive = std::max(naive, finder.Length(p, i));
      vpumake::Match match = finder.Longest(i, 0);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " at " << i);
      // A match of one byte may be missed, since the index works on pairs of bytes, but a length
      // beyond the real one is never allowed.
      if (naive >= 2)
        EXPECT_EQ(match.length, naive);
      else
        EXPECT_LE(match.length, naive);
      if (match.length) {
        // Several positions can tie for the longest match; whichever is returned must really match
        // for that length.
        EXPECT_EQ(finder.Length(match.position, i), match.length);
      }
    }
  }
}

TEST(CommandWriterTest, WritesTheCheapestForms) {
  Bytes old(100);
  // Each byte equals its own position, so a value occurs only once in the old content and the
  // expected moves are unambiguous.
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i);
  Bytes fresh(old.begin(), old.begin() + 20);
  fresh[10] = 0xEE;
  fresh.insert(fresh.end(), old.begin() + 50, old.begin() + 60);
  fresh.insert(fresh.end(), old.begin(), old.begin() + 5);

  vpumake::CommandWriter writer(old.data(), fresh.data());
  writer.Copy(0, 6);
  writer.Copy(6, 4);    // continues the copy before: one command
  writer.Literals(3);   // 0xEE and two bytes the next copy takes back
  // The literals cover new bytes 10 to 12. Bytes 11 and 12 equal the old ones just before position
  // 13, so this copy grows backwards from 7 to 9 bytes and leaves one literal.
  writer.Copy(13, 7);
  writer.Copy(50, 10);  // a forward move
  writer.Copy(0, 5);    // a backward move
  EXPECT_EQ(writer.Position(), static_cast<std::int64_t>(fresh.size()));
  vpumake::DeltaStats stats;
  Bytes stream = writer.Finish(&stats);
  // A command word is the count shifted left by two, plus the kind. The old cursor stands at 10
  // after the first copy and the literal does not move it, so the next copy moves forward 1 to 11
  // and ends at 20. Forward 30 reaches 50, the copy ends at 60, and backward 60 returns to 0.
  const Bytes expected = {
      10 << 2 | pkg::kCmdCopy,   1 << 2 | pkg::kCmdLiteral, 0xEE, 9 << 2 | pkg::kCmdForward, 1,
      10 << 2 | pkg::kCmdForward, 30, 5 << 2 | pkg::kCmdBackward, 60, pkg::kCmdEnd};
  EXPECT_EQ(stream, expected);
  EXPECT_EQ(Apply(old, stream, fresh.size()), fresh);
  EXPECT_EQ(stats.copies, 4u);
  EXPECT_EQ(stats.literalBytes, 1u);
}

TEST(DeltaEncoderTest, RoundTripsOverAVarietyOfPairs) {
  struct Case {
    const char* name;
    Bytes old, fresh;
  };
  const Bytes program = vtest::ProgramLike(60000, 3);
  const Bytes bigProgram = vtest::ProgramLike(1200000, 5);  // checkpoints, parsed in halves
  const Bytes records = vtest::RecordFile(3000, 4);
  std::vector<Case> cases = {
      {"both empty", {}, {}},
      {"old empty", {}, vtest::RandomBytes(1000, 1)},
      {"new empty", vtest::RandomBytes(1000, 2), {}},
      {"identical", program, program},
      {"edited", program, vtest::EditedVersion(program, 4)},
      {"edited, large", bigProgram, vtest::EditedVersion(bigProgram, 6)},
      {"records", records, vtest::EditedRecords(records, 7)},
      {"unrelated", vtest::RandomBytes(5000, 5), vtest::RandomBytes(6000, 6)},
      {"zeros", Bytes(10000, 0), Bytes(12000, 0)},
      {"one byte", {7}, {8}},
      {"doubled", program, [&] {
         Bytes twice = program;
         twice.insert(twice.end(), program.begin(), program.end());
         return twice;
       }()},
  };
  const vpumake::ParseOptions pricings[] = {{"huffman", false, 4, 0}, {"matches", true, 7, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpumake::DeltaStats stats;
    Bytes compressed;
    Bytes commands = vpumake::EncodeDelta(c.old, c.fresh, &stats, &compressed);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), 0);
    EXPECT_EQ(Apply(c.old, commands, c.fresh.size()), c.fresh);
    EXPECT_EQ(stats.copiedBytes + stats.literalBytes, c.fresh.size());
    // The client inflates the compressed form with zlib.
    Bytes inflated(commands.size() + 1);
    uLongf length = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &length, compressed.data(),
                         static_cast<uLong>(compressed.size())),
              Z_OK);
    inflated.resize(length);
    EXPECT_EQ(inflated, commands);
    // Every pricing makes a valid stream, the ones that lose on these pairs too.
    vpumake::MatchFinder finder(c.old, c.fresh);
    for (const vpumake::ParseOptions& pricing : pricings) {
      SCOPED_TRACE(pricing.name);
      Bytes stream;
      ASSERT_TRUE(vpumake::ParseDelta(finder, pricing, nullptr, &stream, &stats));
      EXPECT_EQ(Apply(c.old, stream, c.fresh.size()), c.fresh);
    }
  }
}

// With libdeflate the command stream deflates below zlib's level 9, which
// the client inflates all the same.
TEST(DeltaEncoderTest, CommandsDeflateBelowZlibsLevel9) {
  const Bytes program = vtest::ProgramLike(200000, 11);
  Bytes rebuilt = vtest::ProgramLike(200000, 12);  // mostly literals
  rebuilt.insert(rebuilt.end(), program.begin(), program.begin() + 50000);
  Bytes compressed, zlib9;
  Bytes commands = vpumake::EncodeDelta(program, rebuilt, nullptr, &compressed);
  ASSERT_TRUE(vpumake::Compress9(commands.data(), commands.size(), &zlib9));
  if (std::string(vpumake::CommandCompressor()) == "zlib 9")
    EXPECT_EQ(compressed, zlib9);
  else
    EXPECT_LT(compressed.size(), zlib9.size());
}

TEST(DeltaEncoderTest, SmallEditsCostLittle) {
  const Bytes program = vtest::ProgramLike(200000, 8);
  const Bytes edited = vtest::EditedVersion(program, 9);
  vpumake::DeltaStats stats;
  Bytes commands = vpumake::EncodeDelta(program, edited, &stats);
  // About 600 inserted random bytes and 40 changed ones; everything else is copied.
  EXPECT_LT(stats.literalBytes, 1500u);
  // Leaves room for the literals plus the command words and moves around the edits.
  EXPECT_LT(commands.size(), 4000u);
  Bytes identical = vpumake::EncodeDelta(program, program);
  // A copy of 200000 bytes has the word 800000 plus its kind, which takes three bytes at seven
  // bits each; the end command adds one.
  EXPECT_LE(identical.size(), 8u) << "one copy and the end";
}

}  // namespace
