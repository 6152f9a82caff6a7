#include "platform/imaging/heic_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include <libheif/heif.h>
#include <vips/vips8>

#include "platform/imaging/handles.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/vips_image.h"
#include "platform/imaging/vips_support.h"
#include "platform/os/threads.h"

namespace tessaline::platform {

namespace {

using vips::VImage;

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

Bytes heicOf(const VImage& source, const HeicSettings& settings) {
  const HeifContextPtr context(heif_context_alloc());
  if (!context) {
    throw ImagingError("libheif context");
  }
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok ||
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

  // x265 starts a pool of one thread per CPU for every encoder; with several
  // files in flight that would be files x CPUs threads on the CPUs. Besides
  // the pool it starts one thread that codes the frame, and it waits for
  // ever for a thread that could not start. So it gets no more threads than
  // can start now, once libvips' work on this image is done (its workers
  // stay parked a while and keep their places): its pool shrinks down to
  // one. The bytes are the same for every pool of one thread or more;
  // without a pool x265 codes the rows one after the other instead of as
  // wavefronts, which gives other bytes, so the file fails instead.
  const int pool = std::min(imagingThreads(), availableThreads(imagingThreads() + 1) - 1);
  if (pool < 1) {
    throw ThreadsRefused();
  }
  heif_encoder_set_parameter_string(encoder.get(), "x265:pools", std::to_string(pool).c_str());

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

Bytes encodeHeic(const Image& image, const HeicSettings& settings) {
  return guardLibraries([&] { return heicOf(vipsImage(image), settings); });
}

}  // namespace tessaline::platform
