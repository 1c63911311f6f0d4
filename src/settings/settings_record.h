// The settings record: all run-wide state of setup in one object, in three
// layers. SG is the portable base, SGW32 adds the Windows facts and the
// product's registry key, SGW32P is this product.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/system.h"

class BitSet;
class Product;
struct ProductContext;

// Operation codes.
inline constexpr std::uint32_t INST_OP_UNKNOWN = 0;
inline constexpr std::uint32_t INST_OP_VERSION = 1;
inline constexpr std::uint32_t INST_OP_INSTALL = 2;
inline constexpr std::uint32_t INST_OP_UNINSTALL = 3;
inline constexpr std::uint32_t INST_OP_UPDATE = 4;
inline constexpr std::uint32_t INST_OP_REPAIR = 5;
inline constexpr std::uint32_t INST_OP_CHANGE = 6;
inline constexpr std::uint32_t INST_OP_UPDATE_GET_PACKAGES = 7;
inline constexpr std::uint32_t INST_OP_UPDATE_INSTALL_PACKAGES = 8;
inline constexpr std::uint32_t INST_OP_CHECK_UPDATE = 9;
inline constexpr std::uint32_t INST_OP_CHECK_PUSH_REQUEST = 11;
inline constexpr std::uint32_t INST_OP_PROXYDLG = 15;
inline constexpr std::uint32_t INST_OP_UPD_UPDLINK = 16;
inline constexpr std::uint32_t INST_OP_UPDATE_SETUP_COPY = 17;
inline constexpr std::uint32_t INST_OP_STOP_STAT = 18;
inline constexpr std::uint32_t INST_OP_SHOW_SUMMARY = 19;
inline constexpr std::uint32_t INST_OP_CREATE_ADMIN = 20;
inline constexpr std::uint32_t INST_OP_NP_INSTALLDB = 21;
inline constexpr std::uint32_t INST_OP_MRKPXYDLG = 22;
inline constexpr std::uint32_t INST_OP_GETVPUS = 23;
inline constexpr std::uint32_t INST_OP_SUBMIT = 24;
inline constexpr std::uint32_t INST_OP_IS_RUNNING = 25;
inline constexpr std::uint32_t INST_OP_COPY_SFX = 26;

// User-interface modes.
inline constexpr std::uint32_t UI_GUI = 0;
inline constexpr std::uint32_t UI_PROGRESS = 1;
inline constexpr std::uint32_t UI_SILENT = 2;
inline constexpr std::uint32_t UI_VERYSILENT = 3;

// "ServerSilenceLimit" (seconds) and "ServerMinimumRate" (bytes a second)
// when setup.ini has none, or 0.
inline constexpr std::uint32_t kDefaultServerSilenceLimit = 120;
inline constexpr std::uint32_t kDefaultServerMinimumRate = 256;

// Download sources.
inline constexpr std::uint32_t DLDSRC_NONE = 0;
inline constexpr std::uint32_t DLDSRC_SFX = 1;
inline constexpr std::uint32_t DLDSRC_INET = 2;

// The entries the maintenance menu offers.
inline constexpr std::uint32_t kOfferUninstall = 0x08;
inline constexpr std::uint32_t kOfferUpdate = 0x10;
inline constexpr std::uint32_t kOfferRepair = 0x20;
inline constexpr std::uint32_t kOfferChange = 0x40;

// Windows classification bits of OsIs.
inline constexpr std::uint32_t OS_9X = 0x00001;
inline constexpr std::uint32_t OS_95 = 0x00002;
inline constexpr std::uint32_t OS_98 = 0x00004;
inline constexpr std::uint32_t OS_ME = 0x00008;
inline constexpr std::uint32_t OS_NT = 0x00100;
inline constexpr std::uint32_t OS_NT4 = 0x00200;
inline constexpr std::uint32_t OS_2000 = 0x00400;
inline constexpr std::uint32_t OS_XP_OR_LATER = 0x00800;
inline constexpr std::uint32_t OS_VISTA = 0x01000;
inline constexpr std::uint32_t OS_SERVER = 0x10000;
inline constexpr std::uint32_t OS_IA64 = 0x20000;
inline constexpr std::uint32_t OS_AMD64 = 0x40000;
inline constexpr std::uint32_t OS_64BIT = OS_IA64 | OS_AMD64;

const char* OperationName(std::uint32_t operation);
const char* DldSrcName(std::uint32_t source);

// The run-wide transfer counters, owned by the network and retrieval code.
struct TransferCounters {
  std::uint32_t files = 0, filesOk = 0, bytes = 0, bytesOk = 0, milliseconds = 0,
                millisecondsOk = 0, retriesTotal = 0, retriedFiles = 0, triedServers = 0,
                updatingTime = 0, postFiles = 0, postFilesOk = 0, postBytes = 0, postBytesOk = 0,
                postMilliseconds = 0, postMillisecondsOk = 0, submissionsRejected = 0,
                submissionTime = 0;
};

