/*
 * Supplies the package tests with a signing key, file access and generated data. The generators
 * draw from a seeded Random in a fixed order, so a failing test can be repeated with the same
 * bytes; adding or moving one draw changes everything generated after it. Each generator scales
 * the seed by its own factor, so equal seeds do not start them from the same state. The two
 * editing functions take existing bytes and derive a changed version without touching the input.
 */
#include "pkg_fixture.h"

#include <algorithm>
#include <vector>

#include "os/file.h"
#include "support/test_machine.h"
#include "test_key.h"

namespace vtest {

const vpumake::DsaKey& TestKey() {
  // Parsed once, at the first call, and then shared by reference. A key that does not parse is
  // reported as a test failure at that point, not at each use.
  static const vpumake::DsaKey key = [] {
    vpumake::DsaKey parsed;
    std::string error;
    if (!vpumake::ParseKeyText(kTestPrivateKeyText, true, &parsed, &error)) {
      ADD_FAILURE() << "test key: " << error;
    }
    return parsed;
  }();
  return key;
}

void WriteBytes(const std::string& path, const Bytes& data) {
  // The assertion leaves only this function, so the calling test runs on after a failed write.
  ASSERT_EQ(os::WriteWholeFile(path, std::string(data.begin(), data.end())), os::kOk) << path;
}

Bytes ReadBytes(const std::string& path) {
  std::string content;
  EXPECT_TRUE(os::ReadWholeFile(path, &content)) << path;
  return Bytes(content.begin(), content.end());
}

namespace {

// A linear congruential generator modulo 2^64. Its low bits repeat after short periods, so the
// result is taken from bit 33 upwards, which leaves 31 bits and keeps it non-negative as an int.
struct Random {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

}  // namespace

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  Random random{seed * 2654435761ull + 1};
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(random.Next());
  return out;
}

Bytes ProgramLike(std::size_t size, std::uint32_t seed) {
  Random random{seed * 40503ull + 7};
  Bytes out;
  static const char* const kWords[] = {"Vorda", "scanner", "update", "package", "signature",
                                       "database", "Merak", "engine", "quarantine", "report"};
  // Runs are appended whole, so the last one may pass the size and is cut by the resize below. A
  // size of 0 draws nothing.
  while (out.size() < size) {
    switch (random.Next() % 4) {
      case 0:  // code: a small instruction alphabet with addresses
        // A run has 64 to 575 bytes. Every fifth is arbitrary, like part of an address, and the
        // others lie in 0x40 to 0x57.
        for (int i = 0, n = 64 + random.Next() % 512; i < n; ++i)
          out.push_back(static_cast<std::uint8_t>(i % 5 == 0 ? random.Next() : 0x40 + random.Next() % 24));
        break;
      case 1:  // a table of 32-bit offsets
        // The entries rise by 16 and are little-endian: a base of 0x12340 gives 40 23 01 00, then
        // 50 23 01 00.
        for (std::uint32_t i = 0, base = random.Next() % 0x100000, n = 16 + random.Next() % 64; i < n; ++i)
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>((base + 16 * i) >> (8 * b)));
        break;
      case 2:  // text
        for (int i = 0, n = 4 + random.Next() % 24; i < n; ++i) {
          const char* word = kWords[random.Next() % 10];
          out.insert(out.end(), word, word + std::char_traits<char>::length(word));
          out.push_back(' ');
        }
        break;
      default:  // padding
        out.insert(out.end(), 16 + random.Next() % 200, 0);
    }
  }
  out.resize(size);
  return out;
}

Bytes EditedVersion(const Bytes& old, std::uint32_t seed) {
  Random random{seed * 97ull + 3};
  Bytes out = old;
  // Positions are drawn modulo the size, so an empty input must leave before the first draw.
  if (out.empty()) return RandomBytes(100, seed);
  // The mask is 1 to 255 and never 0, so each step really changes the byte it hits.
  for (int i = 0; i < 40; ++i) out[random.Next() % out.size()] ^= static_cast<std::uint8_t>(1 + random.Next() % 255);
  std::size_t at = random.Next() % out.size();
  Bytes inserted = RandomBytes(300 + random.Next() % 300, seed + 1);
  out.insert(out.begin() + at, inserted.begin(), inserted.end());
  std::size_t from = random.Next() % out.size();
  // The end is clamped, so a deletion near the end takes fewer than 200 bytes.
  out.erase(out.begin() + from, out.begin() + std::min(out.size(), from + 200));
  // Move a block from the middle to the front.
  std::size_t blockStart = out.size() / 2, blockSize = std::min<std::size_t>(out.size() / 8, 5000);
  // The block is copied before it is erased. It starts at the half and spans at most an eighth, so
  // it stays inside: with 800 bytes it is 400 to 499.
  Bytes block(out.begin() + blockStart, out.begin() + blockStart + blockSize);
  out.erase(out.begin() + blockStart, out.begin() + blockStart + blockSize);
  out.insert(out.begin(), block.begin(), block.end());
  return out;
}

