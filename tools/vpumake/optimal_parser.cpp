// The new content is cut into stretches that end where a long match begins
// (that match is taken as it is). Within a stretch every position keeps a few
// ways of reaching it, each with its cost so far and the old-content cursor it
// leaves; from each way a literal byte or a copy leads on. The copies tried at
// a position are the match at the way's cursor (new bytes inserted), on its
// diagonal (bytes replaced since the last copy) and the longest match anywhere.
// Ways that differ only in cost are merged; so a detour for a short match far
// away is weighed together with the move back that it costs later.
#include "optimal_parser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "command_writer.h"
#include "stream_cost.h"

namespace vpumake {
namespace {

constexpr int kWays = 8;                   // ways kept per position
constexpr std::uint32_t kNiceLength = 64;  // a match this long ends the stretch
constexpr std::int64_t kLongestStretch = 4096;
constexpr std::uint32_t kFollowLength = 8;    // the longest match is followed while this long
constexpr std::uint32_t kMinFarLength = 5;    // shorter ones far away rarely pay for their moves
constexpr std::int64_t kPruneCost = 40 * 16;  // ways this far behind the best lead nowhere
constexpr std::int64_t kSplitSize = 1 << 20;  // new contents this large are parsed in two halves
constexpr std::int64_t kWarmUp = 1 << 18;     // bytes before the second half that train its costs

// One way of reaching a position: its cost and the state it leaves.
struct Way {
  std::int64_t cost;    // sixteenths of a bit since the stretch began
  std::int64_t cursor;  // old-content cursor
  std::uint32_t run;    // literals since the last copy
  std::int32_t step;    // its last step
};

// The steps of the ways, for writing the one chosen.
struct Step {
  std::int32_t prev;     // the step before, -1 at the start of the stretch
  std::uint32_t length;  // new-content bytes the step covers
  std::int64_t from;     // copy source, -1 for a literal
};

struct Node {
  std::array<Way, kWays> ways;
  int count = 0;
};

// A literal count of `run` needs one more varint byte than `run - 1`.
bool CountGrows(std::uint32_t run) {
  return run == 32 || run == 4096 || run == (1u << 19) || run == (1u << 26);
}

// A command as the parser chose it, for writing again after another part.
struct Command {
  std::int64_t from;  // copy source, -1 for literals
  std::uint32_t length;
};

// Parses the new content part by part, each new[m_position..end) in one Run.
class Parser {
 public:
  Parser(const MatchFinder& finder, const ParseOptions& options, std::int64_t begin)
      : m_f(finder),
        m_options(options),
        m_position(begin),
        m_writer(finder.Old(), finder.New(), begin),
        m_literals(finder.New(), finder.NewSize(), m_bytes, options.literalMatches),
        m_nodes(static_cast<std::size_t>(kLongestStretch + kNiceLength + 1)) {
    if (options.prior) m_bytes.Seed(options.prior->data(), options.prior->size());
  }

  // Parses on to `end`, keeping the commands when asked; false when
  // `progress` or `stop` ends the parse early.
  bool Run(std::int64_t end, bool keepCommands, const ParseProgress& progress,
           const std::atomic<bool>* stop) {
    m_end = end;
    m_keepCommands = keepCommands;
    while (m_position < m_end) {
      m_position = Stretch(m_position, &m_way);
      if (stop && stop->load(std::memory_order_relaxed)) return false;
      if (progress && !progress(m_writer.Position(), m_writer.Stream())) return false;
    }
    return true;
  }

  // Writes the commands another parser chose for the part that follows.
  void Append(const std::vector<Command>& commands) {
    for (const Command& command : commands) {
      if (command.from < 0)
        m_writer.Literals(command.length);
      else
        m_writer.Copy(command.from, command.length);
    }
  }

  Bytes Finish(DeltaStats* stats) { return m_writer.Finish(stats); }
  const std::vector<Command>& Commands() const { return m_commands; }

 private:
  void WriteLiterals(std::uint32_t count) {
    m_writer.Literals(count);
    if (m_keepCommands) m_commands.push_back({-1, count});
  }
  void WriteCopy(std::int64_t from, std::uint32_t length) {
    m_writer.Copy(from, length);
    if (m_keepCommands) m_commands.push_back({from, length});
  }

