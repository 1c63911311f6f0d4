// Setup's private temporary folder: one per run in the system's temporary
// folder, kept from other setups' clean-up by a lock file while the run lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The system's temporary folder, optionally joined with a name; with
// `create` the path is made and opened to everybody.
std::string ChooseTempBase(std::string_view name, bool create, std::uint32_t* error = nullptr);

// Makes the run's folder (the "%TEMP%" macro) unless the command line named
// one; 0 or the failure that ends the run.
std::uint32_t CreateSetupTemp();
// At the end of the program: the lock file closed, every setup's folder that
// is not in use removed, and the program folder's leftover ".tmp" files.
void RemoveSetupTemp();
