// Helpers of the package library's tests: the signing key, scratch files and
// deterministic test data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bytes.h"
#include "key_file.h"
#include "maker.h"

namespace vtest {

using vpumake::Bytes;
using vpumake::ToBytes;

// The development key pair (private half), as the maker signs with it.
const vpumake::DsaKey& TestKey();

// Writes bytes to a file of the machine (Windows path); fails the test on error.
void WriteBytes(const std::string& path, const Bytes& data);
Bytes ReadBytes(const std::string& path);

// Deterministic pseudo-random bytes.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
// Something like a program file: runs of code-like bytes, tables, text and zeros.
Bytes ProgramLike(std::size_t size, std::uint32_t seed);
// A new version of `old`: changed bytes, an insertion, a deletion, a moved block.
Bytes EditedVersion(const Bytes& old, std::uint32_t seed);
// Something like a database file: fixed 78-byte records (id, flags, digest, a
// name padded with zeros, a random pattern), and a new version of it with
// scattered changed fields, deleted and inserted records.
Bytes RecordFile(std::size_t records, std::uint32_t seed);
Bytes EditedRecords(const Bytes& old, std::uint32_t seed);

// A test fixture with a fresh scratch folder.
class PkgTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = ScratchFolder(); }
  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
  std::string m_dir;

 private:
  static std::string ScratchFolder();
};

}  // namespace vtest
