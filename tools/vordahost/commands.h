// The command groups of vordahost. Each takes the arguments after its group
// name and returns the exit status: 0 on success only.
#pragma once

#include <string>
#include <vector>

namespace vordahost {

using Args = std::vector<std::string>;

// Exit statuses of the tool.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // the operation failed, or the answer is "no"
inline constexpr int kUsage = 2;   // the command line was wrong

int RegCommand(const Args& args);
int MutexCommand(const Args& args);
int RestartRequestsCommand(const Args& args);
int HoldCommand(const Args& args);
int PendingCommand(const Args& args);
int MoveCommand(const Args& args);
int RestartCommand(const Args& args);
int AclGroupCommand(const Args& args);
int OwnerCommand(const Args& args);
int RightsCommand(const Args& args);
int AttribCommand(const Args& args);
int MessageBoxesCommand(const Args& args);
int DomainLogonsCommand(const Args& args);
int ServiceStateCommand(const Args& args);

// Prints "vordahost: " and the message to standard error.
void Complain(const std::string& message);
// "0x%08X" of a code.
std::string Hex(unsigned code);

}  // namespace vordahost
