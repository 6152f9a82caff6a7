#pragma once

#include <filesystem>
#include <string>

namespace tessaline::testing {

// A fresh folder under the system's temporary folder, removed at the end of
// the test unless the test failed (then it is kept and its path printed).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `content` to `name` (parent folders created) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content = "x") const;

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

// `levels` folders named `name`, each inside the one before, made under
// `top` folder by folder, so that the innermost path may be far longer than
// the system's limit for a path (PATH_MAX). Removed again when this goes.
class NestedFolders {
 public:
  NestedFolders(const std::filesystem::path& top, int levels, const std::string& name);
  ~NestedFolders();
  NestedFolders(const NestedFolders&) = delete;
  NestedFolders& operator=(const NestedFolders&) = delete;

  // The innermost folder.
  const std::filesystem::path& path() const { return path_; }
  // Moves the file at `from` into the innermost folder as `name`.
  void moveIn(const std::filesystem::path& from, const std::string& name) const;

 private:
  std::filesystem::path outermost_;
  std::filesystem::path path_;
  int innermost_ = -1;
};

}  // namespace tessaline::testing
