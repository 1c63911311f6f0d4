#include "net/downloader.h"
#include "update/update_source.h"

namespace {

// The engine's files come from the run-wide downloader.
class DownloaderAdapter final : public UpdateSource {
 public:
  std::uint32_t GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                 std::uint32_t expectedSize, bool verify, int mode,
                                 std::uint32_t maxTries) override {
    return TheDownloader().GetFileWithRetry(localPath, remoteName, expectedSize, verify, mode,
                                            maxTries);
  }
  std::uint32_t GetNewerStampedFile(std::string_view localPath, std::string_view remoteName,
                                    int mode, const char* commentPrefix,
                                    std::uint32_t maxTries) override {
    return TheDownloader().GetNewerStampedFile(localPath, remoteName, mode, commentPrefix,
                                               maxTries);
  }
  std::uint32_t GetNewerSizedFile(std::string_view localPath, std::string_view remoteName,
                                  std::uint32_t expectedSize, const std::uint8_t* expectedSignature,
                                  int mode, std::uint32_t maxTries) override {
    return TheDownloader().GetNewerSizedFile(localPath, remoteName, expectedSize, expectedSignature,
                                             mode, maxTries);
  }
  bool LastAnswerWasNotFound() const override { return TheDownloader().Http().LastStatus() == 404; }
};

}  // namespace

UpdateSource& DownloaderSource() {
  static DownloaderAdapter source;
  return source;
}
