#include "os/host/folder_listing.h"

#include <dirent.h>

#include <mutex>

#include "os/host/posix.h"
#include "os/text.h"

namespace os::host {
namespace {

// More folders than a run looks into; past it the kept listings start over.
constexpr std::size_t kMostFolders = 512;

struct Kept {
  dev_t device;
  ino_t inode;
  timespec changed;
  timespec modified;
  std::shared_ptr<const FolderListing> listing;
};

std::mutex g_mutex;
std::unordered_map<std::string, Kept>& Listings() {
  static std::unordered_map<std::string, Kept> listings;
  return listings;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::shared_ptr<FolderListing> Read(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return nullptr;
  auto listing = std::make_shared<FolderListing>();
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    std::string ansi = Utf8ToAnsi(name);
    listing->byFoldedName.emplace(ToUpper(ansi), listing->names.size());
    listing->names.push_back(std::move(name));
    listing->ansi.push_back(std::move(ansi));
  }
  ::closedir(dir);
  return listing;
}

}  // namespace

timespec CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

std::shared_ptr<const FolderListing> ListFolder(const std::string& folder,
                                                const FolderStatus* known) {
  // The file system stamps a change with the coarse clock (or a finer time
  // that is never earlier): a folder changed before this tick began gets a
  // newer stamp from any change made from now on.
  timespec now = known ? known->before : CoarseNow();
  struct stat st;
  if (known)
    st = known->status;
  else if (::stat(folder.c_str(), &st) != 0)
    st.st_mode = 0;
  if (!S_ISDIR(st.st_mode)) {
    std::lock_guard lock(g_mutex);
    Listings().erase(folder);
    return nullptr;
  }
  {
    std::lock_guard lock(g_mutex);
    auto it = Listings().find(folder);
    if (it != Listings().end()) {
      const Kept& kept = it->second;
      if (kept.device == st.st_dev && kept.inode == st.st_ino && Same(kept.changed, st.st_ctim) &&
          Same(kept.modified, st.st_mtim))
        return kept.listing;
      Listings().erase(it);
    }
  }
  std::shared_ptr<const FolderListing> listing = Read(folder);
  // Stamps in whole microseconds or coarser may come from a file system
  // that keeps times too coarse for the test above: such folders are read
  // each time.
  const bool fine = st.st_ctim.tv_nsec % 1000 != 0;
  if (listing && fine && Before(st.st_ctim, now) && Before(st.st_mtim, now)) {
    std::lock_guard lock(g_mutex);
    if (Listings().size() >= kMostFolders) Listings().clear();
    Listings()[folder] = Kept{st.st_dev, st.st_ino, st.st_ctim, st.st_mtim, listing};
  }
  return listing;
}

void ForgetFolderListings() {
  std::lock_guard lock(g_mutex);
  Listings().clear();
}

}  // namespace os::host
