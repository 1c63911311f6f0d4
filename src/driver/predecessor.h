// The older generation of the product (its key in the registry is
// "Software\Merak Software\Vorda32"), which must go before this one is
// installed, and the test of the Internet Explorer version an installation
// needs.
#pragma once

#include <cstdint>

// The key of the older generation under HKEY_LOCAL_MACHINE; its value
// "Version" tells that it is installed, "ROPath" where.
inline constexpr const char* kPredecessorKey = "Software\\Merak Software\\Vorda32";

// Whether the older generation is registered.
bool IsPredecessorInstalled();
// Removes the older generation: its helpers, services, drivers,
// registrations and files. Always 0.
std::uint32_t RemovePredecessor();

// Whether Internet Explorer is at least major.minor.
bool IeAtLeast(std::uint32_t major, std::uint32_t minor);
// The same test on a version text ("6.0.2900.2180").
bool VersionTextAtLeast(const char* version, std::uint32_t major, std::uint32_t minor);
