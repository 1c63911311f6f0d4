// The product commands of vpumake: product-files and mirror.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vpumake {

using Positional = std::vector<std::string>;
using Options = std::map<std::string, std::string>;

// Exit statuses as the other commands: 0 done, 1 failed, 2 wrong command line.
int ProductFilesCommand(const Positional& positional, const Options& options);
int MirrorCommand(const Positional& positional, const Options& options);

// The default of --product: "product" beside the program, or the product
// definition of the source tree whose build folder holds the program; empty
// when there is neither.
std::string DefaultProductFolder();
// The folder of the running program.
std::string ProgramFolder();

}  // namespace vpumake
