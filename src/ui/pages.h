// The wizard pages the process chain shows, one function a page, and the
// maintenance flow that chains the menu page with its buttons. Each returns
// the page result: 5052 Next, 5051 Back, 2 cancelled (or the operation's
// result where it says so).
//
// Pages appear only in the interactive mode; elsewhere, and on a machine
// that cannot show them, a page answers as a run that shows none: what the
// user would confirm is confirmed (Next), and what a page would set outside
// the interactive mode is set (the configuration page's "Typical" selection
// of an installation, the menu's preselected entry).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

inline constexpr std::uint32_t kPageNext = 5052;
inline constexpr std::uint32_t kPageBack = 5051;
inline constexpr std::uint32_t kPageCancelled = 2;
// The destination page, where an installation goes back to.
inline constexpr std::uint32_t kPageDestination = 252;

// The language page (273); Next applies the chosen language.
std::uint32_t ShowLanguagePage();
// Welcome, read-me, agreement, proxy settings (Internet only) and
// destination, from the start or from `startPage` (252). Leaving the
// destination forward sets the install folder.
std::uint32_t ShowWelcomeToDestinationPages(std::uint32_t startPage);

// The generic folder page (252): the folder, its label, caption and browse
// title (string ids), whether the folder is fixed, whether it must exist,
// the file it must hold (none: its root must exist). Next sets `folder`.
struct DestinationRequest {
  std::string folder;
  std::uint32_t labelId = 2409;
  std::uint32_t captionId = 2400;
  std::uint32_t browseTitleId = 2401;
  bool fixed = false;
  bool mustExist = false;
  std::string requiredFile;
};
std::uint32_t ShowDestinationPage(DestinationRequest& request);

// The configuration page (255) on the product's selection for the
// operation.
std::uint32_t ShowConfigurationPage(std::uint32_t operation);
// Whether an installation keeps the administrator's selection (admin.ini
// names components in "Groups.setupini") instead of the "Typical" set.
bool AdministratorChoosesComponents();
// The installation-information page (253) and the confirmation page of a
// change, which shows the same.
std::uint32_t ShowInstallInfoPage(std::uint32_t operation);
// The Finished page (254): `textId` 0 takes the operation's text;
// `offerFolder` offers to open the destination folder after a success.
void ShowFinishedPage(std::uint32_t result, std::uint32_t textId, bool offerFolder = false);
// The proxy page (257): 5052 when the user accepted settings (the run's
// HTTP client has them), 5051 or 2.
std::uint32_t ShowProxyPage(bool inWizard);
// The update summary ("summary.txt") in every mode that has windows.
std::uint32_t ShowSummary();
// The log viewer (272).
void ShowLogViewer();

// What the menu's buttons do that the process chain carries out.
struct MaintenanceActions {
  // "Check for updates": the update check; 0 or its error.
  std::function<std::uint32_t()> checkForUpdates;
  // Uninstall beside another setup: waits for the instance lock and takes
  // it; 0, or 1223 when the user gave up waiting.
  std::function<std::uint32_t()> takeInstanceLock;
};
// The maintenance flow of an installed product: sets the settings record's
// operation; 0, or 1223 when cancelled or stopped.
std::uint32_t RunMaintenanceFlow(const MaintenanceActions& actions = {});
// The menu page's Next on the entry of `operation`: sets the operation, or,
// while another setup holds the lock (an automatic update), refuses Update,
// Repair and Change with a message, and the page stays (false).
bool AcceptMenuChoice(std::uint32_t operation);
