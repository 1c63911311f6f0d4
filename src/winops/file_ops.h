// The file helpers of the Windows operations: tests, copies and moves that
// retry while a file is busy, the native system folder of 64-bit Windows,
// versions, folder trees, temporary names, 8.3 names and line edits of text
// files. Paths are narrow strings of the system code page; results are
// Windows error codes unless a function says it returns a boolean.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/file.h"
#include "os/security.h"

// True when the attributes can be read, and also when reading them is
// refused (5): such a file exists.
bool FileExists(std::string_view path);
bool IsDirectory(std::string_view path);
// A junction, mount point or symbolic link: what it points to is never
// descended into, re-secured or deleted; only the link itself may go.
bool IsReparsePoint(std::string_view path);
// True when the file is missing, or can be opened for writing unshared
// (its attributes are set to normal first).
bool IsFileWritable(std::string_view path);

// Up to 10 attempts each, 200 ms after a sharing violation and 20 ms after
// any other failure; the system's error of the last attempt stays in
// os::LastError().
bool CopyFileWithRetry(std::string_view source, std::string_view target, bool failIfExists);
// The move replaces an existing target only by succeeding: until then the
// target keeps the old file.
bool MoveFileWithRetry(std::string_view source, std::string_view target);
// Resets the file's security once, then up to 10 attempts with 200 ms pauses.
bool DeleteFileWithRetry(std::string_view path);

// CopyFileA / DeleteFileA with the 64-bit file-system redirection switched
// off for the call (for the native system folder).
bool CopyFileNative(std::string_view source, std::string_view target, bool failIfExists);
bool DeleteFileNative(std::string_view path);

// The file version (flag set) or the product version of the file's version
// resource, as its most and least significant 32-bit halves.
os::Error GetFileVersion(std::string_view path, bool fileVersion, std::uint32_t* high,
                         std::uint32_t* low);

// Deletes every line holding `text` (ignoring case) and rewrites the file;
// a missing file is created empty.
os::Error RemoveLinesContaining(std::string_view file, std::string_view text);
// Writes the file anew through a name of its own beside it, made new by
// this call, then moved over the file: a run that fails or is killed
// half-way leaves the old file whole, and nothing somebody planted under
// the temporary name is written through.
os::Error ReplaceFileText(std::string_view path, std::string_view text);
// Creates a file of its own beside `path` ("<path>.XXXXXXXX.tmp"), made new
// by this call and shared with nobody, so that nothing somebody else made or
// holds is ever written through; its name in `name`.
os::Error CreateNewFileBeside(std::string_view path, os::FileAccess access, os::File* file,
                              std::string* name);
// Writes the text into a file that CreateNewFileBeside made; its name in
// `temporary`.
os::Error WriteNewFileBeside(std::string_view path, std::string_view text, std::string* temporary);

// 0 when the folder exists afterwards, 3 when not, 87 for an empty path or
// one without a backslash. Missing parents are created; single failures
// along the way do not count.
os::Error CreateDirectoryTree(std::string_view path,
                              const os::SecurityAttributes* attributes = nullptr);
// True when the folder holds nothing but "." and "..", or cannot be listed.
bool IsFolderEmpty(std::string_view folder);
// A unique file name that does not exist, in the folder of `path`; empty
// with 0 for a path without backslash.
os::Error TempNameBeside(std::string* out, std::string_view path);

// Removes the entries of the folder that match `pattern` ("*.*"), the
// subfolders too when `recurse` is set, then the folder; with `allowDefer`
// what cannot go now goes at the next restart. A reparse point, the folder
// itself or one in it, is removed as a link: nothing it points to is
// entered, re-secured or deleted.
os::Error RemoveTree(std::string_view folder, std::string_view pattern, bool recurse,
                     bool allowDefer);

// The 8.3 form of a path in at most `capacity` - 1 characters (the long path
// when the volume keeps no 8.3 names, quoted when `quote` is set); 87 when
// `out` is missing or `capacity` is 0.
os::Error ShortPath(std::string_view path, std::string* out, std::uint32_t capacity, bool quote);
// ShortPath with room for 259 characters and no quotes, or the path itself
// when that comes out empty: the form the deferred lists and the pending
// checks use.
std::string ShortPathOrPath(std::string_view path);
