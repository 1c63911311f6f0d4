// The command line of setup: splitting, and the two parsing passes. Pass 1
// picks the operation right after the log starts; pass 2 runs after the
// stored settings are loaded, so that its options override them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SGW32P;

std::vector<std::string> SplitCommandLine(std::string_view text);

// Pass 1: sets the operation and its options; leaves in `args` only what it
// did not consume, in order.
void ParseOperationSwitches(SGW32P& settings, std::vector<std::string>& args);
// Pass 2: the options over stored settings; logs switches it does not know.
void ParseOptionSwitches(SGW32P& settings, const std::vector<std::string>& args);

// How a switch takes its value: not at all, the next argument whatever it
// is, or the next argument unless that is a switch of its own.
enum class SwitchValue { kNone, kRequired, kOptional };
struct SwitchInfo {
  std::string_view name;  // as compared, with "/"
  SwitchValue value;
  int pass;  // 1 or 2
};
// Every switch the two passes know, in their order: what the
// administrators' reference lists.
std::vector<SwitchInfo> KnownSwitches();

std::uint16_t LanguageFromCode(std::string_view code);

// The command line with the values of secret switches ("/updsvcpwd")
// replaced by asterisks, for the log; `secrets` receives the values.
std::string MaskCommandLineSecrets(std::string_view commandLine, std::vector<std::string>* secrets);
