// Placeholder until the imaging pipeline lands: every image operation fails.
#include <stdexcept>

#include "engine/compression_engine.h"

namespace tessaline::CompressionEngine {

platform::Image fullImage(const std::filesystem::path&) { throw std::logic_error("image loading is not built yet"); }
// Same signature as the render in rendering.cpp, so a program can link only one of the two.
platform::Image render(const platform::Image&, std::int64_t, std::int64_t, bool) {
  throw std::logic_error("rendering is not built yet");
}
Bytes encode(const platform::Image&, OutputFormat, double) { throw std::logic_error("encoding is not built yet"); }
// The double quality makes this a separate overload from the int one in webp_encoding.h.
Bytes encodeWebP(const platform::Image&, double) { throw std::logic_error("encoding is not built yet"); }

}  // namespace tessaline::CompressionEngine

#include "platform/imaging.h"

namespace tessaline::platform {
// Succeeds without starting anything, so the failure comes at the first image call.
void startImaging(const char*) {}
}  // namespace tessaline::platform
