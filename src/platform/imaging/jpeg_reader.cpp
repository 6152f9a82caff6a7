#include "platform/imaging/jpeg_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <vips/vips8>

#include "platform/imaging/colour.h"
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
  int corruptScans = 0;     // scans in which the entropy data was damaged
  int lastCorruptScan = 0;
  int costedScan = 0;              // the last scan counted by checkScanCost
  std::int64_t blocksScanned = 0;  // blocks passed over by the scans so far
  struct SavedMarkers* markers = nullptr;
};

[[noreturn]] void failJpeg(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}

// What a file's scans may cost. Every scan of a progressive file passes over
// all the blocks of its components however little data it carries, so a file
// of many nearly empty scans costs a pass each. The encoders' progressions
// take ten or so scans and four to six passes over the image's blocks; a file
// may take up to 32 passes. Beyond that the file is made to burn time. (Even
// a scan of the smallest component, a sixteenth of the largest, counts, so
// that bounds the number of scans too.)
constexpr std::int64_t maxPassesOverImage = 32;

// Multi-scan files whose entropy data is damaged in more scans than this are
// taken to be made of bogus scans; damage confined to a few scans of a real
// file (a flipped bit, a file cut and patched) is decoded as far as it goes.
constexpr int maxCorruptScans = 8;

// Warnings say that damaged data was skipped or patched; decoding goes on.
// The end of the file is different. libjpeg meets it with a warning and an
// end-of-image marker of its own, which is all a file needs that lacks only
// its end marker: its scans are whole. But when the entropy decoder then
// still wants bits, the file was cut inside its scan data, and the rest of
// the picture would be invented, so that ends the decode. A progressive scan
// that contradicts the scans before it (refining bits never sent, or
// sending again bits already final) is no damage a real file shows: it ends
// the decode too, and so do damaged scans beyond a few.
void onJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) {
    return;
  }
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  cinfo->err->num_warnings++;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF) {
    manager->reachedEnd = true;
  } else if (code == JWRN_HIT_MARKER && manager->reachedEnd) {
    failJpeg(cinfo);
  } else if (code == JWRN_BOGUS_PROGRESSION) {
    failJpeg(cinfo);
  }
  if (code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC) {
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan != manager->lastCorruptScan) {
      manager->lastCorruptScan = scan;
      if (++manager->corruptScans > maxCorruptScans) failJpeg(cinfo);
    }
  }
}

// Called as libjpeg consumes the input, at least once per row of blocks.
void checkScanCost(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->input_scan_number == manager->costedScan) return;
  manager->costedScan = cinfo->input_scan_number;
  std::int64_t imageBlocks = 0;
  for (int index = 0; index < cinfo->num_components; ++index) {
    imageBlocks += std::int64_t{cinfo->comp_info[index].width_in_blocks} * cinfo->comp_info[index].height_in_blocks;
  }
  for (int index = 0; index < cinfo->comps_in_scan; ++index) {
    const jpeg_component_info* component = cinfo->cur_comp_info[index];
    manager->blocksScanned += std::int64_t{component->width_in_blocks} * component->height_in_blocks;
  }
  if (manager->blocksScanned > maxPassesOverImage * imageBlocks) failJpeg(common);
}

// The segments that are read rather than skipped are read here, so that no
// more of them is kept than is used: the first EXIF segment (for its
// orientation; one segment is at most 64 KB) and the ICC profile's chunks
// up to maxProfileBytes. libjpeg would keep every APP1 and APP2 segment
// whole, however many a file has.
struct SavedMarkers {
  std::vector<std::uint8_t> exif;  // room for one segment, reserved up front
  bool sawExif = false;
  int orientation = 1;
  struct IccChunk {
    int number;
    int count;
    std::string data;
  };
  std::vector<IccChunk> icc;
  std::size_t iccBytes = 0;
  bool iccDropped = false;  // too large, or chunks beyond any profile's count
};

// libjpeg's stdio source never suspends: at the end of the file it supplies
// an end marker, with a warning.
unsigned nextByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* source = cinfo->src;
  if (source->bytes_in_buffer == 0 && !source->fill_input_buffer(cinfo)) {
    failJpeg(reinterpret_cast<j_common_ptr>(cinfo));
  }
  source->bytes_in_buffer--;
  return *source->next_input_byte++;
}

void readBytes(j_decompress_ptr cinfo, std::uint8_t* into, std::size_t count) {
  jpeg_source_mgr* source = cinfo->src;
  while (count > 0) {
    if (source->bytes_in_buffer == 0 && !source->fill_input_buffer(cinfo)) {
      failJpeg(reinterpret_cast<j_common_ptr>(cinfo));
    }
    const std::size_t part = std::min(count, source->bytes_in_buffer);
    std::memcpy(into, source->next_input_byte, part);
    source->next_input_byte += part;
    source->bytes_in_buffer -= part;
    into += part;
    count -= part;
  }
}

void skipBytes(j_decompress_ptr cinfo, long count) {
  if (count > 0) cinfo->src->skip_input_data(cinfo, count);
}

// The length of the segment whose marker was just read, less its own two
// bytes.
long segmentLength(j_decompress_ptr cinfo) {
  const unsigned high = nextByte(cinfo);
  return static_cast<long>((high << 8) | nextByte(cinfo)) - 2;
}

