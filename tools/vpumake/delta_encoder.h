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
// its CompressCommands form, as the diff package carries it, goes to
// `compressed` (may be null). Empty when the compression fails.
Bytes EncodeDelta(const Bytes& oldContent, const Bytes& newContent, DeltaStats* stats = nullptr,
                  Bytes* compressed = nullptr);

// compress2 at level 9.
bool Compress9(const std::uint8_t* data, std::size_t size, Bytes* out);

// A command stream as a diff package carries it: one zlib stream, as small as
// the deflate encoders at hand make it (libdeflate at its highest level where
// the tool was built with it, else compress2 at level 9). The client only
// inflates, so any valid stream serves; unlike a full package's, these bytes
// need not be zlib's own.
bool CompressCommands(const std::uint8_t* data, std::size_t size, Bytes* out);
// Which encoder CompressCommands uses, for the tool's report.
const char* CommandCompressor();

// Command-stream helpers, also for tests that write streams by hand.
void AppendVarint(Bytes* out, std::uint32_t value);
std::size_t VarintSize(std::uint32_t value);

}  // namespace vpumake
