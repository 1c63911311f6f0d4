// The update engine: one object per run that brings the setup folder up to
// date with the servers (download planning), rebuilds full packages from
// chains of diffs (package reconstruction), installs the program files, the
// virus database, the news page and the staged copies of setup and updlink.
// Parts of the product and the loaded package information live in the
// product model (product/product.h); the run's facts in the settings record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "os/file.h"
#include "pkg/dsa.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"
#include "pkg/package_content.h"
#include "product/bit_set.h"
#include "product/product.h"

class ExistingFiles;
class SGW32P;
class UpdateSource;
struct AdditionalFile;
struct PkgDiffStorage;

// The part masks hold one bit per part type (1 << type).
inline constexpr std::uint32_t kPartBitProgram = 1u << PART_PROGRAM;
inline constexpr std::uint32_t kPartBitVps = 1u << PART_VPS;
inline constexpr std::uint32_t kPartBitNews = 1u << PART_NEWS;
inline constexpr std::uint32_t kPartBitSetup = 1u << PART_SETUP;
inline constexpr std::uint32_t kAllParts = 0x3F;

// What BytesToDownload counts.
inline constexpr std::uint32_t kBytesPackages = 1;
inline constexpr std::uint32_t kBytesProgramFiles = 2;

class UpdateEngine {
 public:
  UpdateEngine(SGW32P& settings, Product& product);
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // The virtual operations, in slot order (destroy first).
  virtual ~UpdateEngine();
  virtual void SetExistingFilesBitmap();
  virtual std::uint32_t InstallProgram();
  virtual std::uint32_t UpdateVps(bool checkOnly);
  virtual std::uint64_t ProgramBytesNeeded(const BitSet& selection);

  // Where missing files come from (the run's downloader; a folder in tests).
  // Without one, every fetch fails.
  void SetSource(UpdateSource* source) { m_pSource = source; }
  UpdateSource* Source() const { return m_pSource; }

  // --- download planning ---------------------------------------------------
  // The fetching steps of an update; they need the run's downloader.
  std::uint32_t DownloadDefinitions();
  std::uint32_t DownloadAdditionalFiles();
  std::uint32_t DownloadPartVpus();

  static void FilterOutExistingFiles(BitSet& files, const BitSet& current);
  void ComputeDownloadSet(std::uint32_t parts, const BitSet& selection);
  bool IsFullOkay(const PackageInfo& info);
  void SetFullAsMarked(PackageInfo& info);
  static void ClearDownloadFlags(PackageInfo& info);
  void SetDownloadBits(PackageInfo& info, bool useDiffs);
  std::uint64_t BytesToDownload(bool recompute, std::uint32_t what, std::uint32_t parts,
                                const BitSet& selection);
  std::uint32_t DldPackage(const std::string& name, std::uint32_t size, std::uint32_t retries);
  // `meanwhile` (may be empty) runs once while the last rebuilt package
  // compresses on a thread of its own, so that work that does not wait for
  // the saved packages overlaps the longest compression of the run; it runs
  // before the packages are saved and verified, and once the loop is done
  // when no compression runs beside it.
  std::uint32_t DownloadPackages(std::uint32_t parts, const BitSet& selection,
                                 const std::function<void()>& meanwhile = {});
  std::uint32_t CopyFromSource();
  std::uint32_t CopyAdminFiles();
  void EnsureFolders();
  void ExcludeUnavailableComponents();
  void SetPartsToAvailable();
  bool ArePartsInstallable();

