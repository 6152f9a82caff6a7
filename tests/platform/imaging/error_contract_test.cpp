// The platform's error contract: every library failure arrives as one
// ImagingError, with libvips' error buffer already cleared, so that no
// message of one file is carried into the next.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/heic_settings.h"
#include "engine/jpeg_settings.h"
#include "platform/imaging/drawing.h"
#include "platform/imaging/errors.h"
#include "platform/imaging/heic_encoder.h"
#include "platform/imaging/image_source.h"
#include "platform/imaging/jpeg_encoder.h"
#include "platform/imaging/webp_encoder.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

struct FailureCase {
  const char* label;
  // Makes the failing call; `dir` holds the files it may need.
  std::function<void(const TempDir& dir)> call;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.label; }

class ErrorContract : public ImagingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ErrorContract, FailureIsOneImagingErrorWithTheLibraryStateCleared) {
  vips_error_clear();
  try {
    GetParam().call(dir_);
    FAIL() << "no error";
  } catch (const platform::ImagingError& error) {
    EXPECT_EQ(error.reason(), platform::ImagingError::Reason::failed);
  }
  EXPECT_STREQ(vips_error_buffer(), "");
}

// Half of a PNG of random pixels: the header is read, the pixels are not all there.
std::filesystem::path truncatedPng(const TempDir& dir) {
  writeNoiseImage(dir / "whole.png", 200, 150);
  const std::string bytes = readFile(dir / "whole.png");
  return dir.write("half.png", bytes.substr(0, bytes.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ErrorContract,
    ::testing::Values(
        FailureCase{"NoDecoder", [](const TempDir& dir) { platform::ImageSource::open(dir.write("a.png", "text")); }},
        FailureCase{"DamagedHeader",
                    [](const TempDir& dir) {
                      platform::ImageSource::open(dir.write("a.png", std::string("\x89PNG\r\n\x1A\n", 8) + "junk"));
                    }},
        FailureCase{"TruncatedPixels",
                    [](const TempDir& dir) { platform::ImageSource::open(truncatedPng(dir))->decodeUpright(); }},
        FailureCase{
            "TruncatedJpeg",
            [](const TempDir& dir) {
              writeNoiseImage(dir / "whole.jpg", 200, 150);
              const std::string bytes = readFile(dir / "whole.jpg");
              platform::ImageSource::open(dir.write("half.jpg", bytes.substr(0, bytes.size() / 2)))->decodeUpright();
            }},
        FailureCase{"WebpOfNoPixels",
                    [](const TempDir&) { platform::encodeWebpRgba({}, 0, 0, platform::WebpSettings{}); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// JPEG and HEIC have no alpha: premultiplied RGBA handed to their encoders is
// composited over white, the same flatten as a redraw without alpha.
TEST_F(ImagingTest, PremultipliedRgbaIsFlattenedOntoWhiteForJpegAndHeic) {
  const platform::Image image = wrapVips(halfTransparent(64, 32));
  const platform::Image premultiplied = platform::redraw(image, 64, 32, true);
  const platform::Image flat = platform::redraw(image, 64, 32, false);
  const auto jpeg = [](const platform::Image& i) {
    return platform::encodeJpeg(i, CompressionEngine::jpegSettings(95));
  };
  const auto heic = [](const platform::Image& i) {
    return platform::encodeHeic(i, CompressionEngine::heicSettings(95));
  };
  for (const auto& [name, encode] : {std::pair{"jpg", std::function<platform::Bytes(const platform::Image&)>(jpeg)},
                                     std::pair{"heic", std::function<platform::Bytes(const platform::Image&)>(heic)}}) {
    SCOPED_TRACE(name);
    const platform::Bytes fromPremultiplied = encode(premultiplied);
    EXPECT_EQ(fromPremultiplied, encode(flat));
    const platform::Image decoded =
        platform::ImageSource::open(saveBytes(fromPremultiplied, dir_ / (std::string("out.") + name)))->decodeUpright();
    EXPECT_GT(pixel(decoded, 8, 16)[0], 245);  // transparent: white
    EXPECT_GT(pixel(decoded, 8, 16)[2], 245);
    EXPECT_GT(pixel(decoded, 56, 16)[0], 230);  // opaque red stays red
    EXPECT_LT(pixel(decoded, 56, 16)[1], 30);
  }
}

}  // namespace
}  // namespace tessaline::testing
