// The maker's operations on whole files held in memory: signing, packing,
// diffing, patching and the database's expanded form. The command-line tool
// and the tests build their data with these.
#pragma once

#include <string>

#include "bytes.h"
#include "delta_encoder.h"
#include "key_file.h"
#include "pkg/errors.h"

namespace vpumake {

enum class BlockKind { kBin, kText, kMd5 };

// Appends a signature block of the given kind to `file`, signing all of it.
// The text block ends with CR LF. `prefix` (may be null) is the comment prefix
// of the MD5 text digest.
bool AppendSignature(Bytes* file, BlockKind kind, const DsaKey* key, const char* prefix,
                     std::string* error);
// The 40-byte binary block (signature, "MRKSignd") for `data`.
bool SignatureOf(const Bytes& data, const DsaKey& key, std::uint8_t* signature,
                 std::string* error);

// The verdict on a file held in memory, as DSA_FileVerify gives it; with
// `key` null, the key built into the program.
pkg::Result VerifyBytes(const Bytes& file, int mode, const char* prefix,
                        const pkg::DsaPublicKey* key);

// A full package exactly as SaveFullPackage writes it, without a block.
bool BuildFullPackage(const Bytes& content, Bytes* package, std::string* error);
// The same, signed.
bool MakeFullPackage(const Bytes& content, const DsaKey& key, Bytes* package, std::string* error);
// Content of a full package (the block is not checked here).
pkg::Result ReadFullPackage(const Bytes& package, Bytes* content);

// A signed diff package from the old to the new content. It carries the
// signature of the new version's full package, which is returned in
// `newPackageSignature` (may be null) and is what the rebuilt package must carry.
bool MakeDiffPackage(const Bytes& oldContent, const Bytes& newContent, const DsaKey& key,
                     Bytes* diff, std::uint8_t* newPackageSignature, DeltaStats* stats,
                     std::string* error);
// Applies a diff package (as PerformDiff does); checks the old length.
pkg::Result ApplyDiffPackage(const Bytes& oldContent, const Bytes& diff, Bytes* newContent,
                             std::string* error);

// The expanded form of final database bytes: every zlib stream in it that
// compress2 at level 9 reproduces exactly is stored inflated, the rest as
// plain copies.
Bytes ExpandDatabase(const Bytes& finalBytes, std::size_t* streamsFound = nullptr);
pkg::Result CollapseDatabase(const Bytes& expanded, Bytes* finalBytes);

}  // namespace vpumake
