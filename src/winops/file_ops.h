// File operations of the run: folders, copies with retries, removal with
// deferral to the next restart, and the deferred operations of the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 0 when the folder exists afterwards; 3 when not; 87 for an empty path or a
// path without backslash.
std::uint32_t CreateDirectoryTree(std::string_view path);
std::uint32_t RemoveTree(std::string_view folder, std::string_view pattern, bool recurse, bool allowDefer);
std::uint32_t RemoveFile(std::string_view path, bool clearAttributes, bool allowDefer, bool deferOnly);
bool CopyFileWithRetry(std::string_view source, std::string_view target, bool failIfExists);
bool IsPending(std::string_view path, bool inSystem);
std::uint32_t CommitDeferred(const std::vector<std::string>& exempt);
