// The delta encoder's parser: chooses the copies and literals of the command
// stream by their estimated cost after deflate, over all ways through each
// stretch of new content between long matches (a shortest path, as optimal
// parsers of LZ compressors do).
#pragma once

#include <cstdint>
#include <functional>

#include "bytes.h"
#include "delta_encoder.h"
#include "match_finder.h"

namespace vpumake {

// How the parser prices the stream; the encoder tries a few and keeps the smallest.
struct ParseOptions {
  const char* name = "";
  // Literal bytes are priced with deflate's matches among recent new bytes,
  // not only by their Huffman cost (see LiteralCosts).
  bool literalMatches = false;
  int literalCommandBits = 4;    // charged when a literal run starts or its count grows a byte
  int copyCommandBits = 0;       // charged on top of a copy's bytes
  const Bytes* prior = nullptr;  // an earlier parse's stream, whose byte counts start the costs
};

// Called after each stretch with the new-content bytes covered and the stream
// written so far; returning false abandons the parse.
using ParseProgress = std::function<bool(std::int64_t position, const Bytes& stream)>;

// The command stream, ending with the 0 command, or false when abandoned.
bool ParseDelta(const MatchFinder& finder, const ParseOptions& options,
                const ParseProgress& progress, Bytes* stream, DeltaStats* stats);

}  // namespace vpumake
