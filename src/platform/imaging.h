#pragma once

namespace tessaline::platform {

// Starts the imaging libraries once per process: libvips with its operation
// cache off, every libvips loader blocked except the few that the platform
// calls by name, and library warnings kept off the terminal. Later calls do
// nothing. Throws ImagingError when libvips cannot start.
void startImaging(const char* programName);

}  // namespace tessaline::platform
