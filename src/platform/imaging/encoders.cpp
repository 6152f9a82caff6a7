#include "platform/imaging/encoders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include <libheif/heif.h>
#include <vips/vips8>
#include <webp/encode.h>

#include "platform/imaging/handles.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/png_writer.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

// Three 8-bit bands: premultiplied RGBA is composited over opaque white.
VImage opaque(const VImage& image) {
  if (image.bands() != 4) {
    return image;
  }
  return flattenOnWhite(image.unpremultiply());
}

Bytes blobBytes(VipsBlob* raw) {
  const VipsBlobPtr blob(raw);
  std::size_t size = 0;
  const void* data = vips_blob_get(blob.get(), &size);
  if (!data || size == 0) {
    throw ImagingError("the encoder produced no bytes");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return Bytes(bytes, bytes + size);
}

// The segments that open a JPEG file as ordinary encoders write them: SOI,
// a JFIF APP0 segment (version 1.01, square pixels, no thumbnail), then the
// ICC profile, when there is one, as APP2 "ICC_PROFILE" segments of at most
// 65,519 bytes of profile each; then the rest of the encoder's output. An
// APP0 the encoder wrote itself is dropped for ours.
Bytes withHeaderSegments(const Bytes& jpeg, std::string_view profile) {
  constexpr std::size_t maxChunk = 65519;
  const std::size_t count = (profile.size() + maxChunk - 1) / maxChunk;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    throw ImagingError("the JPEG encoder wrote no start of image");
  }
  if (count > 255) {
    throw ImagingError("ICC profile too large for a JPEG file");
  }
  std::size_t rest = 2;
  if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() >= 6) {
    rest = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
    if (rest > jpeg.size()) {
      throw ImagingError("the JPEG encoder wrote a damaged APP0 segment");
    }
  }
  constexpr std::uint8_t jfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                   0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  Bytes out;
  out.reserve(jpeg.size() + sizeof jfif + profile.size() + count * 18);
  out.push_back(0xFF);  // SOI
  out.push_back(0xD8);
  out.insert(out.end(), std::begin(jfif), std::end(jfif));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view chunk = profile.substr(i * maxChunk, maxChunk);
    const std::size_t length = 2 + 12 + 2 + chunk.size();
    const std::uint8_t header[] = {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF)};
    out.insert(out.end(), std::begin(header), std::end(header));
    constexpr char signature[] = "ICC_PROFILE";  // with its terminating zero
    out.insert(out.end(), signature, signature + sizeof signature);
    out.push_back(static_cast<std::uint8_t>(i + 1));
    out.push_back(static_cast<std::uint8_t>(count));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(rest), jpeg.end());
  return out;
}

void checkHeif(const heif_error& error) {
  if (error.code == heif_error_Memory_allocation_error) {
    throw std::bad_alloc();
  }
  if (error.code != heif_error_Ok) {
    throw ImagingError(error.message ? error.message : "libheif error");
  }
}

