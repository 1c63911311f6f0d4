/*
 * Turns the parser's literals and copies into command bytes, holding back the latest copy and
 * literal run until it is clear whether they change. A pending copy always lies before the pending
 * literals, and both are written in that order. Finish must come last, since it moves the stream
 * out.
 */
#include "command_writer.h"

#include <algorithm>

#include "match_finder.h"
#include "pkg/diff_package.h"

namespace vpumake {

void CommandWriter::Literals(std::uint32_t count) {
  if (m_literalCount == 0) m_literalStart = m_position;
  m_literalCount += count;
  m_position += count;
}

void CommandWriter::Copy(std::int64_t from, std::uint32_t length) {
  // With literals new[10..14) pending and a copy of 8 from old[100], a match of old[99] and
  // new[13] gives a copy of 9 from 99 and three literals.
  while (m_literalCount > 0 && from > 0 && length < kMaxCount &&
         m_old[from - 1] == m_new[m_position - 1]) {
    --from;
    ++length;
    --m_literalCount;
    --m_position;
  }
  if (m_literalCount > 0) {
    FlushLiterals();
  } else if (m_copyLength && m_copyFrom + m_copyLength == from &&
             std::uint64_t{m_copyLength} + length <= kMaxCount) {
    // Only reached without literals in between: 20 bytes from 100, then 5 from 120, become one
    // copy of 25.
    m_copyLength += length;
    m_position += length;
    return;
  }
  FlushCopy();
  m_copyFrom = from;
  m_copyLength = length;
  m_position += length;
}

Bytes CommandWriter::Finish(DeltaStats* stats) {
  FlushLiterals();
  FlushCopy();
  m_out.push_back(0);
  if (stats) *stats = m_stats;
  return std::move(m_out);
}

void CommandWriter::FlushCopy() {
  if (!m_copyLength) return;
  // Moves are relative to the end of the last written copy: with the cursor at 120, a copy from
  // 100 goes backward by 20.
  std::int64_t move = m_copyFrom - m_cursor;
  if (move == 0) {
    AppendVarint(&m_out, (m_copyLength << 2) | pkg::kCmdCopy);
  } else if (move > 0) {
    AppendVarint(&m_out, (m_copyLength << 2) | pkg::kCmdForward);
    AppendVarint(&m_out, static_cast<std::uint32_t>(move));
  } else {
    AppendVarint(&m_out, (m_copyLength << 2) | pkg::kCmdBackward);
    AppendVarint(&m_out, static_cast<std::uint32_t>(-move));
  }
  m_cursor = m_copyFrom + m_copyLength;
  ++m_stats.copies;
  m_stats.copiedBytes += m_copyLength;
  m_copyLength = 0;
}

// The pending copy comes first in the stream.
void CommandWriter::FlushLiterals() {
  FlushCopy();
  std::int64_t from = m_literalStart, end = m_literalStart + m_literalCount;
  while (from < end) {
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::int64_t>(end - from, kMaxCount));
    AppendVarint(&m_out, (count << 2) | pkg::kCmdLiteral);
    m_out.insert(m_out.end(), m_new + from, m_new + from + count);
    ++m_stats.literals;
    m_stats.literalBytes += count;
    from += count;
  }
  m_literalCount = 0;
}

}  // namespace vpumake
