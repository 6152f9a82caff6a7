#include "platform/os/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessaline::platform {

std::string expandingTilde(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  const auto slash = path.find('/');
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

PathKind kindOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathKind::missing;
  return S_ISDIR(info.st_mode) ? PathKind::folder : PathKind::other;
}

bool somethingExists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::int64_t fileSize(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return info.st_size;
}

}  // namespace tessaline::platform
