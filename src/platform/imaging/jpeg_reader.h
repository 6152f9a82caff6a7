#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/imaging/image.h"

namespace tessaline::platform {

// Reads baseline and progressive JPEG files with libjpeg. Damaged entropy
// data is decoded as far as the library can recover it; a file that lacks
// only its end-of-image marker is read whole, and one that is cut inside or
// before its last scan is a failure. So is a file whose scans pass over its
// blocks more than 32 times in all, a progressive scan that
// contradicts those before it, and entropy data damaged in more than 8
// scans: such files are made to burn time. Of the metadata,
// only the EXIF orientation and an ICC profile of at most maxProfileBytes are
// kept.
class JpegReader {
 public:
  // Reads the header (markers included, no pixels) of the file open at
  // `descriptor`, from its start, through a copy of the descriptor that
  // the reader keeps. Returns nothing when the file is not a readable JPEG.
  static std::unique_ptr<JpegReader> open(int descriptor);
  ~JpegReader();
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  std::int64_t width() const;
  std::int64_t height() const;
  // Samples per decoded pixel: 1 (grey), 3 (colour) or 4 (CMYK).
  int components() const;
  // The EXIF orientation, 1 to 8; 1 when the file records none.
  int orientation() const { return orientation_; }
  // The memory that decoding holds beside the bitmap, as far as the file
  // decides it: the whole-image coefficient arrays of a progressive or other
  // multi-scan file, and the embedded profile.
  std::int64_t heldBytes() const;

  // Decodes every pixel into a memory image as stored (orientation not
  // applied), with the embedded ICC profile attached. Adobe-inverted CMYK
  // comes back as ordinary CMYK. Nothing on failure. Call once.
  std::optional<Image> decode();

 private:
  struct State;
  explicit JpegReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  int orientation_ = 1;
};

}  // namespace tessaline::platform
