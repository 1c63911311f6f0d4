// The machine of the update engine's tests: a settings record whose product
// folders lie in a scratch folder, the product model and an engine of their
// own, the mirror of product versions 1 to 3 that vpumake made, and a
// fetcher that serves packages from a folder the way a server does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "pkg_fixture.h"
#include "product/product.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "update/update_source.h"

namespace etest {

using vtest::Bytes;

// What the retrieval layer answers for a file the server does not have.
inline constexpr std::uint32_t kErrorDownload = 0x20000006;

// Serves the files of a folder: a missing one is a 404, every fetched one
// is verified as the downloader verifies it. A fake of the retrieval layer
// for the tests of the engine's own logic.
class FolderSource : public UpdateSource {
 public:
  struct Request {
    std::string name;
    std::uint32_t maxTries;
  };
  void SetFolder(const std::string& folder) { m_strFolder = folder; }
  std::uint32_t GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                 std::uint32_t expectedSize, bool verify, int mode,
                                 std::uint32_t maxTries) override;
  // A local source: the server's stamp is the time of its file.
  std::uint32_t GetNewerStampedFile(std::string_view localPath, std::string_view remoteName,
                                    int mode, const char* commentPrefix,
                                    std::uint32_t maxTries) override;
  std::uint32_t GetNewerSizedFile(std::string_view localPath, std::string_view remoteName,
                                  std::uint32_t expectedSize, const std::uint8_t* expectedSignature,
                                  int mode, std::uint32_t maxTries) override;
  bool LastAnswerWasNotFound() const override { return m_bNotFound; }

  std::vector<Request> m_requests;
  std::uint64_t m_qwBytes = 0;
  std::map<std::string, std::uint32_t> m_failures;  // name → the error to answer

 private:
  std::string m_strFolder;
  bool m_bNotFound = false;
};

// The part versions of the product versions of product/versions.txt.
struct ProductVersion {
  std::uint32_t program, vps, news, setup;
};
const ProductVersion& VersionOf(std::uint32_t productVersion);

// A package's versions as a server has them: a full package of the oldest
// and the newest version and every diff between neighbours, with the
// version list its description would carry.
struct Chain {
  PackageInfo info;
  std::vector<Bytes> contents;  // oldest first
  std::vector<std::uint32_t> versions;
  std::vector<Bytes> signatures;  // of each version's full package
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A machine of that description (host only) and a fresh record on it.
  void UseMachine(const std::string& machineIni);

  SGW32P& Sg() { return TheSettings(); }
  UpdateEngine& Engine() { return *m_engine; }
  Product& Model() { return *m_product; }

  std::string Mirror(const std::string& name = {}) const;
  std::string Setup(const std::string& name = {}) const;
  std::string Data(const std::string& name = {}) const;
  std::string Program(const std::string& name = {}) const;

  // Copies a file of the mirror into the setup folder.
  void FromMirror(const std::string& name);
  // The descriptions of a product version, copied into the setup folder and
  // loaded, the parts marked as installed in that version.
  void LoadVersion(std::uint32_t productVersion);
  // The full package of a row in a product version's description.
  std::string FullName(std::uint32_t package) const;
  void CopyCurrentPackages(std::initializer_list<std::uint32_t> packages);
  // Every package of the loaded descriptions in its current version.
  void CopyAllCurrentPackages();

  // A chain of `count` + 1 versions of package `package` in `server`.
  Chain MakeChain(std::uint32_t package, std::uint32_t count, const std::string& server);

  void Select(const char* component);
  // The expanded path of a file row.
  std::string Installed(std::uint32_t file) const;

  bool Logged(const std::string& text) const;
  std::string LogText() const;

  static std::string Read(const std::string& path);
  static void Write(const std::string& path, const std::string& content);

  std::string m_dir;
  FolderSource m_source;
  std::unique_ptr<Product> m_product;
  std::unique_ptr<UpdateEngine> m_engine;
  std::set<std::string> m_systemFilesBefore;
};

}  // namespace etest
