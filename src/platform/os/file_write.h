#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace tessaline::platform {

// A file could not be written; what() describes why, e.g. "Permission denied."
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class WriteMode {
  createNew,  // fail with `false` when anything already exists at the destination
  replace,    // atomically replace whatever file is at the destination
};

// Writes `bytes` to a temporary file created exclusively in the destination's
// folder and moves it into place, so the destination never holds a partial
// file. The file gets the permissions of an ordinary new file (0666 less the
// umask). Returns false, having written nothing, when `createNew` finds the
// name taken. Throws WriteError; no temporary file survives a failure, nor a
// signal that ends the process (installInterruptionCleanup), whichever thread
// it reaches. Safe to call from several threads at once.
//
// The temporary file is named ".tessaline-<process id>-<random>.tmp" and
// stays locked (flock) by the writer while it exists, so that another run can
// tell an abandoned one from one being written.
bool writeFileAtomically(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes, WriteMode mode);

// For every signal whose default action ends the process (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSTKFLT and the real-time signals) installs a handler that
// removes the unfinished temporary files and the scratch folder
// (scratch_folder.h) and then ends the process by that same signal. A signal that is ignored, or already has a handler,
// when the process starts is left as it is (nohup, background jobs, profilers). SIGXFSZ is ignored, so that a write
// over the file size limit fails as "File too large." instead of ending the run. Call once, before any thread is
// started.
void installInterruptionCleanup();

// Removes from `folder` the temporary files of writeFileAtomically that no
// live process owns any more: the process named in the file name is gone and
// nobody holds the file's lock (a process killed by SIGKILL, or a machine
// that went down, leaves them). Files it can't judge are left alone. Never
// throws.
void removeAbandonedTemporaries(const std::filesystem::path& folder);

}  // namespace tessaline::platform
