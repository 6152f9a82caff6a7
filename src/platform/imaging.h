#pragma once

namespace tessaline::platform {

// Starts the image libraries once for the process. Safe to call again.
void startImaging(const char* programName);

}  // namespace tessaline::platform
