/*
 * Closes directory streams and descriptors for their owners; a descriptor closed early or moved
 * from becomes -1, so the destructor does not close it again.
 */
#include "platform/os/file_descriptor.h"

#include <unistd.h>

namespace tessaline::platform {

void DirectoryCloser::operator()(DIR* directory) const { ::closedir(directory); }

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::close() {
  const int result = ::close(fd_);
  fd_ = -1;
  return result;
}

}  // namespace tessaline::platform
