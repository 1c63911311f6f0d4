// The maker's diff encoder: the command stream that turns an old content into
// a new one with copies from the old content and literals.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace vpumake {

struct DeltaStats {
  std::uint64_t copies = 0, copiedBytes = 0;
  std::uint64_t literals = 0, literalBytes = 0;
};

// The command stream (uncompressed), ending with the 0 command.
Bytes EncodeDelta(const Bytes& oldContent, const Bytes& newContent, DeltaStats* stats = nullptr);

// Command-stream helpers, also for tests that write streams by hand.
void AppendVarint(Bytes* out, std::uint32_t value);
std::size_t VarintSize(std::uint32_t value);

}  // namespace vpumake
