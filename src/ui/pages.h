// The wizard pages the process chain shows, one function a page, and the
// maintenance flow that chains the menu page with its buttons. Each returns
// the page result: 5052 Next, 5051 Back, 2 cancelled (or the operation's
// result where it says so).
//
// Until the dialogs exist, every page answers as in a run that shows none:
// what the user would confirm is confirmed (Next), and what a page would set
// outside the interactive mode is set (the configuration page's "Typical"
// selection of an installation, the menu's preselected entry). A silent
// installation therefore runs through to its end instead of ending with 1223.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kPageNext = 5052;
inline constexpr std::uint32_t kPageBack = 5051;
inline constexpr std::uint32_t kPageCancelled = 2;
// The destination page, where an installation goes back to.
inline constexpr std::uint32_t kPageDestination = 252;

// The language page (273); Next applies the chosen language.
std::uint32_t ShowLanguagePage();
// Welcome, read-me, agreement, proxy settings (Internet only) and
// destination, from the start or from `startPage` (252).
std::uint32_t ShowWelcomeToDestinationPages(std::uint32_t startPage);
// The configuration page (255) on the product's selection for the
// operation.
std::uint32_t ShowConfigurationPage(std::uint32_t operation);
// Whether an installation keeps the administrator's selection (admin.ini
// names components in "Groups.setupini") instead of the "Typical" set.
bool AdministratorChoosesComponents();
// The installation-information page (253) and the confirmation page of a
// change, which shows the same.
std::uint32_t ShowInstallInfoPage(std::uint32_t operation);
// The Finished page (254): `textId` 0 takes the operation's text.
void ShowFinishedPage(std::uint32_t result, std::uint32_t textId);
// The proxy page (257); Next keeps the run's proxy settings.
std::uint32_t ShowProxyPage(bool inWizard);
// The maintenance flow of an installed product: sets the settings record's
// operation; 0, or 1223 when cancelled or stopped.
std::uint32_t RunMaintenanceFlow();
// The menu page's Next on the entry of `operation`: sets the operation, or,
// while another setup holds the lock (an automatic update), refuses Update,
// Repair and Change with a message, and the page stays (false).
bool AcceptMenuChoice(std::uint32_t operation);
