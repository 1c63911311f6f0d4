#include "sync.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "build_info/build_info.h"
#include "mirror_folder.h"
#include "os/text.h"
#include "product/part_names.h"
#include "progress_line.h"
#include "served_files.h"

namespace vordamirror {
namespace {

// Bodies of unknown size: the descriptions, lists and server definitions
// are small; a stamp is a number.
constexpr std::uint32_t kDefinitionLimit = 64u << 20;
constexpr std::uint32_t kStampLimit = 64;
constexpr std::uint32_t kSecondsPerDay = 86400;

// A file setup fetches by its stamp, in the order of the commit.
struct StampedFile {
  std::string name;
  Check check;
  const char* prefix;
  bool required;
};

// What comes into the mirror at the commit, in this order.
struct Pending {
  std::string name;
  Bytes content;  // empty for a file staged in the incoming folder
  std::uint32_t time = 0;
  bool staged = false;
};

std::string StampOf(const Bytes& stamp) {
  std::string text(stamp.begin(), stamp.end());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// A stamp is the decimal time of its file; "" when it is one.
std::string CheckStamp(const Bytes& stamp) {
  if (stamp.empty() || !std::isdigit(stamp[0])) return "a stamp that is no time";
  return {};
}

std::uint32_t StampTime(const Bytes& stamp) {
  std::uint64_t value = 0;
  for (std::uint8_t c : stamp) {
    if (!std::isdigit(c)) break;
    value = value * 10 + (c - '0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

bool IsOwnName(const std::string& name) {
  return os::EqualsNoCase(name.substr(0, name.find('/')), ".vordamirror");
}

class Syncer {
 public:
  Syncer(const SyncOptions& options, SyncSummary* summary,
         const std::function<void(std::uint32_t)>& pause)
      : m_options(options),
        m_summary(*summary),
        m_folder(options.folder),
        m_progress(options.progress),
        m_upstream(options.upstream, options.retry,
                   [this](std::uint32_t bytes) { m_progress.Received(bytes); }) {
    if (pause) m_upstream.SetPause(pause);
  }

  void Run() {
    if (std::string wrong = m_folder.Open(); !wrong.empty()) return Problem(kSyncLocalFault, wrong);
    const std::string product = ProductDescriptionName();
    const std::string list = std::string("addfiles_") + kEditionCode + ".def";
    // The server definitions, the product description and the list of
    // additional files, in the order they are committed (the product
    // description last).
    const StampedFile stamped[] = {
        {list, Check::kMd5Block, ";", true},
        {"servers.def.vpu", Check::kDsa, nullptr, true},
        {"servers.def", Check::kDsa, nullptr, false},
        {"servers_mirror.def", Check::kMd5Block, nullptr, false},
        {product, Check::kDsa, nullptr, true},
    };
    std::map<std::string, Bytes> definitions;
    for (const StampedFile& file : stamped) {
      ObtainStamped(file, &definitions);
      if (m_bUpstreamFailed) return Finish();
    }
    if (!definitions.count(product) || !definitions.count(list)) return Finish();

    // What the descriptions name.
    std::vector<ServedFile> parts, packages, additional;
    if (std::string wrong = ReadProductDescription(definitions[product], &parts); !wrong.empty())
      return Problem(kSyncRejected, product + ": " + wrong);
    std::vector<Pending> partFiles;
    for (const ServedFile& part : parts) {
      if (!Want(part.name)) continue;
      Bytes content;
      if (!Obtain(part, &content, &partFiles)) {
        if (m_bUpstreamFailed) return Finish();
        continue;
      }
      if (std::string wrong = ReadPartDescription(content, &packages); !wrong.empty())
        Problem(kSyncRejected, part.name + ": " + wrong);
    }
    if (std::string wrong = ReadAdditionalFiles(definitions[list], &additional); !wrong.empty())
      Problem(kSyncRejected, list + ": " + wrong);
    std::vector<const ServedFile*> files;
    for (const ServedFile& file : packages)
      if (Want(file.name)) files.push_back(&file);
    std::vector<const ServedFile*> extras;
    for (const ServedFile& file : additional)
      if (Want(file.name)) extras.push_back(&file);

    // Every name the mirror will serve is the tool's from now on, before a
    // byte of it is written, so that a killed run leaves nothing unowned.
    for (const std::string& name : m_wanted) m_folder.Placed()[name] = 0;
    if (std::string wrong = m_folder.SavePlaced(); !wrong.empty())
      return Problem(kSyncLocalFault, wrong);

    m_progress.Start(static_cast<std::uint32_t>(files.size() + extras.size()));
    std::vector<Pending> replaced, extraFiles;
    for (const ServedFile* file : files) {
      m_progress.Next(file->name, file->size);
      Bytes content;
      std::vector<Pending> fetched;
      if (!Obtain(*file, &content, &fetched) || fetched.empty()) {
        if (m_bUpstreamFailed) return Finish();
        continue;
      }
      // A new name is named by no description the clients read now: it goes
      // in at once, and a rerun after a kill keeps it.
      if (!m_folder.Exists(file->name)) {
        if (std::string wrong = m_folder.Place(file->name, content, 0); !wrong.empty())
          Problem(kSyncLocalFault, wrong);
      } else if (std::string wrong = m_folder.Stage(file->name, content, 0); !wrong.empty()) {
        Problem(kSyncLocalFault, wrong);
      } else {
        replaced.push_back({file->name, {}, 0, true});
      }
    }
    for (const ServedFile* file : extras) {
      m_progress.Next(file->name, file->size);
      Bytes content;
      std::vector<Pending> fetched;
      if (!Obtain(*file, &content, &fetched) || fetched.empty()) {
        if (m_bUpstreamFailed) return Finish();
        continue;
      }
      // An additional file keeps its name from version to version: the new
      // content waits for the list that gives its size and digest.
      if (!m_folder.Exists(file->name)) {
        if (std::string wrong = m_folder.Place(file->name, content, file->time); !wrong.empty())
          Problem(kSyncLocalFault, wrong);
      } else if (std::string wrong = m_folder.Stage(file->name, content, file->time);
                 !wrong.empty()) {
        Problem(kSyncLocalFault, wrong);
      } else {
        extraFiles.push_back({file->name, {}, file->time, true});
      }
    }
    m_progress.Done();
    if (m_summary.status != kSyncInStep) return Finish();

    // The commit: nothing a description names is missing now. The list of
    // additional files follows its files, the part descriptions follow their
    // packages, and the product description that names them goes last.
    std::vector<const Pending*> order;
    for (const Pending& file : replaced) order.push_back(&file);
    for (const Pending& file : extraFiles) order.push_back(&file);
    for (const Pending& file : m_definitionFiles)
      if (file.name.rfind(list, 0) == 0) order.push_back(&file);
    for (const Pending& file : partFiles) order.push_back(&file);
    for (const Pending& file : m_definitionFiles)
      if (file.name.rfind(list, 0) != 0) order.push_back(&file);
    for (const Pending* file : order) {
      std::string wrong = file->staged ? m_folder.Commit(file->name)
                                       : m_folder.Place(file->name, file->content, file->time);
      if (!wrong.empty()) {
        Problem(kSyncLocalFault, wrong);
        return Finish();
      }
    }
    m_summary.committed = true;
    RemoveUnnamed();
    Finish();
  }

 private:
  void Problem(int status, const std::string& text) {
    m_progress.Clear();
    std::fprintf(stderr, "vordamirror: %s\n", text.c_str());
    m_summary.problems.push_back(text);
    // The worst counts: the folder, then a refused file, then the upstream.
    auto rank = [](int s) {
      return s == kSyncLocalFault ? 3 : s == kSyncRejected ? 2 : s == kSyncUpstreamFault ? 1 : 0;
    };
    if (rank(status) > rank(m_summary.status)) m_summary.status = status;
  }

  bool Want(const std::string& name) {
    if (IsOwnName(name)) {
      Problem(kSyncRejected, name + ": a name in the tool's own folder");
      return false;
    }
    return m_wanted.insert(name).second;
  }

  void Count(bool fetched, std::uint64_t bytes, const std::string& name) {
    if (fetched) {
      ++m_summary.fetchedFiles;
      m_summary.fetchedBytes += bytes;
      if (m_options.verbose) {
        m_progress.Clear();
        std::printf("fetched %s (%llu bytes)\n", name.c_str(),
                    static_cast<unsigned long long>(bytes));
      }
    } else {
      ++m_summary.keptFiles;
      m_summary.keptBytes += bytes;
    }
  }

  // Fetches a file and tells what went wrong: false when there is nothing
  // to put in the mirror.
  bool Fetch(const ServedFile& file, std::uint32_t limit, Bytes* content, bool* notFound) {
    FetchResult got = m_upstream.Fetch(
        file.name, file.size, limit,
        [&file](const Bytes& body) { return CheckContent(file, body); }, content);
    if (notFound) *notFound = got.status == FetchStatus::kNotFound;
    if (got.status == FetchStatus::kOk) return true;
    if (got.status == FetchStatus::kNotFound && notFound) return false;
    Failed(file.name, got);
    return false;
  }

  void Failed(const std::string& name, const FetchResult& got) {
    const std::string tries =
        got.attempts > 1 ? ", " + std::to_string(got.attempts) + " tries" : "";
    const int status = got.status == FetchStatus::kRejected || got.status == FetchStatus::kTooLarge
                           ? kSyncRejected
                           : kSyncUpstreamFault;
    Problem(status, name + ": " + got.detail + tries +
                        (status == kSyncRejected ? "; it was kept out of the mirror" : ""));
    // A server that failed every try fails the run: the rest waits for the
    // next one instead of trying each file as long.
    if (status == kSyncUpstreamFault) m_bUpstreamFailed = true;
  }

  // A file of the mirror: the local copy when it is the one the upstream
  // names (its size, its signature), else fetched and checked. A file that
  // differs from the local one joins `pending`.
  bool Obtain(const ServedFile& file, Bytes* content, std::vector<Pending>* pending) {
    Bytes local;
    if (m_folder.Read(file.name, &local) && (file.size == 0 || local.size() == file.size) &&
        CheckContent(file, local).empty()) {
      Count(false, local.size(), file.name);
      *content = std::move(local);
      return true;
    }
    if (!Fetch(file, kDefinitionLimit, content, nullptr)) return false;
    Count(true, content->size(), file.name);
    pending->push_back({file.name, *content, file.time, false});
    return true;
  }

  // A file setup fetches by its stamp: kept while the upstream's stamp is
  // the local one and the local file verifies; else fetched, and with its
  // stamp committed after it (a client that sees the new stamp beside the
  // old file would keep the old file as new).
  void ObtainStamped(const StampedFile& stamped, std::map<std::string, Bytes>* definitions) {
    ServedFile file;
    file.name = stamped.name;
    file.check = stamped.check;
    file.prefix = stamped.prefix;
    ServedFile stampFile;
    stampFile.name = stamped.name + ".stamp";
    Bytes stamp, localStamp, local;
    bool noStamp = false;
    FetchResult got = m_upstream.Fetch(stampFile.name, 0, kStampLimit, CheckStamp, &stamp);
    if (got.status == FetchStatus::kNotFound) {
      noStamp = true;
    } else if (got.status != FetchStatus::kOk) {
      noStamp = true;
      Failed(stampFile.name, got);
      if (m_bUpstreamFailed) return;
      // A stamp that is no stamp: the file is fetched whatever its time.
    }
    const bool haveLocal = m_folder.Read(file.name, &local) && CheckContent(file, local).empty();
    const bool sameStamp = !noStamp && m_folder.Read(stampFile.name, &localStamp) &&
                           StampOf(localStamp) == StampOf(stamp);
    Bytes content;
    if (haveLocal && sameStamp) {
      Count(false, local.size(), file.name);
      content = std::move(local);
    } else {
      bool notFound = false;
      if (!Fetch(file, kDefinitionLimit, &content, stamped.required ? nullptr : &notFound)) {
        if (notFound && m_options.verbose)
          std::printf("%s: the upstream serves none\n", file.name.c_str());
        return;
      }
      Count(true, content.size(), file.name);
      const std::uint32_t time = noStamp ? 0 : StampTime(stamp);
      if (!haveLocal || local != content || time != 0)
        m_definitionFiles.push_back({file.name, content, time, false});
    }
    Want(file.name);
    if (!noStamp) {
      Want(stampFile.name);
      if (!sameStamp) m_definitionFiles.push_back({stampFile.name, stamp, 0, false});
    }
    (*definitions)[file.name] = std::move(content);
  }

  // Files the tool placed that no description names any more go after the
  // grace period; until then a client in the middle of an update finds them.
  void RemoveUnnamed() {
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint64_t keep = std::uint64_t{m_options.keepDays} * kSecondsPerDay;
    auto& placed = m_folder.Placed();
    for (auto it = placed.begin(); it != placed.end();) {
      const std::string& name = it->first;
      if (m_wanted.count(name)) {
        it->second = 0;
        ++it;
        continue;
      }
      if (!m_folder.Exists(name)) {
        it = placed.erase(it);
        continue;
      }
      if (it->second == 0) it->second = now;
      if (now - static_cast<std::uint64_t>(it->second) < keep) {
        ++m_summary.waitingFiles;
        ++it;
        continue;
      }
      const std::uint64_t size = m_folder.Size(name);
      if (std::string wrong = m_folder.Remove(name); !wrong.empty()) {
        Problem(kSyncLocalFault, wrong);
        ++it;
        continue;
      }
      ++m_summary.removedFiles;
      m_summary.removedBytes += size;
      if (m_options.verbose) std::printf("removed %s\n", name.c_str());
      it = placed.erase(it);
    }
    if (std::string wrong = m_folder.SavePlaced(); !wrong.empty()) Problem(kSyncLocalFault, wrong);
  }

  void Finish() { m_progress.Clear(); }

  const SyncOptions& m_options;
  SyncSummary& m_summary;
  MirrorFolder m_folder;
  ProgressLine m_progress;
  Upstream m_upstream;
  std::set<std::string> m_wanted;
  std::vector<Pending> m_definitionFiles;
  bool m_bUpstreamFailed = false;
};

}  // namespace

SyncSummary Sync(const SyncOptions& options, const std::function<void(std::uint32_t)>& pause) {
  SyncSummary summary;
  Syncer syncer(options, &summary, pause);
  syncer.Run();
  return summary;
}

}  // namespace vordamirror
