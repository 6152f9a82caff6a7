/*
 * Prepares the standard streams and writes to standard output, remembering the first failure. That
 * error number is shared state without a lock: once set, it turns later writes into no-ops and is
 * what the error query returns.
 */
#include "platform/os/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tessaline::platform {
namespace {

// Set when standard output was closed when the process started.
bool outputWasClosed = false;
// The first write error, 0 while there is none.
int firstError = 0;

bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void prepareStandardStreams() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (isOpen(descriptor)) continue;
    if (descriptor == STDOUT_FILENO) outputWasClosed = true;
    // open returns the lowest free descriptor. As the loop goes upward, that is normally
    // `descriptor` itself, and dup2 is needed only when it isn't.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

void writeStandardOutput(std::string_view text) {
  if (firstError != 0 || text.empty()) return;
  if (outputWasClosed) {
    firstError = EBADF;
    return;
  }
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that accepts nothing sets no errno, so EIO stands in and the loop can't spin.
      firstError = written < 0 ? errno : EIO;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<int> standardOutputError() {
  if (firstError != 0) return firstError;
  return std::nullopt;
}

}  // namespace tessaline::platform