class SG {
 public:
  SG();
  virtual ~SG();

  virtual void ReadInstalledVersion();
  virtual void NormalizeLanguage();
  // Expands a path macro at the start of `text`, then appends `name`.
  virtual std::string ExpandPath(std::string_view text, std::string_view name = {}) const;
  // The string `id` in `language` (0: the user-interface language), else in
  // English; a string found nowhere leaves `buffer` alone and gives 1.
  virtual std::uint32_t LoadString(std::uint32_t id, std::string* buffer,
                                   std::uint16_t language = 0) const = 0;

  virtual void CheckIfInstalled();
  // Called by the component selection for every component it touches.
  virtual void AdjustComponentFlags(Product& product, std::uint32_t component);
  // The edition's rule applied after every deselection.
  virtual void ApplyEditionRule(BitSet& components);
  virtual void LoadSettings() = 0;
  [[nodiscard]] virtual std::uint32_t SaveAll() = 0;

  void SetOperation(std::uint32_t operation);
  void SetDldSrc(std::uint32_t source);

  std::uint32_t m_dwUiMode = UI_GUI;
  std::uint32_t m_dwOfferedOperations = kOfferUninstall | kOfferUpdate | kOfferChange;
  bool m_bAlreadyInstalled = false;
  bool m_bAskBeforeQuitting = true;
  std::string m_strOemId;
  std::string m_strOemBundle;
  bool m_bCpuLimitRequested = false;
  std::uint32_t m_dwCpuLimit = 30;
  std::string m_strPushRequest;
  std::string m_strSaveLogPath;
  std::string m_strSummaryDataFile;
  bool m_bNoLog = false;
  std::uint32_t m_dwLogVerbosity = 2;
  std::string m_strSourceFolder;
  std::string m_strInstallFolder;
  std::string m_strTempFolder;
  std::string m_strSfxName;
  std::int32_t m_nOldVersion = -1;
  std::uint32_t m_dwResult = 0;
  bool m_bOperationDidSomething = false;
  std::uint16_t m_wLanguage = 1033;
  std::string m_strHostName;
  std::string m_strHostIp;
  std::uint32_t m_dwSpeed = 33600;
  bool m_bOverwrite = false;
  std::uint32_t m_dwLastCheckTime = 0;
  std::string m_strProductCode;
  std::string m_strCommandLine;
  bool m_bVerifyPackages = true;
  std::string m_strFailSafeServer;
  bool m_bZeroFootprint = false;
  bool m_bUseProxyForMirror = false;
  bool m_bSystemInstaller = false;
  std::string m_strSubmitFile;
  std::uint32_t m_dwDownloadWait = 0;
  bool m_bAllowSubmit = true;
  bool m_bResubmitOnError = false;
  std::string m_strCopySfxPackage;
  bool m_bIgnoreDriveType = false;
  bool m_bServersByDns = true;
  bool m_bServersByIp = true;
  TransferCounters m_counters;
  std::uint32_t m_dwOperation = INST_OP_UNKNOWN;
  std::uint32_t m_dwDldSrc = DLDSRC_NONE;

  // Options of the command line that the update engine and the pages read.
  // Bit set over the part types (1 << type, six bits): all parts unless a
  // switch names one.
  std::uint32_t m_dwRequestedParts = 0x3F;
  std::uint32_t m_dwNextPageHeading = 0;  // string id of the next page's heading, 0 for none
  bool m_bAnotherInstance = false;        // another setup runs beside an uninstall wizard
  // Download settings the server selection and the HTTP client take over.
  std::string m_strServersDefPriorities;
  std::string m_strMirrorUrl;
  // Seconds a request of an unattended run (modes 2 and 3) waits for a
  // silent server before it counts as a dropped connection.
  std::uint32_t m_dwServerSilenceLimit = kDefaultServerSilenceLimit;
  // Bytes a second such a request must bring on average over each stretch
  // of the silence limit, so that a server sending a byte now and then does
  // not hold the run either.
  std::uint32_t m_dwServerMinimumRate = kDefaultServerMinimumRate;
  // The url of the server the last file came from.
  std::string m_strLastUsedServer;
};

// The product's own folders that were there before its first installation
// into the install folder (the value "FoldersBeforeInstall" of the product
// registry key): an uninstallation removes only what the product made in
// them, and never these folders themselves.
inline constexpr std::uint32_t kInstallFolderBefore = 0x01;
inline constexpr std::uint32_t kSetupFolderBefore = 0x02;
inline constexpr std::uint32_t kDataFolderBefore = 0x04;

class SGW32 : public SG {
 public:
  SGW32();

