// What the product's own libraries tell the reports of setup.
#pragma once

#include <cstdint>
#include <string_view>

// The answer of "IsSystemSuitableForArPot" (no arguments, a boolean) of
// "mrkCmnS.dll" in the program folder: 1 or 0, or -1 when the library does
// not load or lacks the function.
std::int32_t SystemSuitableForArPot(std::string_view programFolder);
