/*
 * Writes text to descriptor 2, moving past the bytes each call accepted; an error other than an
 * interruption drops the rest.
 */
#include "platform/os/standard_error.h"

#include <unistd.h>

#include <cerrno>

namespace tessaline::platform {

void writeStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tessaline::platform
