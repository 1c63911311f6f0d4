// The maker's encoder: whatever the pair, PerformDiff of its stream gives the
// new content, and it finds the shared bytes.
#include "delta_encoder.h"
#include "pkg/diff_package.h"
#include "pkg_fixture.h"
#include "suffix_array.h"

namespace {

using vtest::Bytes;

Bytes Apply(const Bytes& old, const Bytes& commands, std::size_t size) {
  Bytes out(size);
  EXPECT_TRUE(pkg::PerformDiff(old.data(), static_cast<std::uint32_t>(old.size()), out.data(),
                               static_cast<std::uint32_t>(size), commands.data(),
                               static_cast<std::uint32_t>(commands.size()), nullptr, nullptr));
  return out;
}

TEST(SuffixArrayTest, MatchesANaiveSort) {
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    Bytes data = vtest::RandomBytes(seed * 13, seed);
    for (auto& byte : data) byte %= (seed % 3 == 0 ? 2 : seed % 3 == 1 ? 4 : 255);
    std::vector<std::int32_t> naive(data.size());
    for (std::size_t i = 0; i < naive.size(); ++i) naive[i] = static_cast<std::int32_t>(i);
    std::sort(naive.begin(), naive.end(), [&](std::int32_t a, std::int32_t b) {
      return std::lexicographical_compare(data.begin() + a, data.end(), data.begin() + b, data.end());
    });
    EXPECT_EQ(vpumake::BuildSuffixArray(data.data(), static_cast<std::int32_t>(data.size())), naive)
        << seed;
  }
}

TEST(DeltaEncoderTest, RoundTripsOverAVarietyOfPairs) {
  struct Case {
    const char* name;
    Bytes old, fresh;
  };
  const Bytes program = vtest::ProgramLike(60000, 3);
  std::vector<Case> cases = {
      {"both empty", {}, {}},
      {"old empty", {}, vtest::RandomBytes(1000, 1)},
      {"new empty", vtest::RandomBytes(1000, 2), {}},
      {"identical", program, program},
      {"edited", program, vtest::EditedVersion(program, 4)},
      {"unrelated", vtest::RandomBytes(5000, 5), vtest::RandomBytes(6000, 6)},
      {"zeros", Bytes(10000, 0), Bytes(12000, 0)},
      {"one byte", {7}, {8}},
      {"doubled", program, [&] {
         Bytes twice = program;
         twice.insert(twice.end(), program.begin(), program.end());
         return twice;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpumake::DeltaStats stats;
    Bytes commands = vpumake::EncodeDelta(c.old, c.fresh, &stats);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), 0);
    EXPECT_EQ(Apply(c.old, commands, c.fresh.size()), c.fresh);
    EXPECT_EQ(stats.copiedBytes + stats.literalBytes, c.fresh.size());
  }
}

TEST(DeltaEncoderTest, SmallEditsCostLittle) {
  const Bytes program = vtest::ProgramLike(200000, 8);
  const Bytes edited = vtest::EditedVersion(program, 9);
  vpumake::DeltaStats stats;
  Bytes commands = vpumake::EncodeDelta(program, edited, &stats);
  // About 600 inserted random bytes and 40 changed ones; everything else is copied.
  EXPECT_LT(stats.literalBytes, 1500u);
  EXPECT_LT(commands.size(), 4000u);
  Bytes identical = vpumake::EncodeDelta(program, program);
  EXPECT_LE(identical.size(), 8u) << "one copy and the end";
}

}  // namespace