  std::string ExpandPath(std::string_view text, std::string_view name = {}) const override;
  std::uint32_t LoadString(std::uint32_t id, std::string* buffer,
                           std::uint16_t language = 0) const override;
  void ReadInstalledVersion() override;
  // The program folder of an installed product (the registry or the
  // zero-footprint rule of LoadSettings), read right after the installed
  // version, so that every run knows its setup folder before its first file
  // operation, also one that ends before the settings are loaded.
  void ReadInstallFolder();
  void LoadSettings() override;
  [[nodiscard]] std::uint32_t SaveAll() override;
  virtual std::uint32_t SaveRegistry();
  virtual std::uint32_t SaveSetupIni();
  // An installation, before it makes its first folder: which of the
  // product's folders are there already, and, on a machine without a
  // recorded product, the installed state (SaveRegistry), so that an
  // uninstallation finds and cleans whatever a failed or killed
  // installation leaves. Nothing in zero-footprint mode.
  void RecordInstallation();
  // The folders of kInstallFolderBefore and the others that the
  // installation found; none when nothing was recorded.
  std::uint32_t FoldersBeforeInstall() const;
  // The full packages of the set, the part descriptions, the product
  // description and "servers.def" into admin.ini's "Packages".
  virtual void WritePackageList(const BitSet& packages);
  // A language component of the set that the component tests allow.
  virtual bool AnyLanguageComponentSelected(const BitSet& components) const;

  // What the product model needs to know of this run.
  ProductContext ProductEnvironment() const;
  // The selection kept in an ini section ("Group1", "Group2", ...).
  void LoadGroups(std::string_view section, std::string_view file);

  void LoadDownloadSettings(std::string_view section, std::string_view file);
  // Through the run's ProxySettingsStore (settings/proxy_store.h).
  void LoadProxySettings(std::string_view section, std::string_view file = {});
  void SaveProxySettings(std::string_view section, std::string_view file = {});
  // The file of the proxy settings: the given one, else the proxy-settings
  // file of the command line (expanded), else setup.ini.
  std::string ProxyIniPath(std::string_view file) const;
  void LoadAdminIni();
  std::string AdminIniPath() const;
  bool HasAdminIni() const;
  void AppendAdminCommandLine();
  void SaveFailSafeServer(std::string_view url);
  static std::string NewGuid();

  std::string SetupIniPath() const { return ExpandPath("%SETUPPATH%", "setup.ini"); }

  bool OsIs(std::uint32_t mask) const;
  bool OsAtLeast(std::uint32_t major, std::uint32_t minor, std::uint16_t servicePack = 0) const;
  // The classification bits of the running Windows.
  std::uint32_t OsTraits() const;

  std::string m_strRegisteredOwner;
  std::string m_strRegisteredOrganization;
  os::VersionInfo m_osvi;
  std::uint16_t m_wServicePack = 0;
  std::string m_strComputerName;
  std::string m_strProductKey;
  std::string m_strGuid;
  bool m_bAskForReboot = true;
  bool m_bRebootAllowed = true;
  bool m_bNeedReboot = false;
  std::uint32_t m_dwRestartCountdown = 0;
  bool m_bScheduleBootTimeScan = false;
  bool m_bTray = false;
  std::string m_strProductTitle;
  std::uint32_t m_dwParentWindow = 0;
  std::string m_strServiceAccount;
  std::string m_strServicePassword;
  std::string m_strUpdSvcAccount;
  std::string m_strUpdSvcPassword;
  bool m_bIsa = false;
  std::string m_strIsaFolder;
  std::string m_strDominoFolder;
  std::string m_strHomeServerFolder;
  std::string m_strProxySettingsFile;
  bool m_bLateServiceStart = false;
  std::uint32_t m_dwPageHeaderId = 24002;
  std::uint32_t m_dwPageSideId = 24003;
  std::uint32_t m_dwWaitHandle = 0;
  bool m_bSpawnForDeleter = false;

 private:
  void ReadIsaFolder();
  void LoadLogOptions();
  void LoadInstalledParts(std::string_view setupIni);
  void SaveGroups(std::string_view setupIni);
  void SavePartVersions(std::string_view setupIni);
  std::string ProgramFilesFolder() const;
  std::string ProgramFilesRegistryValue() const;
  // Windows facts read once when the record is built.
  std::string m_strProductType;
  bool m_bWow64 = false;
  std::uint16_t m_wNativeArchitecture = 0;
};

class SGW32P : public SGW32 {
 public:
  SGW32P();
  void NormalizeLanguage() override;
  void CheckIfInstalled() override;
  void AdjustComponentFlags(Product& product, std::uint32_t component) override;
  void ApplyEditionRule(BitSet& components) override;
  void LoadSettings() override;
  [[nodiscard]] std::uint32_t SaveAll() override;

 private:
  void RunUpgradeSteps();
};

// The language id of setup's user interface for a user's default language.
std::uint16_t LanguageFromUserDefault(std::uint16_t userLanguage);
// Whether setup has texts in a language.
bool IsSupportedLanguage(std::uint16_t language);
// The folder name of "%LANGPATH%" for a language, null when it has none.
const char* LanguageFolderName(std::uint16_t language);

// The one settings record of the run.
SGW32P& TheSettings();