  // --- package reconstruction ----------------------------------------------
  std::uint32_t UpdatePackage(PackageInfo& info, std::uint32_t package, bool* downloaded,
                              bool* fullDownloaded);
  static bool NextDiff(const PackageInfo& info, std::uint32_t* oldVersion,
                       std::uint32_t* newVersion, std::uint32_t* size);
  static void MarkDiffDone(PackageInfo& info, std::uint32_t oldVersion);
  std::uint32_t ReadOriginal(PkgDiffStorage& storage, std::string_view name, std::uint32_t version);
  std::uint32_t ReadDiff(PkgDiffStorage& storage, std::string_view name, std::uint32_t oldVersion,
                         std::uint32_t newVersion);
  std::uint32_t PerformPkgDiff(PkgDiffStorage& storage, std::string_view name,
                               std::uint32_t oldVersion, std::uint32_t newVersion);
  // With `compressed`, the content's compressed stream made beforehand.
  std::uint32_t SaveRebuiltPackage(const std::string& path, PkgDiffStorage& storage,
                                   const pkg::CompressedContent* compressed = nullptr);

  // --- program installation ------------------------------------------------
  std::uint32_t InstallParts();
  std::uint32_t InstallFile(std::uint32_t file, const std::string& source);
  // With `existing`, the patch note's presence is looked up in its listings.
  bool IsInstalledFileCurrent(std::uint32_t file, ExistingFiles* existing = nullptr);
  bool IsFileCurrent(const std::string& path, std::uint32_t file,
                     ExistingFiles* existing = nullptr);
  std::uint32_t RemoveProgramFiles();

  // --- database, news and self-update ---------------------------------------
  // `present`, when known, is the digest `destination` has now. With
  // `held`, a destination a reader holds open is written in place (when
  // it allows writing) or replaced at the next restart instead of failing.
  std::uint32_t ExtractSingleFileVpu(const std::string& destination, std::uint32_t package,
                                     std::uint8_t* md5, const std::uint8_t* present = nullptr,
                                     bool held = false);
  // The digest of what ExtractSingleFileVpu would write to `destination`,
  // without writing it.
  std::uint32_t SingleFileDigest(const std::string& destination, std::uint32_t package,
                                 std::uint8_t* md5);
  std::uint32_t UpdateNews();
  std::uint32_t UpdateSetupPart();
  std::uint32_t MakeVps(pkg::PackageContent* database);
  // Whether "setup.ovr" verifies and is not the running program: only then
  // is there a new setup to run. The running program by its file, or by the
  // digest its file had when it started (null when it could not be read).
  bool IsNewSetupStaged(std::string_view runningProgram);
  bool IsNewSetupStaged(const std::uint8_t* runningDigest);
  // Reads the self-update files that are in place ("setup.ovr", "vorda.setup",
  // "updlink.ovr", "updlink.dll") for their digests, which UpdateSetupPart
  // asks for next; with the run's verdicts it then need not read them again
  // while they stay as they are.
  void ReadSelfUpdateDigests();

  // --- state -----------------------------------------------------------------
  // The requested parts live in the settings record, which the command line
  // sets and setup.ini's writers read.
  std::uint32_t RequestedParts() const;
  void RequestParts(std::uint32_t parts);

  std::uint32_t m_dwUpdatedParts = 0;       // parts whose packages changed in DownloadPackages
  std::uint32_t m_dwFullDownloadParts = 0;  // parts that came as full packages
  BitSet m_currentFiles{kFileCount};        // installed files that are current
  BitSet m_downloadSet{kPackageCount};      // packages ComputeDownloadSet chose
  // The folder of the description files; empty: the setup folder.
  std::string m_strDescriptionFolder;
  // The product description's time on the server and when it was fetched,
  // for the statistics report.
  std::uint32_t m_dwProductTime = 0;
  std::uint32_t m_dwProductFetchTime = 0;

  // The facts of the run the engine works with.
  SGW32P& Settings() const { return m_settings; }
  Product& ProductModel() const { return m_product; }
  ProductContext Context() const;
  std::string SetupFolder() const;
  std::string DescriptionFolder() const;
  // The setup folder joined with a file name.
  std::string InSetupFolder(std::string_view name) const;
  // The package of the news in the user-interface language.
  std::uint32_t NewsPackage() const;

