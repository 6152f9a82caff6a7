#pragma once

#include <filesystem>
#include <optional>

namespace tessaline::platform {

// A folder of this process's own for the files that libraries write by
// themselves (ImageMagick's pixel cache of a large image), so that none of
// them outlives the process: "tessaline-scratch-<process id>-<random>" in the
// system's temporary folder ($TMPDIR, else /tmp). Made on the first call,
// which also removes the folders that processes now gone left behind (one
// killed by SIGKILL can't remove its own); nothing when it can't be made.
// The folder is emptied and removed when the process exits, and by the
// interruption handler (installInterruptionCleanup) when a signal ends it.
std::optional<std::filesystem::path> scratchFolder();

// Empties and removes the scratch folder, if there is one. Safe to call from
// a signal handler.
void removeScratchFolder() noexcept;

}  // namespace tessaline::platform
