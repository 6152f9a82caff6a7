// The JPEG quality scale: what the qualities do to a photo's bytes, and what
// the bytes buy against plain libjpeg-turbo.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/jpeg_settings.h"
#include "platform/imaging/jpeg_encoder.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using CompressionEngine::Bytes;
using CompressionEngine::encode;

// A 192 x 160 crop of the sample photo (the sky and the tree tops), as the tool
// renders it.
VImage photoCrop() {
  const std::string path = std::string(TESSALINE_SOURCE_DIR) + "/samples/landscape-rotated.jpg";
  const VImage photo = vipsImage(CompressionEngine::fullImage(path)).resize(0.25);
  return photo.extract_area(photo.width() / 3, 0, 192, 160)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

// The file decoded as the tool reads any JPEG.
VImage decodedBytes(const Bytes& jpeg, const std::filesystem::path& path) {
  return vipsImage(CompressionEngine::fullImage(saveBytes(jpeg, path)));
}

// Mean structural similarity of the luma of two images, over 8 x 8 windows
// every 4 pixels.
double lumaSsim(const VImage& a, const VImage& b) {
  const VImage ya = a.colourspace(VIPS_INTERPRETATION_B_W).cast(VIPS_FORMAT_DOUBLE).copy_memory();
  const VImage yb = b.colourspace(VIPS_INTERPRETATION_B_W).cast(VIPS_FORMAT_DOUBLE).copy_memory();
  const auto* pa = reinterpret_cast<const double*>(ya.data());
  const auto* pb = reinterpret_cast<const double*>(yb.data());
  const int width = ya.width();
  const double c1 = 6.5025, c2 = 58.5225;
  double total = 0;
  int windows = 0;
  for (int y = 0; y + 8 <= ya.height(); y += 4) {
    for (int x = 0; x + 8 <= width; x += 4) {
      double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
      for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
          const double u = pa[(y + j) * width + x + i], v = pb[(y + j) * width + x + i];
          ma += u, mb += v, va += u * u, vb += v * v, cov += u * v;
        }
      }
      ma /= 64, mb /= 64;
      va = va / 64 - ma * ma, vb = vb / 64 - mb * mb, cov = cov / 64 - ma * mb;
      total += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  return total / windows;
}

class JpegQuality : public ImagingTest {};

TEST_F(JpegQuality, BytesGrowWithEveryQualityInSmallSteps) {
  const platform::Image image = wrapVips(photoCrop());
  std::vector<std::size_t> sizes(101, 0);
  for (int q = 1; q <= 100; ++q) sizes[q] = platform::encodeJpeg(image, CompressionEngine::jpegSettings(q)).size();
  for (int q = 2; q <= 100; ++q) {
    SCOPED_TRACE("quality " + std::to_string(q));
    EXPECT_GT(sizes[q], sizes[q - 1]);
    if (q > 10) {
      EXPECT_LE(static_cast<double>(sizes[q]) / static_cast<double>(sizes[q - 1]), 1.15);
    }
  }
}

TEST_F(JpegQuality, FewerBytesThanPlainLibjpegAtTheSameScore) {
  const VImage photo = photoCrop();
  const Bytes ours = encode(wrapVips(photo), OutputFormat::jpeg, 70);
  const double ourScore = lumaSsim(photo, decodedBytes(ours, dir_ / "ours.jpg"));
  // libjpeg-turbo with its own tables, optimised Huffman and progressive
  // scans: the lowest quality that scores at least as well as ours.
  for (int q = 50; q <= 100; ++q) {
    VipsBlob* blob = photo.jpegsave_buffer(
        VImage::option()->set("Q", q)->set("optimize_coding", true)->set("interlace", true)->set("strip", true));
    ASSERT_NE(blob, nullptr);
    std::size_t size = 0;
    const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
    const Bytes plain(data, data + size);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    if (lumaSsim(photo, decodedBytes(plain, dir_ / "plain.jpg")) >= ourScore) {
      SCOPED_TRACE("libjpeg quality " + std::to_string(q));
      EXPECT_LT(ours.size(), plain.size());
      return;
    }
  }
  FAIL() << "libjpeg never reached our score";
}

}  // namespace
}  // namespace tessaline::testing
