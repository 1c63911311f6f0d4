// Writes the command stream of a diff as the parser chooses its copies and
// literals, in the cheapest form of each command: a copy at the cursor needs no
// move, a copy grows backward into the literals before it, and a copy that
// continues the one before it joins it.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "delta_encoder.h"

namespace vpumake {

class CommandWriter {
 public:
  // Both contents must outlive the writer. The commands begin at new[start].
  CommandWriter(const std::uint8_t* oldContent, const std::uint8_t* newContent,
                std::int64_t start = 0)
      : m_old(oldContent), m_new(newContent), m_position(start) {}

  // The next `count` bytes of the new content go out as literals.
  void Literals(std::uint32_t count);
  // The next `length` bytes of the new content are old[from..].
  void Copy(std::int64_t from, std::uint32_t length);
  // Writes what is pending and the end command.
  Bytes Finish(DeltaStats* stats);

  // The commands written so far; the last copy and literal run wait until the
  // next command shows whether they grow.
  const Bytes& Stream() const { return m_out; }
  // New-content bytes covered so far, pending ones included.
  std::int64_t Position() const { return m_position; }

 private:
  void FlushCopy();
  void FlushLiterals();

  const std::uint8_t* m_old;
  const std::uint8_t* m_new;
  Bytes m_out;
  DeltaStats m_stats;
  std::int64_t m_position;
  std::int64_t m_cursor = 0;  // the old-content cursor after the written commands
  std::int64_t m_copyFrom = 0;
  std::uint32_t m_copyLength = 0;   // pending copy, 0 for none
  std::int64_t m_literalStart = 0;  // pending literals: new[start..m_position)
  std::int64_t m_literalCount = 0;
};

}  // namespace vpumake
