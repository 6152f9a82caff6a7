/*
 * Rewrites path text and answers questions about what lies at a path. The text functions build
 * strings without checking that the result exists. The queries share one helper that makes the
 * ordinary system call first and turns to openPath only when the kernel reports the path as too
 * long, so other paths cost no descriptor. An examination that fails comes back as a plain value:
 * missing, false, nothing or 0.
 */
#include "platform/os/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <vector>

namespace tessaline::platform {

std::string expandingTilde(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  const auto slash = path.find('/');
  // In "~user/pics" the slash is at index 5, so the name is the 4 characters after the tilde and
  // `rest` keeps its slash, "/pics". In "~/pics" the count is 0 and the name is empty.
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  std::string home;
  if (user.empty()) {
    if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
      home = variable;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
  } else if (const passwd* entry = ::getpwnam(user.c_str()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  }
  if (home.empty()) return path;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // `rest` starts with a slash, so a home of "/" is left out: "/pics", not "//pics".
  return rest.empty() ? home : (home == "/" ? rest : home + rest);
}

std::filesystem::path standardized(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ignored;
    std::string cwd = std::filesystem::current_path(ignored).string();
    absolute = cwd + "/" + absolute;
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    const auto end = absolute.find('/', start);
    const std::string component = absolute.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Each ".." drops the name before it, so "/a/./b/../c/" gives "/a/c". At the root there is
    // nothing to drop, and "/../a" gives "/a".
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string result;
  for (const auto& component : components) result += "/" + component;
  return result.empty() ? std::filesystem::path("/") : std::filesystem::path(result);
}

FileDescriptor openPath(const std::filesystem::path& path, int flags) {
  const std::string& text = path.native();
  FileDescriptor direct(::open(text.c_str(), flags | O_CLOEXEC));
  if (direct || errno != ENAMETOOLONG) return direct;
  // O_PATH gives a descriptor that serves as a starting point for openat, so a folder that may be
  // searched but not read still works.
  FileDescriptor folder(::open(text.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::size_t nameStart = text.rfind('/') + 1;  // 0 without a slash
  std::size_t start = text.find_first_not_of('/');
  while (folder && start < nameStart) {
    // As many whole folder names as fit within the limit.
    std::size_t end = start;
    // PATH_MAX counts the terminating null, so a stretch holds at most PATH_MAX - 1 characters.
    for (std::size_t slash = text.find('/', start); slash < nameStart && slash - start < PATH_MAX;
         slash = text.find('/', slash + 1)) {
      end = slash;
    }
    // A single folder name reaches the limit by itself; without this exit the loop would never
    // advance.
    if (end == start) {
      errno = ENAMETOOLONG;
      return FileDescriptor();
    }
    const std::string stretch = text.substr(start, end - start);
    // openat runs before the assignment, while the previous folder is still open. A failure ends
    // the loop.
    folder = FileDescriptor(::openat(folder.get(), stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    start = text.find_first_not_of('/', end);
  }
  if (!folder) return FileDescriptor();
  // The caller's flags apply to the last name alone.
  return FileDescriptor(::openat(folder.get(), text.c_str() + nameStart, flags | O_CLOEXEC));
}

namespace {

// stat(2), or lstat(2) without `follow`, for a path of any length.
bool statOf(const std::filesystem::path& path, struct stat& info, bool follow) {
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  // With O_PATH, O_NOFOLLOW opens a final symbolic link itself, so fstat describes the link as
  // lstat would.
  const FileDescriptor file = openPath(path, O_PATH | (follow ? 0 : O_NOFOLLOW));
  return file && ::fstat(file.get(), &info) == 0;
}

}  // namespace

PathKind kindOf(const std::filesystem::path& path) {
  struct stat info {};
  if (!statOf(path, info, true)) return PathKind::missing;
  return S_ISDIR(info.st_mode) ? PathKind::folder : PathKind::other;
}

bool somethingExists(const std::filesystem::path& path) {
  struct stat info {};
  return statOf(path, info, false);
}

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat info {};
  if (!statOf(path, info, true)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::int64_t fileSize(const std::filesystem::path& path) {
  struct stat info {};
  if (!statOf(path, info, true) || !S_ISREG(info.st_mode)) return 0;
  return info.st_size;
}

}  // namespace tessaline::platform
