#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/file_descriptor.h"
#include "platform/os/paths.h"

namespace tessaline::platform {

// One entry of a folder as it is listed.
struct FolderEntry {
  std::string name;
  bool isFolder = false;  // a folder itself, not a symbolic link to one
  FileIdentity identity;  // for a folder; left empty for anything else
};

// An open folder. A tree is walked from folder to folder by descriptor, so
// neither its depth nor the length of its paths matters, and only one
// folder needs to be open at a time.
class Folder {
 public:
  // The folder at `path`, symbolic links followed; nothing when it can't be
  // opened for listing.
  static std::optional<Folder> open(const std::filesystem::path& path);

  // Its sub-folder `name`, never through a symbolic link; nothing when that
  // can't be opened for listing.
  std::optional<Folder> child(const std::string& name) const;
  // The folder that holds it.
  std::optional<Folder> parent() const;

  // Every entry but "." and "..", in the order the file system gives them;
  // empty when the folder can't be read.
  std::vector<FolderEntry> entries() const;

  FileIdentity identity() const { return identity_; }

 private:
  Folder(FileDescriptor descriptor, FileIdentity identity) : descriptor_(std::move(descriptor)), identity_(identity) {}
  static std::optional<Folder> fromDescriptor(FileDescriptor descriptor);

  FileDescriptor descriptor_;
  FileIdentity identity_;
};

// Creates `folder` and its missing parents. The system's description of what
// went wrong, or nothing once the folder is there.
std::optional<std::string> createFolders(const std::filesystem::path& folder);

}  // namespace tessaline::platform
