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
// name taken. Throws WriteError; no temporary file survives a failure, nor an
// interruption by SIGINT, SIGTERM or SIGHUP.
bool writeFileAtomically(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                         WriteMode mode);

// Installs the handlers that remove an unfinished temporary file when the
// process is interrupted; the signal then ends the process as usual.
void installInterruptionCleanup();

}  // namespace tessaline::platform
