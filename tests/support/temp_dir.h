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

}  // namespace tessaline::testing
