/*
 * Remembers the digests and verified signatures of files while the process runs, in a map keyed by
 * path. Each lookup or record locks the mutex and goes through Current, which compares the file's
 * present identity with the stored one and drops the whole entry on a mismatch. While keeping is
 * off, Current yields null, so lookups miss and records do nothing.
 */
#include "pkg/verdicts.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "pkg/file_stream.h"

namespace pkg {
namespace {

struct Entry {
  os::crt::FileIdentity identity;
  std::optional<std::array<std::uint8_t, kMd5Size>> digest;
  std::vector<SignatureVerdict> signatures;
};

std::atomic<bool> g_keep{false};
std::atomic<std::uint64_t> g_used{0};
std::mutex g_mutex;
std::map<std::string, Entry, std::less<>> g_entries;

// The entry of the stream's file as it is now; a stale one is dropped.
Entry* Current(const FileStream& stream, bool create) {
  os::crt::FileIdentity identity;
  // The caller must hold g_mutex, and may use the returned pointer only while it does.
  if (!g_keep || !stream.Identify(&identity)) return nullptr;
  auto it = g_entries.find(stream.Path());
  if (it != g_entries.end() && !(it->second.identity == identity)) {
    g_entries.erase(it);
    it = g_entries.end();
  }
  if (it == g_entries.end()) {
    if (!create) return nullptr;
    it = g_entries.emplace(stream.Path(), Entry{identity, std::nullopt, {}}).first;
  }
  return &it->second;
}

bool SameCheck(const SignatureVerdict& a, const SignatureVerdict& b) {
  // A null prefix and an empty one are different checks; the prefix text is compared only when
  // both sides have one.
  return a.withPrefix == b.withPrefix && (!a.withPrefix || a.prefix == b.prefix);
}

}  // namespace

void KeepVerdicts(bool keep) {
  // The flag goes down before the entries are cleared, so a record that gets the mutex afterwards
  // finds keeping off and adds nothing.
  g_keep = keep;
  if (!keep) ForgetVerdicts();
}

bool KeepingVerdicts() { return g_keep; }

std::uint64_t VerdictsUsed() { return g_used; }

void ForgetVerdicts() {
  std::lock_guard lock(g_mutex);
  g_entries.clear();
}

bool FindDigest(const FileStream& stream, std::uint8_t* digest) {
  std::lock_guard lock(g_mutex);
  Entry* entry = Current(stream, false);
  if (!entry || !entry->digest) return false;
  std::copy(entry->digest->begin(), entry->digest->end(), digest);
  ++g_used;
  return true;
}

void RecordDigest(const FileStream& stream, const std::uint8_t* digest) {
  std::lock_guard lock(g_mutex);
  if (Entry* entry = Current(stream, true)) {
    entry->digest.emplace();
    std::copy(digest, digest + kMd5Size, entry->digest->begin());
  }
}

bool FindSignature(const FileStream& stream, SignatureVerdict* verdict) {
  std::lock_guard lock(g_mutex);
  Entry* entry = Current(stream, false);
  if (!entry) return false;
  // Kinds 0 and 1 match whatever the prefix, because their digests are computed without it. A miss
  // leaves the caller's verdict untouched, prefix included, ready to be completed and recorded.
  for (const SignatureVerdict& known : entry->signatures) {
    // A text digest with a comment prefix verified for that prefix only.
    if (known.kind == 2 && !SameCheck(known, *verdict)) continue;
    *verdict = known;
    ++g_used;
    return true;
  }
  return false;
}

void RecordSignature(const FileStream& stream, const SignatureVerdict& verdict) {
  std::lock_guard lock(g_mutex);
  if (Entry* entry = Current(stream, true)) entry->signatures.push_back(verdict);
}

}  // namespace pkg
