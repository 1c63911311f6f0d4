// Replacing and removing files, now or at the next restart. A file held by a
// running program is never forced: when the caller allows it, its rename or
// deletion is collected in the run's deferred lists, the run is marked as
// needing a restart (the settings record's m_bNeedReboot; its no-log flag is
// cleared so that the log files tell about it), and the run hands the lists
// to the system once at its end (CommitDeferred): on the NT line as delayed
// moves, on the 9x line as "[rename]" lines of WININIT.INI.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

// One path of the deferred lists: a fixed, zero-filled field of 520 bytes
// holding at most 519 characters.
class PathField {
 public:
  static constexpr std::size_t kSize = 520;
  PathField() { m_szPath.fill('\0'); }
  explicit PathField(std::string_view text);
  const char* c_str() const { return m_szPath.data(); }
  std::string_view View() const { return m_szPath.data(); }

 private:
  std::array<char, kSize> m_szPath;
};

// A scheduled rename: the destination (the 8.3 form of its folder and its
// long name), then the source (its 8.3 form).
struct DeferredRename {
  PathField m_szDestination;
  PathField m_szSource;
};

// The run's two lists: they start empty, grow by appending, and are read
// only by IsPending and CommitDeferred.
class DeferredRenameList : public std::vector<DeferredRename> {};
class DeferredDeleteList : public std::vector<PathField> {};
DeferredRenameList& TheDeferredRenameList();
DeferredDeleteList& TheDeferredDeleteList();

// Moves `source` onto `target`, or deletes it when `target` is null: at once
// (unless `deferOnly`), else, when `allowDefer` is set, at the next restart
// through a temporary name beside the target. `clearAttributes` sets both
// files' attributes to normal first. 2 when the source is missing.
os::Error MoveFileOrDefer(std::string_view source, const char* target, bool allowDefer,
                          bool deferOnly, bool clearAttributes);
// Replaces `target` with `source` in one step (MoveFileWithRetry); when
// a running program holds the target, the rename is scheduled for the next
// restart instead (once), the source staying where it is until then, and
// `*deferred` (may be null) tells so. Any other failure is returned.
os::Error ReplaceFileOrDefer(std::string_view source, std::string_view target, bool* deferred);
// Whether a failed replacement of a file means that a running program holds
// it (the cases ReplaceFileOrDefer waits for the restart with).
bool IsHeldFileError(os::Error error);
// ReplaceFileOrDefer's held case on its own: the rename of `source` over
// `target` at the next restart, scheduled unless this run or the system has
// it already; the run needs the restart either way.
void DeferReplacement(std::string_view source, std::string_view target);

// How ReplaceThroughStaging put the new content in place.
enum class Placement { kReplaced, kWrittenInPlace, kDeferred };
// Replaces `target` with `fresh`, a complete file beside it, through
// `staging`, the one name that a rename at the next restart takes the new
// content from: `fresh` replaces `staging` in one step, then `staging`
// replaces `target` now, or, while a program holds `target`, at the next
// restart (DeferReplacement). So `staging` is never written into, and a
// restart always moves a whole file, whatever an earlier or later run did
// before it; a direct replacement takes `staging` along, so that an older
// content waiting there cannot follow at the restart. `writeInPlace`, when
// given, is tried on a held target before deferring; when it succeeds,
// `staging` goes. Without `allowDefer` a held target is a failure (and
// `staging` goes, unless a rename at the restart takes it). A failure leaves
// `target` as it was, and `staging` whole where it stays.
os::Error ReplaceThroughStaging(std::string_view fresh, std::string_view staging,
                                std::string_view target, bool allowDefer,
                                const std::function<bool()>& writeInPlace, Placement* placement);
// The deletion form of MoveFileOrDefer; a missing file is no error.
os::Error DeleteFileOrDefer(std::string_view path, bool allowDefer, bool deferOnly);
// Deletes a product file (after opening up its access list for the
// Administrators), unless it is a registered shared file. A reparse point is
// removed as a link, at once or not at all, with nothing it points to
// touched.
os::Error RemoveFile(std::string_view path, bool clearAttributes, bool allowDefer, bool deferOnly);
// Appends one rename (destination given) or one deletion to the lists.
void ScheduleOnReboot(std::string_view source, const char* destination);
// Whether the path is scheduled already: in this run's lists (`inSystem`
// clear) or in the system's pending operations (set).
bool IsPending(std::string_view path, bool inSystem);
// Whether anything is scheduled at all (in this run's lists, or in the
// system's pending operations): callers that ask IsPending of many paths
// ask this once first.
bool HasPendingOperations(bool inSystem);
// Hands both lists to the system; deletions of a path that a rename
// replaces anyway, or of an exempt path, are dropped. The code of the last
// failure, 0 when none. The lists stay as they are.
os::Error CommitDeferred(const std::vector<std::string>& exemptPaths);
// Adds a line at the end of a section of a text file (created when
// missing, the section too), after the lines already there, after turning
// the whole text to lower case.
os::Error InsertAfterSection(std::string_view file, std::string_view header, std::string_view line);