  std::int64_t CopyCost(std::int64_t cursor, const Match& match) const {
    std::int64_t move = match.position - cursor;
    std::uint32_t kind = move == 0 ? 3 : move > 0 ? 1 : 2;
    std::int64_t cost = m_bytes.Varint((match.length << 2) | kind) + m_options.copyCommandBits * 16;
    if (move) cost += m_bytes.Varint(static_cast<std::uint32_t>(move < 0 ? -move : move));
    return cost;
  }

  // Keeps the way if it is among the cheapest to its position; one way per
  // cursor and literal run.
  void Insert(std::int64_t j, Way way, const Step& step) {
    m_touched = std::max(m_touched, j);
    Node& node = m_nodes[static_cast<std::size_t>(j)];
    int slot = -1;  // the way in the same state, else the dearest
    bool same = false;
    for (int k = 0; k < node.count && !same; ++k) {
      same = node.ways[k].cursor == way.cursor && node.ways[k].run == way.run;
      if (same || slot < 0 || node.ways[k].cost > node.ways[slot].cost) slot = k;
    }
    if (!same && node.count < kWays)
      slot = node.count++;
    else if (way.cost >= node.ways[slot].cost)
      return;
    m_steps.push_back(step);
    way.step = static_cast<std::int32_t>(m_steps.size() - 1);
    node.ways[slot] = way;
  }

  // Writes the way whose last step is `index`.
  void Commit(std::int32_t index) {
    m_path.clear();
    for (std::int32_t k = index; m_steps[static_cast<std::size_t>(k)].prev >= 0;
         k = m_steps[static_cast<std::size_t>(k)].prev)
      m_path.push_back(k);
    std::uint32_t literals = 0;
    for (auto it = m_path.rbegin(); it != m_path.rend(); ++it) {
      const Step& step = m_steps[static_cast<std::size_t>(*it)];
      if (step.from < 0) {
        ++literals;
        continue;
      }
      if (literals) WriteLiterals(literals);
      literals = 0;
      WriteCopy(step.from, step.length);
    }
    if (literals) WriteLiterals(literals);
  }

