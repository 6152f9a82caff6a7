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
#include "platform/imaging/jpeg_writer.h"
#include "platform/imaging/png_writer.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

// x265's speed preset for stills. For a single intra-coded picture "fast",
// "faster" and "medium" gave the same bytes and scores within 1 % on
// 1600-pixel photographs; the presets beyond them drop tools that intra
// coding uses (64-pixel blocks, SAO). "fast" is also what libheif's own
// mapping used.
constexpr const char* heicPreset = "fast";
// x265's tune for perceived quality over PSNR; also libheif's default. For
// intra pictures it gave the same bytes as no tune.
constexpr const char* heicTune = "ssim";
// Coding blocks of 16 pixels and up: the search over 8-pixel blocks is half
// of x265's time on a photograph, and leaving it out costs about 4-6 % more
// bytes at the same scores (1600-pixel photos at quality 70: 0.40 s against
// 0.72 s). That is the best quality per second measured; "ultrafast", the
// next step in speed (0.37 s), needed about 12 % more bytes again for the
// same scores. Rate-distortion optimised quantisation (rdoq-level 2) with
// adaptive quantisation at 0.6 of its default strength: about 3 % fewer
// bytes at the same scores on the 20 photos, for about a third more encoder
// time; adaptive quantisation alone at 0.7 had given 2.5 %.
constexpr const char* heicOptions = "min-cu-size=16 aq-strength=0.6 rdoq-level=2";

// The quality scale: each anchor is the crf at which the mean butteraugli
// (3-norm) and ssimulacra scores of our HEIC on 20 camera photos at 1600
// pixels are both within 2 % of those of our JPEG at the same quality
// (bench/calibrate-heic and bench/rate-distortion; the tables are in
// docs/benchmarks.md). Between the anchors the crf is interpolated linearly,
// so every quality has a crf of its own. Up to 90, 4:2:0 chroma matched
// JPEG's scores in fewer bytes; above 90 only 4:4:4 reaches them. A single
// intra picture is coded at whole quantiser steps, so the bytes move in
// steps of about 10 % (crf 29.8 and 30.0 fall on two sides of one), and the
// anchors sit on the step that keeps the scores within 2 %.
struct CrfAnchor {
  int quality;
  double crf;
};
constexpr CrfAnchor crf420[] = {{10, 43.9}, {20, 38.1}, {30, 35.4}, {40, 33.6}, {50, 32.9},
                                {60, 30.5}, {70, 29.8}, {80, 26.8}, {90, 20.5}};
constexpr CrfAnchor crf444[] = {{90, 20.5}, {100, 5.9}};

template <std::size_t N>
double interpolatedCrf(const CrfAnchor (&anchors)[N], int quality) {
  // Below the first anchor the first segment's slope goes on.
  std::size_t i = 0;
  while (i + 2 < N && quality > anchors[i + 1].quality) {
    ++i;
  }
  const CrfAnchor& a = anchors[i];
  const CrfAnchor& b = anchors[i + 1];
  return a.crf + (b.crf - a.crf) * (quality - a.quality) / (b.quality - a.quality);
}

// libdeflate's level for PNG data. On the filtered rows of twenty 1600-pixel
// photographs, level 6 takes 2.05 s, level 7 3.19 s for 0.6 % fewer bytes,
// level 8 6.4 s for 1.2 %; level 5 saves another 0.45 s for 0.6 % more
// bytes. Compression is half of a PNG's trip from a JPEG, so level 6: its
// files are still smaller than ImageMagick's in every folder of the corpus
// (by 0.4 % on the photos). The adaptive row filter beat Paeth, Up and Sub
// alone by 1 to 9 %; choosing each row's filter by the entropy of its bytes
// rather than their absolute sum gave 0.16 % fewer bytes for 3 % more time.
constexpr int pngLevel = 6;

// Three 8-bit bands: premultiplied RGBA is composited over opaque white.
VImage opaque(const VImage& image) {
  if (image.bands() != 4) {
    return image;
  }
  return flattenOnWhite(image.unpremultiply());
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

Bytes jpegOf(const VImage& source, const JpegSettings& settings) {
  VImage image = opaque(source);
  if (image.bands() != 1 && image.bands() != 3) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (image.format() != VIPS_FORMAT_UCHAR) {
    image = image.cast(VIPS_FORMAT_UCHAR);
  }
  const MappedBytes packed = packedPixels(image);
  const JpegPixels pixels{packed.data(), image.width(), image.height(), image.bands()};
  return writeJpeg(pixels, iccProfile(source), settings);
}

Bytes pngOf(VImage image) {
  const std::string_view profile = iccProfile(image);
  if (image.bands() == 3 && image.format() == VIPS_FORMAT_UCHAR &&
      vips_image_get_data(image.get_image()) != nullptr) {
    // A redrawn opaque bitmap is already packed RGB in memory.
    return writePng(static_cast<const std::uint8_t*>(vips_image_get_data(image.get_image())), image.width(),
                    image.height(), 3, profile, pngLevel);
  }
  if (image.bands() == 4) {
    image = image.unpremultiply().round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  }
  const MappedBytes pixels = packedPixels(image);
  return writePng(pixels.data(), image.width(), image.height(), image.bands(), profile, pngLevel);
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

Bytes encodeJpeg(const Image& image, const JpegSettings& settings) {
  return guardLibraries([&] { return jpegOf(vipsImage(image), settings); });
}

Bytes encodePng(const Image& image) {
  return guardLibraries([&] { return pngOf(vipsImage(image)); });
}

HeicSettings heicSettings(int quality) {
  const int q = std::clamp(quality, 1, 100);
  if (q > 90) {
    return HeicSettings{interpolatedCrf(crf444, q), heicPreset, heicTune, "444", heicOptions};
  }
  return HeicSettings{std::min(51.0, interpolatedCrf(crf420, q)), heicPreset, heicTune, "420", heicOptions};
}

Bytes encodeHeic(const Image& image, int quality) { return encodeHeic(image, heicSettings(quality)); }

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
