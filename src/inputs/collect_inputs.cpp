#include "inputs/collect_inputs.h"

#include <algorithm>
#include <unordered_set>

#include "inputs/image_extensions.h"
#include "platform/os/ascii.h"
#include "platform/os/folders.h"
#include "platform/os/paths.h"

namespace tessaline {
namespace {

std::string lowerCaseExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A name that only starts with a dot (".jpg") has no extension.
  if (dot == std::string::npos || dot == 0) return {};
  return platform::asciiLowercased(name.substr(dot + 1));
}

class Collector {
 public:
  explicit Collector(std::optional<platform::FileIdentity> leaveOut) : leaveOut_(leaveOut) {}

  void addFile(const std::filesystem::path& entry) { addFile(entry.filename().string(), entry.string()); }

  // `name` is the last component of `path`, judged by its extension before
  // any path object is made: in a deep tree a path has thousands of them.
  void addFile(const std::string& name, const std::string& path) {
    if (!isImageExtension(lowerCaseExtension(name))) return;
    if (seen_.insert(platform::standardized(path).string()).second) result_.push_back(path);
  }

  // Depth-first, pre-order, one folder open at a time: the walk goes down
  // into a sub-folder by its name and back up by "..", and stops when that
  // leads somewhere else than where it came from (the tree was moved).
  void searchFolder(const std::filesystem::path& root) {
    std::optional<platform::Folder> folder = platform::Folder::open(root);
    if (!folder) return;
    struct Level {
      std::vector<platform::FolderEntry> entries;
      std::size_t next = 0;
      std::size_t pathLength = 0;  // of `path` while this folder is searched
      platform::FileIdentity identity;
    };
    std::string path = root.string();
    std::vector<Level> levels;
    levels.push_back({visibleEntries(*folder), 0, path.size(), folder->identity()});
    while (!levels.empty()) {
      if (levels.back().next == levels.back().entries.size()) {
        levels.pop_back();
        if (levels.empty()) break;
        folder = folder->parent();
        if (!folder || folder->identity() != levels.back().identity) return;
        path.resize(levels.back().pathLength);
        continue;
      }
      const platform::FolderEntry entry = levels.back().entries[levels.back().next++];
      if (entry.isFolder && leaveOut_ && entry.identity == *leaveOut_) continue;
      const std::string entryPath = path + (path.ends_with('/') ? "" : "/") + entry.name;
      addFile(entry.name, entryPath);
      if (!entry.isFolder) continue;
      std::optional<platform::Folder> child = folder->child(entry.name);
      if (!child) continue;
      folder = std::move(child);
      path = entryPath;
      levels.push_back({visibleEntries(*folder), 0, path.size(), folder->identity()});
    }
  }

  std::vector<std::filesystem::path> take() { return std::move(result_); }

 private:
  // A folder's entries but the hidden ones, in byte order of their names.
  static std::vector<platform::FolderEntry> visibleEntries(const platform::Folder& folder) {
    std::vector<platform::FolderEntry> entries = folder.entries();
    std::erase_if(entries, [](const platform::FolderEntry& entry) { return entry.name.starts_with('.'); });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
  }

  std::optional<platform::FileIdentity> leaveOut_;
  std::unordered_set<std::string> seen_;
  std::vector<std::filesystem::path> result_;
};

}  // namespace

CollectedInputs collectInputs(const std::vector<std::string>& paths, std::optional<platform::FileIdentity> leaveOut) {
  Collector collector(leaveOut);
  std::vector<std::string> missing;
  for (const std::string& typed : paths) {
    const std::filesystem::path location = platform::standardized(platform::expandingTilde(typed));
    switch (platform::kindOf(location)) {
      case platform::PathKind::missing:
        missing.push_back(typed);
        break;
      case platform::PathKind::folder:
        collector.searchFolder(location);
        break;
      case platform::PathKind::other:
        collector.addFile(location);
        break;
    }
  }
  return {collector.take(), std::move(missing)};
}

}  // namespace tessaline
