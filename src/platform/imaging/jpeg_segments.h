#pragma once

#include <string_view>

#include "platform/os/bytes.h"

namespace tessaline::platform {

// The segments that open a JPEG file as ordinary encoders write them: SOI,
// a JFIF APP0 segment (version 1.01, square pixels, no thumbnail), then the
// ICC profile, when there is one, as APP2 "ICC_PROFILE" segments of at most
// 65,519 bytes of profile each; then the rest of the encoder's output. An
// APP0 the encoder wrote itself is dropped for ours. Throws ImagingError when
// `jpeg` does not start with SOI or the profile needs more than 255 segments.
Bytes withHeaderSegments(const Bytes& jpeg, std::string_view profile);

}  // namespace tessaline::platform
