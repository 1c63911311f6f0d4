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
// one; 0 or the failure that ends the run. The folder keeps the rights its
// creator's folders get: it holds downloads between their verification and
// their use.
std::uint32_t CreateSetupTemp();
// What earlier runs left behind, removed by a run that holds the instance
// lock (only then can no other setup be working in a folder of its own); a
// folder whose lock file a running setup holds is left whole. From then on
// RemoveSetupTemp clears such folders as well.
void RemoveStaleSetupTemps();
// At the end of the run: the lock file closed, the run's folder removed
// (what cannot go now goes at the next restart), and when this run created
// its folder, the program folder's leftover ".tmp" files that nothing holds
// or waits for the restart with.
void RemoveSetupTemp();
