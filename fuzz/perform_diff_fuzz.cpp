// Input: 2 bytes old length, 2 bytes output length, the old content, then the
// command stream.
#include "fuzz_limits.h"
#include "pkg/diff_package.h"

namespace {

// What Check remembers between calls: the announced length, the highest value reported so far, and
// the kind of the latest call, with -1 before the first.
struct Progress {
  std::uint32_t length = 0, last = 0;
  int state = -1;
};

// Enforces the callback order: kind 0 may only come first, kind 1 must rise strictly without
// passing the length, and nothing may follow kind 2. With length 100, the values 40 and 100 pass,
// but 40 twice traps. Kind 1 without a prior kind 0 traps as well, since length is still 0.
void Check(void* context, int kind, std::uint32_t value) {
  auto* p = static_cast<Progress*>(context);
  if (kind == 0) {
    if (p->state != -1) __builtin_trap();
    p->length = value;
  } else if (kind == 1) {
    if (p->state == 2 || value <= p->last || value > p->length) __builtin_trap();
    p->last = value;
  } else if (kind == 2) {
    if (p->state == 2 || value != 0) __builtin_trap();
  } else {
    __builtin_trap();
  }
  p->state = kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t oldLength = data[0] | data[1] << 8, outLength = data[2] | data[3] << 8;
  // An old length beyond the input is cut to what remains: with size 10 and a stated 100, the old
  // content gets 6 bytes and the command stream is empty.
  if (4 + oldLength > size) oldLength = size - 4;
  const std::uint8_t* old = data + 4;
  const std::uint8_t* commands = old + oldLength;
  std::size_t commandsLength = size - 4 - oldLength;
  // Copies of the inputs at exact sizes, so that the sanitizer sees every overrun.
  std::uint8_t* oldCopy = new std::uint8_t[oldLength];
  std::uint8_t* commandCopy = new std::uint8_t[commandsLength];
  std::uint8_t* out = new std::uint8_t[outLength];
  for (std::size_t i = 0; i < oldLength; ++i) oldCopy[i] = old[i];
  for (std::size_t i = 0; i < commandsLength; ++i) commandCopy[i] = commands[i];
  Progress progress;
  pkg::PerformDiff(oldCopy, static_cast<std::uint32_t>(oldLength), out,
                   static_cast<std::uint32_t>(outLength), commandCopy,
                   static_cast<std::uint32_t>(commandsLength), Check, &progress);
  // PerformDiff's result is ignored because arbitrary commands may be refused, yet the closing
  // kind 2 call is required either way.
  if (progress.state != 2) __builtin_trap();
  delete[] oldCopy;
  delete[] commandCopy;
  delete[] out;
  return 0;
}
