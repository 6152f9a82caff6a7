/*
 * Opens folders by descriptor and lists them. The ways to open one all pass a new descriptor to
 * fromDescriptor, which confirms that it is a directory and records its device and inode as the
 * identity. System errors come back as empty results or, from createFolders, as text.
 */
#include "platform/os/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>

namespace tessaline::platform {
namespace {

constexpr int listingFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<Folder> Folder::fromDescriptor(FileDescriptor descriptor) {
  struct stat info {};
  if (!descriptor || ::fstat(descriptor.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return Folder(std::move(descriptor), identityOf(info));
}

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
  return fromDescriptor(openPath(path, listingFlags));
}

std::optional<Folder> Folder::child(const std::string& name) const {
  return fromDescriptor(FileDescriptor(::openat(descriptor_.get(), name.c_str(), listingFlags | O_NOFOLLOW)));
}

std::optional<Folder> Folder::parent() const {
  // At the root, ".." is the root itself, so a walk upwards ends at a repeated identity, not at an
  // empty result.
  return fromDescriptor(FileDescriptor(::openat(descriptor_.get(), "..", listingFlags)));
}

std::vector<FolderEntry> Folder::entries() const {
  std::vector<FolderEntry> entries;
  // A listing of its own, so that reading it moves no shared position.
  FileDescriptor own(::openat(descriptor_.get(), ".", listingFlags));
  if (!own) return entries;
  const DirectoryPtr directory(::fdopendir(own.get()));
  // fdopendir takes the descriptor over only on success, so on this return own still closes it.
  if (!directory) return entries;
  own.release();  // closed with the listing
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry listed{name, false, {}};
    // DT_UNKNOWN means the file system gave no type, so fstatat decides; DT_DIR needs the call
    // too, for the identity.
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      // An entry removed since readdir fails here and stays listed as a non-folder.
      if (::fstatat(descriptor_.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        listed.isFolder = true;
        listed.identity = identityOf(info);
      }
    }
    entries.push_back(std::move(listed));
  }
  return entries;
}

std::optional<std::string> createFolders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // create_directories also returns false for a folder that already exists, so only error shows a
  // failure.
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace tessaline::platform