  std::int64_t Stretch(std::int64_t start, Way* first) {
    const Bytes& stream = m_writer.Stream();
    m_bytes.Add(stream.data() + m_costed, stream.size() - m_costed);
    m_costed = stream.size();
    m_steps.clear();
    m_steps.push_back(Step{-1, 0, -1});
    for (std::int64_t j = 0; j <= m_touched; ++j) m_nodes[static_cast<std::size_t>(j)].count = 0;
    m_touched = 0;
    m_nodes[0].ways[0] = Way{0, first->cursor, first->run, 0};
    m_nodes[0].count = 1;
    Match far;
    std::int64_t farAt = -1;
    for (std::int64_t i = start;; ++i) {
      std::int64_t j = i - start;
      const Node& node = m_nodes[static_cast<std::size_t>(j)];
      int best = 0;
      for (int k = 1; k < node.count; ++k)
        if (node.ways[k].cost < node.ways[best].cost) best = k;
      const Way bestWay = node.ways[best];
      if (i == m_end || j == kLongestStretch) {
        Commit(bestWay.step);
        *first = bestWay;
        return i;
      }

      // The longest match anywhere, followed along its alignment while it stays long.
      if (farAt >= 0 && far.length >= (i - farAt) + kFollowLength) {
        far.position += i - farAt;
        far.length -= static_cast<std::uint32_t>(i - farAt);
      } else {
        far = m_f.Longest(i, bestWay.cursor + bestWay.run);
        far.length = static_cast<std::uint32_t>(std::min<std::int64_t>(far.length, m_end - i));
      }
      farAt = i;

      const std::int64_t cap = std::min<std::int64_t>(kNiceLength, m_end - i);
      std::array<std::array<Match, 3>, kWays> copies;
      std::array<int, kWays> copyCount;
      std::int64_t longCost = -1;
      int longWay = -1;
      Match longMatch;
      for (int k = 0; k < node.count; ++k) {
        const Way& way = node.ways[k];
        int c = 0;
        if (std::uint32_t length = m_f.Length(way.cursor, i, cap))
          copies[k][c++] = {way.cursor, length};
        if (way.run) {
          if (std::uint32_t length = m_f.Length(way.cursor + way.run, i, cap))
            copies[k][c++] = {way.cursor + way.run, length};
        }
        bool seen = false;
        for (int n = 0; n < c; ++n) seen |= copies[k][n].position == far.position;
        if (far.length >= kMinFarLength && !seen) copies[k][c++] = far;
        copyCount[k] = c;
        for (int n = 0; n < c; ++n) {
          if (copies[k][n].length < kNiceLength) continue;
          std::int64_t cost = way.cost + CopyCost(way.cursor, copies[k][n]);
          if (longWay < 0 || cost < longCost) {
            longCost = cost;
            longWay = k;
            longMatch = copies[k][n];
          }
        }
      }
      if (longWay >= 0) {
        Commit(node.ways[longWay].step);
        std::uint32_t length = longMatch.position == far.position
                                   ? far.length
                                   : m_f.Length(longMatch.position, i, m_end - i);
        WriteCopy(longMatch.position, length);
        *first = Way{0, longMatch.position + length, 0, 0};
        return i + length;
      }

      std::int64_t literal = m_literals.At(i);
      for (int k = 0; k < node.count; ++k) {
        const Way way = node.ways[k];
        if (way.cost > bestWay.cost + kPruneCost) continue;
        std::uint32_t run = way.run + 1;
        std::int64_t command =
            way.run == 0 || CountGrows(run) ? m_options.literalCommandBits * 16 : 0;
        Insert(j + 1, Way{way.cost + literal + command, way.cursor, run, 0}, Step{way.step, 1, -1});
        for (int n = 0; n < copyCount[k]; ++n) {
          const Match& copy = copies[k][n];
          Insert(j + copy.length,
                 Way{way.cost + CopyCost(way.cursor, copy), copy.position + copy.length, 0, 0},
                 Step{way.step, copy.length, copy.position});
        }
      }
    }
  }

  const MatchFinder& m_f;
  const ParseOptions m_options;
  std::int64_t m_position;
  Way m_way{0, 0, 0, 0};  // the state the last stretch left
  std::int64_t m_end = 0;
  bool m_keepCommands = false;
  std::vector<Command> m_commands;
  CommandWriter m_writer;
  ByteCosts m_bytes;
  std::size_t m_costed = 0;  // stream bytes the costs have seen
  LiteralCosts m_literals;
  std::vector<Step> m_steps;
  std::vector<Node> m_nodes;
  std::int64_t m_touched = 0;
  std::vector<std::int32_t> m_path;
};

}  // namespace

// A large content is parsed in two halves at once. The second half begins
// with a cursor of its own, after a stretch before it that only trains its
// costs; its commands are written after the first half's, where each move is
// measured from the cursor the first half left.
bool ParseDelta(const MatchFinder& finder, const ParseOptions& options,
                const ParseProgress& progress, Bytes* stream, DeltaStats* stats) {
  const std::int64_t size = finder.NewSize();
  Parser first(finder, options, 0);
  if (size < kSplitSize) {
    if (!first.Run(size, false, progress, nullptr)) return false;
    *stream = first.Finish(stats);
    return true;
  }
  const std::int64_t half = size / 2;
  Parser second(finder, options, half - kWarmUp);
  std::atomic<bool> stop{false};
  bool secondDone = false;
  auto parseSecond = [&] {
    secondDone = second.Run(half, false, nullptr, &stop) && second.Run(size, true, nullptr, &stop);
  };
  std::thread helper;
  try {
    helper = std::thread(parseSecond);
  } catch (const std::system_error&) {
    // No thread to be had: the second half follows the first.
  }
  bool firstDone = first.Run(half, false, progress, nullptr);
  if (!firstDone) stop = true;
  if (helper.joinable())
    helper.join();
  else if (firstDone)
    parseSecond();
  if (!firstDone || !secondDone) return false;
  first.Append(second.Commands());
  *stream = first.Finish(stats);
  return true;
}

}  // namespace vpumake