heif_error appendToBytes(heif_context*, const void* data, std::size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

Bytes jpegOf(const VImage& source, int quality) {
  VImage image = opaque(source);
  VImage plain = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  Bytes jpeg = blobBytes(plain.jpegsave_buffer(VImage::option()
                                                   ->set("Q", std::clamp(quality, 1, 100))
                                                   ->set("interlace", true)
                                                   ->set("optimize_coding", true)
                                                   ->set("strip", true)));
  // Stripping drops the profile with the rest of the metadata; it goes back
  // in by hand, behind the JFIF segment.
  return withHeaderSegments(jpeg, iccProfile(source));
}

Bytes pngOf(VImage image, int level) {
  const std::string_view profile = iccProfile(image);
  if (image.bands() == 3 && image.format() == VIPS_FORMAT_UCHAR &&
      vips_image_get_data(image.get_image()) != nullptr) {
    // A redrawn opaque bitmap is already packed RGB in memory.
    return writePng(static_cast<const std::uint8_t*>(vips_image_get_data(image.get_image())), image.width(),
                    image.height(), 3, profile, level);
  }
  if (image.bands() == 4) {
    image = image.unpremultiply().round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  }
  const MappedBytes pixels = packedPixels(image);
  return writePng(pixels.data(), image.width(), image.height(), image.bands(), profile, level);
}

Bytes heicOf(const VImage& source, const HeicSettings& settings) {
  const HeifContextPtr context(heif_context_alloc());
  if (!context) {
    throw ImagingError("libheif context");
  }
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code !=
          heif_error_Ok ||
      !rawEncoder) {
    throw ImagingError("no HEVC encoder", ImagingError::Reason::noEncoder);
  }
  const HeifEncoderPtr encoder(rawEncoder);
  checkHeif(heif_encoder_set_parameter_string(encoder.get(), "preset", settings.preset));
  if (*settings.tune != '\0') {
    checkHeif(heif_encoder_set_parameter_string(encoder.get(), "tune", settings.tune));
  }
  checkHeif(heif_encoder_set_parameter_string(encoder.get(), "chroma", settings.chroma));
  // x265's own rate factor, passed through libheif unchanged (libheif's
  // quality parameter would round it to whole steps of 0.5 quality).
  char crf[32];
  std::snprintf(crf, sizeof crf, "%.2f", settings.crf);
  checkHeif(heif_encoder_set_parameter_string(encoder.get(), "x265:crf", crf));
  std::istringstream x265Options(settings.x265);
  for (std::string option; x265Options >> option;) {
    const std::size_t equals = option.find('=');
    if (equals == std::string::npos) {
      throw ImagingError("x265 option without a value: " + option);
    }
    checkHeif(heif_encoder_set_parameter_string(encoder.get(), ("x265:" + option.substr(0, equals)).c_str(),
                                                option.c_str() + equals + 1));
  }
  // x265 starts a pool of one thread per CPU for every encoder; with several
  // files in flight that would be files x CPUs threads on the CPUs.
  heif_encoder_set_parameter_string(encoder.get(), "x265:pools", std::to_string(imagingThreads()).c_str());

  const VImage pixels = opaque(source);
  const int width = pixels.width();
  const int height = pixels.height();
  heif_image* rawImage = nullptr;
  checkHeif(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage));
  const HeifImagePtr image(rawImage);
  checkHeif(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8));
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  if (!plane) {
    throw ImagingError("libheif plane");
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  if (static_cast<std::size_t>(stride) == rowBytes) {
    // Rows go straight from libvips into libheif's plane.
    writePixels(pixels, plane, rowBytes * static_cast<std::size_t>(height));
  } else {
    const MappedBytes packed = packedPixels(pixels);
    for (int y = 0; y < height; ++y) {
      std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                  packed.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
  }

  const std::string_view profile = iccProfile(source);
  if (!profile.empty()) {
    checkHeif(heif_image_set_raw_color_profile(image.get(), "prof", profile.data(), profile.size()));
  }

  const HeifEncodingOptionsPtr options(heif_encoding_options_alloc());
  heif_image_handle* rawHandle = nullptr;
  checkHeif(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle));
  const HeifImageHandlePtr handle(rawHandle);

  Bytes out;
  heif_writer writer{1, appendToBytes};
  checkHeif(heif_context_write(context.get(), &writer, &out));
  if (out.empty()) {
    throw ImagingError("the encoder produced no bytes");
  }
  return out;
}

}  // namespace

Bytes encodeJpeg(const Image& image, int quality) {
  return guardLibraries([&] { return jpegOf(vipsImage(image), quality); });
}

Bytes encodePng(const Image& image, int level) {
  return guardLibraries([&] { return pngOf(vipsImage(image), level); });
}

Bytes encodeHeic(const Image& image, const HeicSettings& settings) {
  return guardLibraries([&] { return heicOf(vipsImage(image), settings); });
}

Bytes encodeWebpRgba(std::span<const std::uint8_t> rgba, int width, int height, float quality) {
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, quality, &output);
  const WebPPtr<std::uint8_t> owned(output);
  if (size == 0 || !owned) {
    throw ImagingError("libwebp produced no bytes");
  }
  return Bytes(owned.get(), owned.get() + size);
}

}  // namespace tessaline::platform
