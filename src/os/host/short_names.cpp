#include "os/host/short_names.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "os/host/database.h"
#include "os/host/file_state.h"
#include "os/host/folder_listing.h"
#include "os/host/posix.h"
#include "os/text.h"

namespace os::host {
namespace {

bool IsValidShortChar(unsigned char c) {
  if (c >= 0x80) return true;
  if (std::string_view("\"*+,/:;<=>?[\\]| .").find(static_cast<char>(c)) != std::string_view::npos)
    return false;
  return c > 0x20;
}

struct Basis {
  std::string base;       // at most six characters
  std::string extension;  // at most three
};

// Upper case, blanks and inner dots gone, invalid characters as "_".
Basis BasisOf(std::string_view name) {
  std::string upper = ToUpper(name);
  while (!upper.empty() && upper.front() == '.') upper.erase(0, 1);
  std::size_t dot = upper.rfind('.');
  std::string base = dot == std::string::npos ? upper : upper.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : upper.substr(dot + 1);
  auto clean = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == ' ' || c == '.') continue;
      out += IsValidShortChar(static_cast<unsigned char>(c)) ? c : '_';
    }
    return out;
  };
  Basis basis{clean(base), clean(extension)};
  if (basis.base.empty()) basis.base = "_";
  if (basis.base.size() > 6) basis.base.resize(6);
  if (basis.extension.size() > 3) basis.extension.resize(3);
  return basis;
}

struct Entry {
  std::string host;  // the name as stored (UTF-8)
  std::string ansi;
  std::string shortName;
};

// Every entry of the folder with its 8.3 name; `*answered` tells whether the
// machine database gave and keeps the aliases.
std::vector<Entry> ComputeShortNames(const std::string& folder, const FolderListing* listing,
                                     bool* answered) {
  std::vector<Entry> entries;
  if (listing)
    for (std::size_t i = 0; i < listing->names.size(); ++i)
      entries.push_back({listing->names[i], listing->ansi[i], {}});
  std::set<std::string> taken;
  std::vector<Entry*> lengthy;
  for (Entry& entry : entries) {
    if (FitsShortName(entry.ansi)) {
      entry.shortName = entry.ansi;
      taken.insert(ToUpper(entry.ansi));
    } else {
      lengthy.push_back(&entry);
    }
  }
  // Numbered in the order of the long names, per basis.
  std::sort(lengthy.begin(), lengthy.end(), [](const Entry* a, const Entry* b) {
    std::string ua = ToUpper(a->ansi), ub = ToUpper(b->ansi);
    return ua != ub ? ua < ub : a->ansi < b->ansi;
  });
  // An alias given before stays (the system gives it once, when the file is
  // made); new ones take the lowest free number of their basis.
  std::string folderKey = FileKey(folder);
  *answered = Database::Transaction(true, [&](sqlite3* db) -> Error {
    std::map<std::string, std::string> stored = StoredShortNames(db, folderKey);
    std::vector<Entry*> fresh;
    for (Entry* entry : lengthy) {
      auto it = stored.find(entry->host);
      if (it != stored.end() && !taken.count(ToUpper(it->second))) {
        entry->shortName = it->second;
        taken.insert(ToUpper(it->second));
      } else {
        fresh.push_back(entry);
      }
    }
    for (Entry* entry : fresh) {
      Basis basis = BasisOf(entry->ansi);
      std::string candidate;
      for (unsigned number = 1;; ++number) {
        std::string digits = std::to_string(number);
        std::size_t keep =
            std::min(basis.base.size(), 8 - 1 - std::min<std::size_t>(digits.size(), 6));
        candidate = basis.base.substr(0, keep) + "~" + digits +
                    (basis.extension.empty() ? "" : "." + basis.extension);
        if (!taken.count(candidate)) break;
      }
      taken.insert(candidate);
      entry->shortName = candidate;
      StoreShortName(db, folderKey + "/" + entry->host, candidate);
    }
    return kOk;
  }) == kOk;
  // Without the database the aliases are numbered in name order alone.
  for (Entry* entry : lengthy) {
    if (!entry->shortName.empty()) continue;
    Basis basis = BasisOf(entry->ansi);
    for (unsigned number = 1;; ++number) {
      std::string candidate = basis.base.substr(0, 6 - (number > 9)) + "~" +
                              std::to_string(number) +
                              (basis.extension.empty() ? "" : "." + basis.extension);
      if (taken.insert(candidate).second) {
        entry->shortName = candidate;
        break;
      }
    }
  }
  return entries;
}

// The aliases computed from a listing, kept while the folder's listing is
// that one: the database gives a folder's entries their aliases when they
// are first listed, and changes them only with the entries themselves.
struct KeptNames {
  std::weak_ptr<const FolderListing> listing;
  std::shared_ptr<const std::vector<Entry>> entries;
};
std::mutex g_mutex;
std::map<std::string, KeptNames> g_kept;

std::shared_ptr<const std::vector<Entry>> ListWithShortNames(const std::string& folder) {
  std::shared_ptr<const FolderListing> listing = ListFolder(folder);
  if (listing) {
    std::lock_guard lock(g_mutex);
    auto it = g_kept.find(folder);
    if (it != g_kept.end() && it->second.listing.lock() == listing) return it->second.entries;
  }
  // Aliases given inside an open transaction are kept only by its commit.
  bool answered = false;
  const bool outermost = !Database::InTransaction();
  auto entries = std::make_shared<const std::vector<Entry>>(
      ComputeShortNames(folder, listing.get(), &answered));
  if (listing && answered && outermost) {
    std::lock_guard lock(g_mutex);
    if (g_kept.size() >= 512) g_kept.clear();
    g_kept[folder] = KeptNames{listing, entries};
  }
  return entries;
}

}  // namespace

bool FitsShortName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos)
    return false;
  std::string_view base = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string_view::npos && extension.empty()) return false;
  for (char c : name)
    if (c != '.' && !IsValidShortChar(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string ShortNameOf(const std::string& folder, std::string_view name) {
  if (FitsShortName(name)) return std::string(name);
  std::shared_ptr<const std::vector<Entry>> entries = ListWithShortNames(folder);
  for (const Entry& entry : *entries)
    if (entry.ansi == name) return entry.shortName;
  for (const Entry& entry : *entries)
    if (EqualsNoCase(entry.ansi, name)) return entry.shortName;
  return std::string(name);
}

bool FindByShortName(const std::string& folder, std::string_view shortName, std::string* entry) {
  if (shortName.find('~') == std::string_view::npos) return false;
  std::shared_ptr<const std::vector<Entry>> entries = ListWithShortNames(folder);
  for (const Entry& candidate : *entries) {
    if (EqualsNoCase(candidate.shortName, shortName)) {
      *entry = candidate.host;
      return true;
    }
  }
  return false;
}

}  // namespace os::host
