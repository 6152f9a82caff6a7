#pragma once

#include <filesystem>
#include <string>

namespace tessaline::platform {

// A leading "~" or "~user" replaced by that user's home folder (the current
// user's for a bare tilde); any other text, or an unknown user, unchanged.
std::string expandingTilde(const std::string& path);

// The absolute form of `path` (relative paths count from the current folder)
// with "." and ".." components and repeated or trailing slashes removed,
// worked out on the text alone: symbolic links are not resolved.
std::filesystem::path standardized(const std::string& path);

// What the file system says of a path, symbolic links followed.
enum class PathKind { missing, folder, other };
PathKind kindOf(const std::filesystem::path& path);

// A description of the error number `error`, e.g. "Permission denied".
std::string describeErrno(int error);

}  // namespace tessaline::platform
