// The maker's diff encoder: the command stream that turns an old content into
// a new one with copies from the old content and literals.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace vpumake {

struct DeltaStats {
  std::uint64_t copies = 0, copiedBytes = 0;
  std::uint64_t literals = 0, literalBytes = 0;
  const char* parse = "";  // the pricing of the parse that was kept
};

// The command stream (uncompressed), ending with the 0 command. The encoder
// parses the pair in a few ways and keeps the stream that deflates smallest;
// its compress2 form at level 9, as the diff package carries it, goes to
// `compressed` (may be null). Empty when zlib fails.
Bytes EncodeDelta(const Bytes& oldContent, const Bytes& newContent, DeltaStats* stats = nullptr,
                  Bytes* compressed = nullptr);

// compress2 at level 9.
bool Compress9(const std::uint8_t* data, std::size_t size, Bytes* out);

// Command-stream helpers, also for tests that write streams by hand.
void AppendVarint(Bytes* out, std::uint32_t value);
std::size_t VarintSize(std::uint32_t value);

}  // namespace vpumake
