/*
 * Encodes RGBA pixels as lossy WebP through libwebp. Two wrapper classes tie libwebp's C structs
 * to a scope, so the pixel planes and the output buffer are freed on the throwing paths as well.
 * The order of steps matters: the settings are checked before pixels are taken, use_argb is set
 * before the import that depends on it, and the writer before the encode that calls it.
 */
#include "platform/imaging/webp_encoder.h"

#include <webp/encode.h>

#include "platform/imaging/errors.h"

namespace tessaline::platform {

namespace {

// A WebPPicture and the pixel planes libwebp allocates into it.
class WebpPicture {
 public:
  WebpPicture() {
    if (!WebPPictureInit(&picture_)) {
      throw ImagingError("libwebp is not the version we were built with");
    }
  }
  ~WebpPicture() { WebPPictureFree(&picture_); }
  WebpPicture(const WebpPicture&) = delete;
  WebpPicture& operator=(const WebpPicture&) = delete;
  WebPPicture* get() { return &picture_; }
  WebPPicture* operator->() { return &picture_; }

 private:
  WebPPicture picture_;
};

// libwebp's in-memory output: the buffer its writer grows as the encoder goes.
class WebpMemoryOutput {
 public:
  WebpMemoryOutput() { WebPMemoryWriterInit(&writer_); }
  ~WebpMemoryOutput() { WebPMemoryWriterClear(&writer_); }
  WebpMemoryOutput(const WebpMemoryOutput&) = delete;
  WebpMemoryOutput& operator=(const WebpMemoryOutput&) = delete;
  WebPMemoryWriter* get() { return &writer_; }
  const WebPMemoryWriter* operator->() const { return &writer_; }

 private:
  WebPMemoryWriter writer_;
};
}  // namespace

Bytes encodeWebpRgba(std::span<const std::uint8_t> rgba, int width, int height, const WebpSettings& settings) {
  WebPConfig config;
  // The preset fills the whole configuration, so it has to come before the assignments below,
  // which it would otherwise overwrite.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, settings.quality)) {
    throw ImagingError("libwebp refused its own configuration");
  }
  config.method = settings.method;
  config.sns_strength = settings.snsStrength;
  config.filter_strength = settings.filterStrength;
  config.filter_sharpness = settings.filterSharpness;
  config.autofilter = settings.autofilter ? 1 : 0;
  config.segments = settings.segments;
  config.use_sharp_yuv = settings.sharpYuv ? 1 : 0;
  if (!WebPValidateConfig(&config)) {
    throw ImagingError("libwebp refused the encoder settings");
  }
  // Four bytes a pixel: 100 x 50 needs at least 20,000. The import reads that many without knowing
  // the span's length.
  if (rgba.size() < std::size_t(width) * std::size_t(height) * 4) {
    throw ImagingError("the WebP encoder was given fewer pixels than its size");
  }

  WebpPicture picture;
  picture->width = width;
  picture->height = height;
  // The sharp conversion to YUV runs inside WebPEncode on ARGB pixels; without
  // it the pixels go straight to YUV on import, as WebPEncodeRGBA does.
  picture->use_argb = settings.sharpYuv ? 1 : 0;
  WebpMemoryOutput output;
  picture->writer = WebPMemoryWrite;
  // WebPMemoryWrite finds its buffer through custom_ptr, so this must be the same output that is
  // read after encoding.
  picture->custom_ptr = output.get();
  if (!WebPPictureImportRGBA(picture.get(), rgba.data(), width * 4)) {
    throw ImagingError("libwebp could not take the pixels");
  }
  if (!WebPEncode(&config, picture.get()) || output->size == 0) {
    throw ImagingError("libwebp produced no bytes");
  }
  // Copied, because `output` frees its buffer on return.
  return Bytes(output->mem, output->mem + output->size);
}

}  // namespace tessaline::platform