namespace {

// The sum of the fields Record appends: 4 + 1 + 1 + 16 + 24 + 32. EditedRecords splits by it, so
// the two must change together.
constexpr std::size_t kRecordSize = 78;

Bytes Record(Random& random, std::uint32_t id) {
  static const char* const kNames[] = {"W32/Vorda.", "W32/scanner.", "W32/update.",
                                       "W32/quarantine.", "W32/Merak."};
  Bytes record;
  for (int b = 0; b < 4; ++b) record.push_back(static_cast<std::uint8_t>(id >> (8 * b)));
  record.push_back(static_cast<std::uint8_t>(random.Next() % 4));
  record.push_back(0);
  for (int b = 0; b < 16; ++b) record.push_back(static_cast<std::uint8_t>(random.Next()));
  const char* name = kNames[random.Next() % 5];
  Bytes field(name, name + std::char_traits<char>::length(name));
  for (int b = 0; b < 3; ++b) field.push_back(static_cast<std::uint8_t>('A' + random.Next() % 8));
  // The longest name has 15 letters plus 3 drawn ones, 18 in all, so the resize only pads and
  // never cuts.
  field.resize(24, 0);
  record.insert(record.end(), field.begin(), field.end());
  for (int b = 0; b < 32; ++b) record.push_back(static_cast<std::uint8_t>(random.Next()));
  return record;
}

}  // namespace

Bytes RecordFile(std::size_t records, std::uint32_t seed) {
  Random random{seed * 7919ull + 5};
  Bytes out;
  for (std::size_t i = 0; i < records; ++i) {
    Bytes record = Record(random, static_cast<std::uint32_t>(i));
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

Bytes EditedRecords(const Bytes& old, std::uint32_t seed) {
  Random random{seed * 104729ull + 11};
  std::vector<Bytes> records;
  // An incomplete record at the end is left out of the new version.
  for (std::size_t at = 0; at + kRecordSize <= old.size(); at += kRecordSize)
    records.emplace_back(old.begin() + at, old.begin() + at + kRecordSize);
  if (records.empty()) return RandomBytes(kRecordSize, seed);
  std::size_t count = records.size();
  // The numbers of edits come from the original count: 1000 records get 6 changes, 3 deletions and
  // 11 insertions, and end as 1008.
  for (std::size_t i = 0; i < count / 200 + 1; ++i) {  // changed fields
    Bytes& record = records[random.Next() % records.size()];
    record[4] = static_cast<std::uint8_t>(random.Next() % 4);
    // Offsets 6 to 21 are the 16 random bytes after the id and the two single bytes.
    record[6 + random.Next() % 16] = static_cast<std::uint8_t>(random.Next());
  }
  // The size condition keeps at least one record.
  for (std::size_t i = 0; i < count / 400 + 1 && records.size() > 1; ++i)  // deleted
    records.erase(records.begin() + random.Next() % records.size());
  // The extra 1 allows a position after the last record. New ids go on from the old count, so they
  // do not repeat those of RecordFile.
  for (std::size_t i = 0; i < count / 100 + 1; ++i)  // inserted
    records.insert(records.begin() + random.Next() % (records.size() + 1),
                   Record(random, static_cast<std::uint32_t>(count + i)));
  Bytes out;
  for (const Bytes& record : records) out.insert(out.end(), record.begin(), record.end());
  return out;
}

// The qualification matters: inside the class the plain name would find this member and call
// itself forever.
std::string PkgTest::ScratchFolder() { return vtest::ScratchFolder(); }

}  // namespace vtest
