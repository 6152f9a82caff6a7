#include "platform/imaging/jpeg_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <vips/vips8>

#include "platform/imaging/exif.h"
#include "platform/imaging/handles.h"
#include "platform/imaging/jpeg_memory.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool reachedEnd = false;  // the data ran out; libjpeg supplied an end marker
};

[[noreturn]] void failJpeg(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}

// Warnings say that damaged data was skipped or patched; decoding goes on.
// The end of the file is different. libjpeg meets it with a warning and an
// end-of-image marker of its own, which is all a file needs that lacks only
// its end marker: its scans are whole. But when the entropy decoder then
// still wants bits, the file was cut inside its scan data, and the rest of
// the picture would be invented, so that ends the decode.
void onJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) {
    return;
  }
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  cinfo->err->num_warnings++;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
    manager->reachedEnd = true;
  } else if (cinfo->err->msg_code == JWRN_HIT_MARKER && manager->reachedEnd) {
    failJpeg(cinfo);
  }
}

// Whether a progressive file that ended early still brought every
// coefficient of every component to full precision, that is whether its last
// scan was read. One cut between two scans has lost the later ones.
bool progressionComplete(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.coef_bits) {
    return false;
  }
  for (int component = 0; component < cinfo.num_components; ++component) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (cinfo.coef_bits[component][k] != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

struct JpegReader::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  CoefficientArrays coefficients;  // where cinfo keeps a multi-scan file's coefficients
  FilePtr file;
  bool created = false;
  VipsImagePtr output;  // the bitmap being decoded into
  bool bufferFailed = false;  // no memory for the bitmap

  ~State() {
    if (created) {
      jpeg_destroy_decompress(&cinfo);
    }
  }

  // libjpeg reports errors with longjmp, so these two hold no objects with
  // destructors between setjmp and the library calls.
  bool readHeader() {
    if (setjmp(errors.jump)) {
      return false;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    coefficients.install(cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  }

  bool readPixels() {
    if (setjmp(errors.jump)) {
      return false;
    }
    switch (cinfo.jpeg_color_space) {
      case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        break;
      default:
        cinfo.out_color_space = JCS_RGB;
        break;
    }
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    if (errors.reachedEnd && jpeg_has_multiple_scans(&cinfo) &&
        (!cinfo.progressive_mode || !progressionComplete(cinfo))) {
      // Every scan is read before the first row comes out; the file ended
      // before the last one.
      return false;
    }
    const VipsInterpretation interpretation = cinfo.out_color_space == JCS_GRAYSCALE ? VIPS_INTERPRETATION_B_W
                                              : cinfo.out_color_space == JCS_CMYK    ? VIPS_INTERPRETATION_CMYK
                                                                                     : VIPS_INTERPRETATION_sRGB;
    output = newBitmapToFill(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                             cinfo.output_components, interpretation);
    if (!output) {
      bufferFailed = true;
      return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[16];
      const int batch = std::min<int>(16, static_cast<int>(cinfo.output_height - cinfo.output_scanline));
      for (int i = 0; i < batch; ++i) {
        rows[i] = VIPS_IMAGE_ADDR(output.get(), 0, static_cast<int>(cinfo.output_scanline) + i);
      }
      if (jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(batch)) == 0) {
        return false;
      }
    }
    // Every scanline is in; what follows the last scan (an end marker,
    // trailing data) is not read.
    return true;
  }
};

JpegReader::JpegReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegReader::~JpegReader() = default;

std::unique_ptr<JpegReader> JpegReader::open(int descriptor) {
  auto state = std::make_unique<State>();
  FileDescriptor copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  if (!copy || ::lseek(copy.get(), 0, SEEK_SET) != 0) {
    return nullptr;
  }
  state->file.reset(::fdopen(copy.get(), "rb"));
  if (!state->file) {
    return nullptr;
  }
  copy.release();  // closed with the stream
  state->cinfo.err = jpeg_std_error(&state->errors.pub);
  state->errors.pub.error_exit = failJpeg;
  state->errors.pub.emit_message = onJpegMessage;
  if (!state->readHeader()) {
    return nullptr;
  }
  std::unique_ptr<JpegReader> reader(new JpegReader(std::move(state)));
  for (jpeg_saved_marker_ptr marker = reader->state_->cinfo.marker_list; marker; marker = marker->next) {
    // The first APP1 holding EXIF; XMP also lives in APP1 segments.
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
      reader->orientation_ = exifOrientation(marker->data, marker->data_length);
      break;
    }
  }
  return reader;
}

std::int64_t JpegReader::width() const { return state_->cinfo.image_width; }
std::int64_t JpegReader::height() const { return state_->cinfo.image_height; }
int JpegReader::components() const {
  switch (state_->cinfo.jpeg_color_space) {  // as readPixels() chooses the output
    case JCS_GRAYSCALE:
      return 1;
    case JCS_CMYK:
    case JCS_YCCK:
      return 4;
    default:
      return 3;
  }
}

std::optional<Image> JpegReader::decode() {
  if (!state_->readPixels()) {
    // No memory for the bitmap, or for libjpeg's own buffers.
    if (state_->bufferFailed || state_->errors.pub.msg_code == JERR_OUT_OF_MEMORY) {
      vips_error_clear();
      throw std::bad_alloc();
    }
    return std::nullopt;
  }
  vips::VImage image(state_->output.release(), vips::STEAL);
  if (state_->cinfo.out_color_space == JCS_CMYK && state_->cinfo.saw_Adobe_marker) {
    // Adobe writes CMYK inverted (0 is full ink).
    std::uint8_t* pixels = VIPS_IMAGE_ADDR(image.get_image(), 0, 0);
    const std::size_t size = VIPS_IMAGE_SIZEOF_IMAGE(image.get_image());
    for (std::size_t i = 0; i < size; ++i) {
      pixels[i] = static_cast<std::uint8_t>(255 - pixels[i]);
    }
  }
  JOCTET* profileData = nullptr;
  unsigned int profileSize = 0;
  if (jpeg_read_icc_profile(&state_->cinfo, &profileData, &profileSize) && profileData) {
    const MallocPtr<JOCTET> profile(profileData);
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.get(), profileSize);
  }
  return wrapVips(image);
}

}  // namespace tessaline::platform
