#include "inputs/collect_inputs.h"

#include <algorithm>
#include <unordered_set>

#include "inputs/image_extensions.h"
#include "platform/imaging/text.h"
#include "platform/os/paths.h"
#include "platform/os/standard_error.h"

namespace tessaline {
namespace {

std::string lowerCaseExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name that only starts with a dot (".jpg") has no extension.
  if (dot == std::string::npos || dot == 0) return {};
  return platform::asciiLowercased(name.substr(dot + 1));
}

class Collector {
 public:
  void addFile(const std::filesystem::path& entry) {
    if (!isImageExtension(lowerCaseExtension(entry))) return;
    if (seen_.insert(platform::standardized(entry.string()).string()).second) result_.push_back(entry);
  }

  void searchFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().starts_with('.')) continue;
      entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& entry : entries) {
      addFile(entry.path());
      std::error_code kindError;
      if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) searchFolder(entry.path());
    }
  }

  std::vector<std::filesystem::path> take() { return std::move(result_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::filesystem::path> result_;
};

}  // namespace

std::vector<std::filesystem::path> collectInputs(const std::vector<std::string>& paths) {
  Collector collector;
  for (const std::string& typed : paths) {
    const std::filesystem::path location = platform::standardized(platform::expandingTilde(typed));
    switch (platform::kindOf(location)) {
      case platform::PathKind::missing:
        platform::writeStandardError("Skipping missing path: " + typed + "\n");
        break;
      case platform::PathKind::folder:
        collector.searchFolder(location);
        break;
      case platform::PathKind::other:
        collector.addFile(location);
        break;
    }
  }
  return collector.take();
}

}  // namespace tessaline