 private:
  // UpdatePackage in two halves, so that DownloadPackages can compress one
  // package's rebuilt content while it fetches and rebuilds the next ones.
  // The chain applied in memory (`*rebuilt`: `storage` holds the content to
  // save), or the fall-back to the full package planned; errors that allow
  // no fall-back are returned.
  std::uint32_t ApplyChain(PackageInfo& info, std::uint32_t package, PkgDiffStorage& storage,
                           bool* downloaded, bool* rebuilt);
  // The save (of `compressed`, or compressed here), the full download when
  // there is nothing to save or the save failed, and the setup folder tidied.
  std::uint32_t FinishPackage(PackageInfo& info, std::uint32_t package, PkgDiffStorage& storage,
                              bool rebuilt, const pkg::CompressedContent* compressed,
                              bool* downloaded, bool* fullDownloaded);
  void FallBackToFull(PackageInfo& info, PkgDiffStorage& storage);
  // ExtractSingleFileVpu's writing: a temporary file beside the destination,
  // renamed over it (with `held`, through the name a restart's rename takes
  // it from); an unchanged destination (`present` is the digest it has, when
  // known) is left alone. `wanted` is the digest of `data`.
  std::uint32_t WriteStagedFile(const std::string& destination, const std::uint8_t* data,
                                std::uint32_t length, const std::uint8_t* wanted,
                                const std::uint8_t* present, bool held);
  // The content of a single-file package for `destination` (errors logged
  // under that name).
  std::uint32_t LoadSingleFile(const std::string& destination, std::uint32_t package,
                               pkg::PackageContent* content);
  // One self-update file of UpdateSetupPart: staged, verified, copied.
  std::uint32_t StageSelfUpdateFile(const char* tag, const char* staged, const char* live,
                                    std::uint32_t package);
  // The database file written whole beside ".bak", moved over it and from
  // there into place, now or at the restart (`*replaced` tells which);
  // `digest` is the database's.
  std::uint32_t ReplaceDatabase(const std::string& path, const pkg::PackageContent& database,
                                std::uint32_t version, const std::uint8_t* digest, bool* replaced);
  // The version of the database at `path` (its digest `present`, null when
  // unknown) or of the one waiting for the restart as ".bak", whichever is
  // newer, as setup.ini's record of replaced databases knows them; else the
  // part version setup.ini records as installed; -1 when nothing is known.
  std::int64_t InstalledDatabaseVersion(const std::string& path, const std::uint8_t* present);
  // The part's description in use is now what is installed (setup.ini's
  // "Parts" will say so).
  void RecordInstalled(int type);
  void PulseDatabaseEvent();
  // One file of the additional-files list, fetched and checked.
  std::uint32_t FetchAdditionalFile(const AdditionalFile& file, const std::string& local);
  void MarkChanged();
  // The content of the full package at `path`, as LoadFullPackage gives it:
  // from memory when this run rebuilt and saved that file and it is still
  // the file it saved, else inflated from the file.
  pkg::Result LoadPackageContent(const std::string& path, pkg::PackageContent* content,
                                 int* zlibStatus);
  // Keeps a rebuilt content that was saved and verified as `path`.
  void KeepContent(const std::string& path, pkg::PackageContent&& content);

  SGW32P& m_settings;
  Product& m_product;
  UpdateSource* m_pSource = nullptr;
  // The digest of "setup.ovr" once this run staged and verified it.
  std::optional<std::array<std::uint8_t, pkg::kMd5Size>> m_stagedSetupDigest;
  // Rebuilt contents the installation that follows would inflate again, by
  // package path, with the identity of the file they were saved as; at most
  // kKeptBytes of them.
  struct KeptContent {
    pkg::PackageContent content;
    os::crt::FileIdentity identity;
  };
  std::map<std::string, KeptContent> m_kept;
  std::size_t m_keptBytes = 0;
  static constexpr std::size_t kKeptBytes = 64u << 20;
};

// Copies a staged self-update file over its live copy, only when the staged
// file verifies, through a temporary name beside the live copy so that the
// live copy is always whole; 0 or the error (logged).
std::uint32_t CopyStagedFile(const std::string& staged, const std::string& live);

// The one engine of the run.
UpdateEngine& TheUpdateEngine();
