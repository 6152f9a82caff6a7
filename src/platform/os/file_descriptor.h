#pragma once

#include <dirent.h>

#include <memory>

namespace tessaline::platform {

// Owns a directory stream (closedir).
struct DirectoryCloser {
  void operator()(DIR* directory) const;
};
using DirectoryPtr = std::unique_ptr<DIR, DirectoryCloser>;

// Owns an open file descriptor; -1 owns nothing.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and returns what close(2) returned, so that a write error
  // reported only at close is not lost.
  int close();

 private:
  int fd_;
};

}  // namespace tessaline::platform