// The coefficient arrays have `client_data`; the segments are found through
// the error manager, which is reached the same way in every callback.
SavedMarkers& savedMarkers(j_decompress_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err)->markers; }

boolean readApp1(j_decompress_ptr cinfo) {
  SavedMarkers& saved = savedMarkers(cinfo);
  const long length = segmentLength(cinfo);
  if (saved.sawExif || length < 6) {
    skipBytes(cinfo, length);
    return TRUE;
  }
  std::uint8_t* data = saved.exif.data();
  readBytes(cinfo, data, 6);
  if (std::memcmp(data, "Exif\0\0", 6) != 0) {  // XMP also lives in APP1 segments
    skipBytes(cinfo, length - 6);
    return TRUE;
  }
  readBytes(cinfo, data + 6, static_cast<std::size_t>(length - 6));
  saved.sawExif = true;
  saved.orientation = exifOrientation(data, static_cast<std::size_t>(length));
  return TRUE;
}

boolean readApp2(j_decompress_ptr cinfo) {
  SavedMarkers& saved = savedMarkers(cinfo);
  long length = segmentLength(cinfo);
  constexpr long overhead = 14;  // "ICC_PROFILE\0", the chunk's number and the count
  if (length < overhead) {
    skipBytes(cinfo, length);
    return TRUE;
  }
  std::uint8_t header[overhead];
  readBytes(cinfo, header, overhead);
  length -= overhead;
  // A profile has at most 255 chunks; more is no profile at all.
  if (std::memcmp(header, "ICC_PROFILE\0", 12) != 0 || saved.iccDropped || saved.icc.size() >= 255 ||
      saved.iccBytes + static_cast<std::size_t>(length) > maxProfileBytes) {
    if (std::memcmp(header, "ICC_PROFILE\0", 12) == 0) saved.iccDropped = true;
    skipBytes(cinfo, length);
    return TRUE;
  }
  bool stored = false;
  try {
    saved.icc.push_back({header[12], header[13], std::string(static_cast<std::size_t>(length), '\0')});
    stored = true;
  } catch (const std::bad_alloc&) {
  }
  if (!stored) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    failJpeg(reinterpret_cast<j_common_ptr>(cinfo));
  }
  readBytes(cinfo, reinterpret_cast<std::uint8_t*>(saved.icc.back().data.data()), static_cast<std::size_t>(length));
  saved.iccBytes += static_cast<std::size_t>(length);
  return TRUE;
}

// The profile the chunks make, by the rules libjpeg's own reader applies:
// every chunk names the same count, each number from 1 to it once. Empty
// when they make none.
std::string assembledProfile(const SavedMarkers& saved) {
  if (saved.iccDropped || saved.icc.empty()) return {};
  const int count = saved.icc.front().count;
  std::array<const std::string*, 256> inOrder{};
  for (const auto& chunk : saved.icc) {
    if (chunk.count != count || chunk.number < 1 || chunk.number > count || inOrder[chunk.number]) return {};
    inOrder[chunk.number] = &chunk.data;
  }
  std::string profile;
  profile.reserve(saved.iccBytes);
  for (int number = 1; number <= count; ++number) {
    if (!inOrder[number]) return {};
    profile += *inOrder[number];
  }
  return profile;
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
  jpeg_progress_mgr progress{};
  SavedMarkers markers;
  CoefficientArrays coefficients;  // where cinfo keeps a multi-scan file's coefficients
  FilePtr file;
  bool created = false;
  VipsImagePtr output;        // the bitmap being decoded into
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
    progress.progress_monitor = checkScanCost;
    cinfo.progress = &progress;
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, readApp1);
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 2, readApp2);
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
  state->errors.markers = &state->markers;
  state->markers.exif.resize(0xFFFF);  // the largest segment
  if (!state->readHeader()) {
    return nullptr;
  }
  std::unique_ptr<JpegReader> reader(new JpegReader(std::move(state)));
  reader->orientation_ = reader->state_->markers.orientation;
  return reader;
}

std::int64_t JpegReader::heldBytes() const {
  // The profile's chunks, and the profile made of them while it is copied
  // onto the bitmap.
  std::int64_t bytes = 2 * static_cast<std::int64_t>(state_->markers.iccBytes);
  jpeg_decompress_struct& cinfo = state_->cinfo;
  if (jpeg_has_multiple_scans(&cinfo)) {
    // Every coefficient of every component, in the arrays libjpeg asks for:
    // whole MCUs' worth of blocks in each direction.
    for (int index = 0; index < cinfo.num_components; ++index) {
      const jpeg_component_info& component = cinfo.comp_info[index];
      const std::int64_t across = (std::int64_t{component.width_in_blocks} + component.h_samp_factor - 1) /
                                  component.h_samp_factor * component.h_samp_factor;
      const std::int64_t down = (std::int64_t{component.height_in_blocks} + component.v_samp_factor - 1) /
                                component.v_samp_factor * component.v_samp_factor;
      bytes += across * down * static_cast<std::int64_t>(sizeof(JBLOCK));
    }
  }
  return bytes;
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
  const std::string profile = assembledProfile(state_->markers);
  if (usableProfile(profile)) {
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
  }
  return wrapVips(image);
}

}  // namespace tessaline::platform
