#pragma once

#include <optional>
#include <string_view>

namespace tessaline::platform {

// Run first: makes sure descriptors 0, 1 and 2 are open, on /dev/null where
// one was closed, so that no file the tool opens later takes the place of a
// standard stream; and ignores SIGPIPE, so that a reader that went away is a
// write error the tool can report instead of a signal that ends it silently.
void prepareStandardStreams();

// Hands `text` to standard output in full, unbuffered, retrying after
// interruptions and short writes. A failure is kept for
// standardOutputError; later writes are not attempted.
void writeStandardOutput(std::string_view text);

// The error number of the first write to standard output that failed (EBADF
// when standard output was closed when the process started), or nothing when
// everything handed to it was written.
std::optional<int> standardOutputError();

}  // namespace tessaline::platform
