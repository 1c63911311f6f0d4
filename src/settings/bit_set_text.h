// The text form in which setup.ini keeps a bit set: each 32-bit word as its
// four bytes from the lowest to the highest, two upper-case hexadecimal
// digits a byte, so the first bits appear in the first two digits.
#pragma once

#include <string>
#include <string_view>

class BitSet;

std::string BitSetToText(const BitSet& set);
// Fills `set` from the text: a shorter text leaves the rest clear, a longer
// one is read only as far as the set has words, and the reading stops at the
// first pair that is not two hexadecimal digits.
void BitSetFromText(std::string_view text, BitSet* set);
