#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/file_descriptor.h"

namespace tessaline::platform {

// A leading "~" or "~user" replaced by that user's home folder (the current
// user's for a bare tilde); any other text, or an unknown user, unchanged.
std::string expandingTilde(const std::string& path);

// The absolute form of `path` (relative paths count from the current folder)
// with "." and ".." components and repeated or trailing slashes removed,
// worked out on the text alone: symbolic links are not resolved.
std::filesystem::path standardized(const std::string& path);

// Opens `path` with open(2)'s `flags` (close-on-exec added), however long it
// is: a path beyond the system's limit is opened a stretch of folders at a
// time, relative to the folder before. Closed, with errno set, on failure.
// The queries below reach such paths the same way.
FileDescriptor openPath(const std::filesystem::path& path, int flags);

// What the file system says of a path, symbolic links followed.
enum class PathKind { missing, folder, other };
PathKind kindOf(const std::filesystem::path& path);

// Anything at the path, of any kind, a dangling symbolic link included.
bool somethingExists(const std::filesystem::path& path);

// Which file a path names (its device and inode, symbolic links followed):
// two paths with the same identity are the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// Nothing when nothing is at the path.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// The size in bytes of a regular file; 0 for anything else or when the
// path can't be examined.
std::int64_t fileSize(const std::filesystem::path& path);

}  // namespace tessaline::platform
