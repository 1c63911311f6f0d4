// The checks of a file that a run has made already: the MD5 of the whole
// file and the verification of its signature block, kept while the file is
// the one that was checked (its path and identity: size, write time, change
// time where the system keeps one, volume and file index). An update asks
// the same questions of the same files many times (the descriptions at every
// load, each package whenever a plan is made, the installed files at the
// start and before the installation); a file that changed in between is
// checked again, since any write or replacement gives it another identity.
// Off unless a program asks for it: setup keeps them for its run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/file.h"
#include "pkg/md5.h"

namespace pkg {

class FileStream;

void KeepVerdicts(bool keep);
bool KeepingVerdicts();
// Forgets every verdict (tests).
void ForgetVerdicts();
// How many checks a kept verdict answered so far (tests).
std::uint64_t VerdictsUsed();

// The signature block of a file whose signature verified: its kind, its
// stored value, and for the MD5 kind the comment prefix it verified with.
struct SignatureVerdict {
  int kind = -1;
  std::uint8_t stored[40] = {};
  std::string prefix;
  bool withPrefix = false;
};

// Lookups and records for an open stream; false when nothing is known (or
// verdicts are not kept, or the file's identity cannot be told).
bool FindDigest(const FileStream& stream, std::uint8_t* digest);
void RecordDigest(const FileStream& stream, const std::uint8_t* digest);
bool FindSignature(const FileStream& stream, SignatureVerdict* verdict);
void RecordSignature(const FileStream& stream, const SignatureVerdict& verdict);

}  // namespace pkg
