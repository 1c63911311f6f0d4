#include "net/downloader.h"
#include "update/update_source.h"

namespace {

// The engine's files come from a downloader: its current server, its retries.
class DownloaderAdapter final : public UpdateSource {
 public:
  explicit DownloaderAdapter(Downloader& downloader) : m_downloader(downloader) {}
  std::uint32_t GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                 std::uint32_t expectedSize, bool verify, int mode,
                                 std::uint32_t maxTries) override {
    return m_downloader.GetFileWithRetry(localPath, remoteName, expectedSize, verify, mode,
                                         maxTries);
  }
  std::uint32_t GetNewerStampedFile(std::string_view localPath, std::string_view remoteName,
                                    int mode, const char* commentPrefix,
                                    std::uint32_t maxTries) override {
    return m_downloader.GetNewerStampedFile(localPath, remoteName, mode, commentPrefix, maxTries);
  }
  std::uint32_t GetNewerSizedFile(std::string_view localPath, std::string_view remoteName,
                                  std::uint32_t expectedSize, const std::uint8_t* expectedSignature,
                                  int mode, std::uint32_t maxTries) override {
    return m_downloader.GetNewerSizedFile(localPath, remoteName, expectedSize, expectedSignature,
                                          mode, maxTries);
  }
  bool LastAnswerWasNotFound() const override { return m_downloader.Http().LastStatus() == 404; }
  std::size_t FailureMark() const override { return m_downloader.FailureMark(); }
  void GiveBackServersSince(std::size_t mark) override { m_downloader.GiveBackServersSince(mark); }

 private:
  Downloader& m_downloader;
};

}  // namespace

UpdateSource& DownloaderSource() {
  // Built on the first call; later calls return the same object.
  static DownloaderAdapter source(TheDownloader());
  return source;
}

// The caller owns the adapter, but the downloader is only borrowed and must outlive it.
std::unique_ptr<UpdateSource> SourceOverDownloader(Downloader& downloader) {
  return std::make_unique<DownloaderAdapter>(downloader);
}
