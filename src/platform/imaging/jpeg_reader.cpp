#include "platform/imaging/jpeg_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <vips/vips8>

#include "platform/imaging/handles.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"
#include "platform/os/mapping.h"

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

[[noreturn]] void failJpeg(j_common_ptr cinfo, int code) {
  cinfo->err->msg_code = code;
  cinfo->err->error_exit(cinfo);
  std::abort();  // error_exit doesn't return
}

// The whole-image coefficient arrays a progressive (or any multi-scan) file
// is read into before its first row comes out: tens of megabytes for a
// photo. libjpeg's own memory manager takes them from malloc, which at that
// size maps fresh small pages, and then clears them row by row; on a virtual
// machine the page faults of that clearing took as long as the decoding
// itself. These arrays live on one anonymous mapping instead, on huge pages,
// and a fresh mapping is zero already, as a progressive decode needs it to
// be. The other allocations stay with libjpeg's manager.
class CoefficientArrays {
 public:
  CoefficientArrays() = default;
  CoefficientArrays(const CoefficientArrays&) = delete;
  CoefficientArrays& operator=(const CoefficientArrays&) = delete;

  // Takes over the block arrays of `cinfo`, which must not outlive this.
  void install(jpeg_decompress_struct& cinfo) {
    cinfo.client_data = this;
    libraryRealize_ = cinfo.mem->realize_virt_arrays;
    cinfo.mem->request_virt_barray = request;
    cinfo.mem->realize_virt_arrays = realize;
    cinfo.mem->access_virt_barray = access;
  }

 private:
  struct BlockArray {
    JDIMENSION rows;
    JDIMENSION blocksPerRow;
    JDIMENSION maxAccess;
    std::vector<JBLOCKROW> rowStarts;  // empty until placed
  };

  static CoefficientArrays& of(j_common_ptr cinfo) { return *static_cast<CoefficientArrays*>(cinfo->client_data); }

  // libjpeg reports errors with longjmp: nothing with a destructor may be
  // alive in these frames when it is called.
  static jvirt_barray_ptr request(j_common_ptr cinfo, int pool, boolean /*preZero*/, JDIMENSION blocksPerRow,
                                  JDIMENSION rows, JDIMENSION maxAccess) {
    if (pool != JPOOL_IMAGE) failJpeg(cinfo, JERR_BAD_POOL_ID);
    BlockArray* array = nullptr;
    try {
      auto& arrays = of(cinfo).arrays_;
      arrays.push_back(std::make_unique<BlockArray>(BlockArray{rows, blocksPerRow, maxAccess, {}}));
      array = arrays.back().get();
    } catch (const std::bad_alloc&) {
    }
    if (!array) failJpeg(cinfo, JERR_OUT_OF_MEMORY);
    return reinterpret_cast<jvirt_barray_ptr>(array);
  }

  // Every array on one mapping: the chroma arrays alone would be too small
  // for huge pages.
  bool place() {
    std::size_t total = 0;
    for (const auto& array : arrays_) total += std::size_t{array->blocksPerRow} * sizeof(JBLOCK) * array->rows;
    try {
      for (auto& array : arrays_) array->rowStarts.resize(array->rows);
      memory_ = AnonymousMapping::map(total);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!memory_) return false;
    auto* next = static_cast<std::uint8_t*>(memory_->address());
    for (auto& array : arrays_) {
      const std::size_t rowBytes = std::size_t{array->blocksPerRow} * sizeof(JBLOCK);
      for (JBLOCKROW& rowStart : array->rowStarts) {
        rowStart = reinterpret_cast<JBLOCKROW>(next);
        next += rowBytes;
      }
    }
    return true;
  }

  static void realize(j_common_ptr cinfo) {
    CoefficientArrays& self = of(cinfo);
    if (!self.arrays_.empty() && !self.memory_ && !self.place()) failJpeg(cinfo, JERR_OUT_OF_MEMORY);
    self.libraryRealize_(cinfo);
  }

  static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION startRow, JDIMENSION rowCount,
                            boolean /*writable*/) {
    auto* array = reinterpret_cast<BlockArray*>(handle);
    if (array->rowStarts.empty() || startRow > array->rows || rowCount > array->rows - startRow ||
        rowCount > array->maxAccess) {
      failJpeg(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    return array->rowStarts.data() + startRow;
  }

  std::vector<std::unique_ptr<BlockArray>> arrays_;
  std::unique_ptr<AnonymousMapping> memory_;
  void (*libraryRealize_)(j_common_ptr) = nullptr;
};

std::uint32_t readUnsigned(const std::uint8_t* p, int bytes, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    value |= static_cast<std::uint32_t>(p[i]) << shift;
  }
  return value;
}

}  // namespace

int exifOrientation(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t headerSize = 6;  // "Exif\0\0"
  if (size < headerSize + 8 || std::memcmp(data, "Exif\0\0", headerSize) != 0) {
    return 1;
  }
  const std::uint8_t* tiff = data + headerSize;
  const std::size_t tiffSize = size - headerSize;
  bool bigEndian;
  if (std::memcmp(tiff, "II*\0", 4) == 0) {
    bigEndian = false;
  } else if (std::memcmp(tiff, "MM\0*", 4) == 0) {
    bigEndian = true;
  } else {
    return 1;
  }
  const std::uint32_t ifd = readUnsigned(tiff + 4, 4, bigEndian);
  if (ifd > tiffSize || tiffSize - ifd < 2) {
    return 1;
  }
  const std::uint32_t count = readUnsigned(tiff + ifd, 2, bigEndian);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
    if (entry + 12 > tiffSize) {
      return 1;
    }
    if (readUnsigned(tiff + entry, 2, bigEndian) != 0x0112) {
      continue;
    }
    const std::uint32_t type = readUnsigned(tiff + entry + 2, 2, bigEndian);
    std::uint32_t value;
    if (type == 3) {  // SHORT
      value = readUnsigned(tiff + entry + 8, 2, bigEndian);
    } else if (type == 4) {  // LONG
      value = readUnsigned(tiff + entry + 8, 4, bigEndian);
    } else {
      return 1;
    }
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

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
