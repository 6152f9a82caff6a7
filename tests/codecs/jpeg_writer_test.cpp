// The JPEG writer: what libjpeg reads back from its files, odd sizes, and
// the pixels it decodes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/jpeg/jpeg_writer.h"
#include "platform/imaging/image_source.h"
#include "support/imaging.h"

namespace tessaline::testing {
namespace {

using codecs::JpegChroma;
using codecs::JpegSettings;

// Synthetic pixels go through codecs::writeJpeg with chosen quantisation steps, and the resulting
// bytes are judged along two paths. readCoefficients hands them to libjpeg directly and collects
// header fields, tables, marker numbers and quantised DCT levels, while the fixture's decode saves
// them to a file and reads them through the platform's image source for pixel comparison. The
// tables start flat, one step for luma and one for chroma, so that an expected level can be worked
// out by hand. Pixel checks use tolerances that widen with the loss a setting brings; coefficient
// checks are exact.
JpegSettings flatTables(std::uint16_t luma, std::uint16_t chroma, JpegChroma sampling) {
  JpegSettings settings;
  settings.lumaTable.fill(luma);
  settings.chromaTable.fill(chroma);
  settings.chroma = sampling;
  return settings;
}

// A photo-like test card: smooth colour ramps with a fine pattern and a
// saturated disc, `channels` 1 or 3.
std::vector<std::uint8_t> testCard(int width, int height, int channels) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - width * 0.6, dy = y - height * 0.4;
      // The squared radius is 2% of the pixel count, so the disc scales with the card: 40 x 24
      // gives 19.2, a radius of about 4.4 pixels around (24, 9.6).
      const bool disc = dx * dx + dy * dy < width * height * 0.02;
      const double ripple = 20 * std::sin(x * 0.9) * std::sin(y * 0.7);
      // The max keeps a one-pixel-wide card from dividing 0 by 0; the NaN would pass through the
      // clamp into the cast to a byte. With width 1 the ramp term is simply 0. The green ramp
      // guards the height in the same way.
      const double r = disc ? 230 : 40 + 150.0 * x / std::max(1, width - 1) + ripple;
      const double g = disc ? 20 : 60 + 120.0 * y / std::max(1, height - 1) + ripple;
      const double b = disc ? 30 : 120 + ripple;
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
      if (channels == 1) {
        p[0] = static_cast<std::uint8_t>(std::clamp(0.3 * r + 0.6 * g + 0.1 * b, 0.0, 255.0));
      } else {
        p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
        p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
        p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
      }
    }
  }
  return pixels;
}

// What libjpeg reads from a file's header and coefficients.
struct ReadBack {
  int width = 0, height = 0, components = 0;
  bool progressive = false;
  int lumaSampling = 0;
  std::vector<int> lumaTable, chromaTable;
  std::vector<std::vector<JCOEF>> blocks;  // per component, every block in raster order
  std::vector<int> blocksWide;
  std::string markers;  // APPn numbers in file order, e.g. "0,2,"
};

// Stops at the entropy-decoded coefficients, without dequantising or running an inverse DCT, so
// blocks holds the integer levels as the file stores them. The libjpeg calls depend on their
// order: error handler, create, source, marker saving, header, coefficients, finish.
ReadBack readCoefficients(const platform::Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  // libjpeg's default error_exit ends the process, and a replacement must not return to its
  // caller. Throwing makes a broken file fail one test instead of stopping the whole run.
  errors.error_exit = [](j_common_ptr) { throw std::runtime_error("libjpeg failed"); };
  jpeg_create_decompress(&cinfo);
  // Destroys the decompressor on return and when error_exit throws. It also frees what libjpeg
  // allocated, including the marker list, tables and coefficient arrays, so everything wanted must
  // be copied into back first.
  const std::unique_ptr<jpeg_decompress_struct, void (*)(jpeg_decompress_struct*)> owned(&cinfo,
                                                                                         jpeg_destroy_decompress);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  // Must come before jpeg_read_header, because libjpeg keeps a marker only if saving was asked for
  // by the time it is parsed. The length limit of 0xFFFF is as long as a segment can be, so none
  // is cut short.
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  ReadBack back;
  back.width = static_cast<int>(cinfo.image_width);
  back.height = static_cast<int>(cinfo.image_height);
  back.components = cinfo.num_components;
  back.progressive = cinfo.progressive_mode;
  // Packs the two factors into one decimal number: 2 x 2 becomes 22, which with chroma at 1 x 1 is
  // 4:2:0, and 1 x 1 becomes 11, chroma at full resolution.
  back.lumaSampling = cinfo.comp_info[0].h_samp_factor * 10 + cinfo.comp_info[0].v_samp_factor;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    back.markers += std::to_string(m->marker - JPEG_APP0) + ",";
  }
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  // libjpeg fills in a component's quant_table when it starts reading a scan that holds it, so
  // this loop has to follow jpeg_read_coefficients. Index 1 needs a file with at least two
  // components.
  for (int k = 0; k < 64; ++k) {
    back.lumaTable.push_back(cinfo.comp_info[0].quant_table->quantval[k]);
    back.chromaTable.push_back(cinfo.comp_info[1].quant_table->quantval[k]);
  }
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    std::vector<JCOEF> all;
    // These block counts cover the component's real size rounded up to whole blocks, without the
    // extra blocks that fill the last MCU. A 40 x 24 image in 4:2:0 has 5 x 3 luma blocks and 3 x
    // 2 blocks in each chroma component.
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      JBLOCKARRAY line =
          cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
      // One block row is requested at a time, so it is line[0] whatever the row number. The 64
      // levels are copied at once, since libjpeg may reuse the row's memory on the next access.
      for (JDIMENSION x = 0; x < component.width_in_blocks; ++x) all.insert(all.end(), line[0][x], line[0][x] + 64);
    }
    back.blocks.push_back(std::move(all));
    back.blocksWide.push_back(static_cast<int>(component.width_in_blocks));
  }
  jpeg_finish_decompress(&cinfo);
  return back;
}

class JpegWriter : public ImagingTest {
 protected:
  // The file decoded as the tool reads any JPEG.
  VImage decode(const platform::Bytes& jpeg) {
    const auto path = saveBytes(jpeg, dir_ / ("decoded-" + std::to_string(++files_) + ".jpg"));
    return vipsImage(platform::ImageSource::open(path)->decodeUpright());
  }
  // Numbers the saved files, so a test that decodes twice gets decoded-1.jpg and decoded-2.jpg
  // rather than writing over a file an earlier image came from.
  int files_ = 0;
};

TEST_F(JpegWriter, FileSaysWhatWasAskedAndDecodesToItsCoefficients) {
  const int width = 40, height = 24;
  const auto pixels = testCard(width, height, 3);
  JpegSettings settings = flatTables(3, 5, JpegChroma::subsampled);
  settings.lumaTable[1] = 7;              // a table libjpeg would not make itself
  const std::string profile(70000, 'p');  // two APP2 segments
  const platform::Bytes jpeg = codecs::writeJpeg({pixels.data(), width, height, 3}, profile, settings);

  const ReadBack back = readCoefficients(jpeg);
  EXPECT_EQ(back.width, width);
  EXPECT_EQ(back.height, height);
  EXPECT_EQ(back.components, 3);
  EXPECT_TRUE(back.progressive);
  EXPECT_EQ(back.lumaSampling, 22);
  EXPECT_EQ(back.markers, "0,2,2,");  // JFIF, then the profile; nothing else
  // Index 1 is the same coefficient in row order and in zigzag order, so this holds whichever
  // order the settings use. Index 9 stands for the entries left at the flat value.
  EXPECT_EQ(back.lumaTable[1], 7);
  EXPECT_EQ(back.lumaTable[9], 3);
  EXPECT_EQ(back.chromaTable[9], 5);

  // The decoder's pixels are the inverse DCT of those coefficients: near the
  // input at these fine steps, and the flat-red disc's chroma intact.
  const VImage decoded = decode(jpeg);
  ASSERT_EQ(decoded.width(), width);
  // Wraps the vector's memory without copying it, so pixels must outlive this image and what is
  // computed from it.
  const VImage input = VImage::new_from_memory(const_cast<std::uint8_t*>(pixels.data()), pixels.size(), width, height,
                                               3, VIPS_FORMAT_UCHAR);
  EXPECT_LT((decoded.cast(VIPS_FORMAT_INT) - input.cast(VIPS_FORMAT_INT)).abs().avg(), 3.0);
  // Truncates to (24, 9), which is 0.6 pixels from the disc's centre and so well inside it. The
  // source colour there is 230, 20, 30.
  const auto red = decoded.getpoint(static_cast<int>(width * 0.6), static_cast<int>(height * 0.4));
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[1], 50);

  // Reading the coefficients back and writing the same file twice agree.
  EXPECT_EQ(codecs::writeJpeg({pixels.data(), width, height, 3}, profile, settings), jpeg);
}

// With steps of 1 and no subsampling, little more than rounding is left to lose, hence a limit on
// the largest error and not on the mean. Both sides are one pixel past a multiple of 8 (33 = 4 * 8
// + 1, 17 = 2 * 8 + 1), so nearly empty edge blocks are held to the same limit.
TEST_F(JpegWriter, FinestStepsReproduceTheInput) {
  const int width = 33, height = 17;
  const auto pixels = testCard(width, height, 3);
  const platform::Bytes jpeg =
      codecs::writeJpeg({pixels.data(), width, height, 3}, {}, flatTables(1, 1, JpegChroma::full));
  const VImage decoded = decode(jpeg);
  const VImage input = VImage::new_from_memory(const_cast<std::uint8_t*>(pixels.data()), pixels.size(), width, height,
                                               3, VIPS_FORMAT_UCHAR);
  EXPECT_LE((decoded.cast(VIPS_FORMAT_INT) - input.cast(VIPS_FORMAT_INT)).abs().max(), 2.0);
}

struct SizeCase {
  const char* label;
  int width, height, channels;
  JpegChroma chroma;
  bool sharp = false;  // 4:2:0 chroma fitted to the decoder, luma keeping light
};

// GoogleTest finds this by its signature and prints the label; without it a failure would show the
// struct's raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class JpegSizes : public JpegWriter, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(JpegSizes, EveryPixelComesBackNearTheInput) {
  const SizeCase& c = GetParam();
  const auto pixels = testCard(c.width, c.height, c.channels);
  JpegSettings settings = flatTables(2, 2, c.chroma);
  settings.sharpChroma = c.sharp;
  const platform::Bytes jpeg = codecs::writeJpeg({pixels.data(), c.width, c.height, c.channels}, {}, settings);
  const ReadBack back = readCoefficients(jpeg);
  EXPECT_EQ(back.components, 3);
  EXPECT_TRUE(back.progressive);
  const VImage decoded = decode(jpeg);
  ASSERT_EQ(decoded.width(), c.width);
  ASSERT_EQ(decoded.height(), c.height);
  ASSERT_EQ(decoded.bands(), 3);
  const VImage input = VImage::new_from_memory(const_cast<std::uint8_t*>(pixels.data()), pixels.size(), c.width,
                                               c.height, c.channels, VIPS_FORMAT_UCHAR);
  // Grey input stays grey: three equal bands.
  const VImage expected = c.channels == 1 ? input.bandjoin(input).bandjoin(input) : input;
  const VImage difference = (decoded.cast(VIPS_FORMAT_INT) - expected.cast(VIPS_FORMAT_INT)).abs();
  // The comparison and the || bind before the ?:, so full chroma or grey input gets 2.0 and
  // subsampled colour 10.0. Grey has no chroma to lose, whatever sampling its case names.
  EXPECT_LT(difference.avg(), c.chroma == JpegChroma::full || c.channels == 1 ? 2.0 : 10.0);
  // The last row and column, where blocks were padded, are as good as the rest.
  EXPECT_LT(difference.extract_area(c.width - 1, 0, 1, c.height).avg(), 8.0);
  EXPECT_LT(difference.extract_area(0, c.height - 1, c.width, 1).avg(), 8.0);
}

// The sizes surround the 8-pixel block and the 16-pixel 4:2:0 unit: a single pixel, one short and
// one over (7 x 9), single rows and columns, and odd sides where the last chroma sample has no
// full 2 x 2 group. Labels become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JpegSizes,
                         ::testing::Values(SizeCase{"OneByOne", 1, 1, 3, JpegChroma::subsampled},
                                           SizeCase{"OneByOneFull", 1, 1, 3, JpegChroma::full},
                                           SizeCase{"SevenByNine", 7, 9, 3, JpegChroma::subsampled},
                                           SizeCase{"OddSubsampled", 35, 19, 3, JpegChroma::subsampled},
                                           SizeCase{"OddFull", 35, 19, 3, JpegChroma::full},
                                           SizeCase{"OneColumn", 1, 40, 3, JpegChroma::subsampled},
                                           SizeCase{"Grey", 13, 11, 1, JpegChroma::measured},
                                           SizeCase{"GreyOneByOne", 1, 1, 1, JpegChroma::full},
                                           SizeCase{"Large", 1025, 771, 3, JpegChroma::subsampled},
                                           SizeCase{"SharpOneByOne", 1, 1, 3, JpegChroma::subsampled, true},
                                           SizeCase{"SharpSevenByNine", 7, 9, 3, JpegChroma::subsampled, true},
                                           SizeCase{"SharpOdd", 35, 19, 3, JpegChroma::subsampled, true},
                                           SizeCase{"SharpOneRow", 40, 1, 3, JpegChroma::subsampled, true},
                                           SizeCase{"SharpOneColumn", 1, 40, 3, JpegChroma::subsampled, true},
                                           SizeCase{"SharpGrey", 13, 11, 1, JpegChroma::subsampled, true},
                                           SizeCase{"SharpTallStrips", 50, 37, 3, JpegChroma::subsampled, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(JpegWriter, MeasuredChromaKeepsFineColourDetailAtFullResolution) {
  // Alternate red and cyan columns: chroma detail 4:2:0 would average away.
  const int width = 32, height = 32;
  std::vector<std::uint8_t> stripes(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < stripes.size() / 3; ++i) {
    const bool red = (i % width) % 2 == 0;
    stripes[3 * i] = red ? 255 : 0;
    stripes[3 * i + 1] = red ? 0 : 255;
    stripes[3 * i + 2] = red ? 0 : 255;
  }
  std::vector<std::uint8_t> smooth(stripes.size());
  for (std::size_t i = 0; i < smooth.size() / 3; ++i) {
    // The ramps reach 8 * 31 = 248, so they fit a byte with no wrap, which would put a sharp edge
    // into an image meant to be smooth.
    smooth[3 * i] = static_cast<std::uint8_t>(8 * (i % width));
    smooth[3 * i + 1] = static_cast<std::uint8_t>(8 * (i / width));
    smooth[3 * i + 2] = 128;
  }
  // The same settings serve both images, so only the pixels can decide the sampling. For the
  // stripes the AC chroma steps become 8 * 3 = 24 while the DC step stays 8; for the smooth image
  // the scale is not applied.
  JpegSettings settings = flatTables(8, 8, JpegChroma::measured);
  settings.chromaDetailLimit = 20.0f;
  settings.fullChromaTableScale = 3.0f;
  const ReadBack full = readCoefficients(codecs::writeJpeg({stripes.data(), width, height, 3}, {}, settings));
  EXPECT_EQ(full.lumaSampling, 11);
  // The finer grid pays for coarser chroma detail, but not for a coarser
  // chroma DC, which would band smooth colour.
  EXPECT_EQ(full.chromaTable[0], 8);
  EXPECT_EQ(full.chromaTable[1], 24);
  EXPECT_EQ(full.chromaTable[63], 24);
  const ReadBack sampled = readCoefficients(codecs::writeJpeg({smooth.data(), width, height, 3}, {}, settings));
  EXPECT_EQ(sampled.lumaSampling, 22);
  EXPECT_EQ(sampled.chromaTable[1], 8);
}

TEST_F(JpegWriter, SharpChromaLeavesFlatColoursAsTheyWere) {
  // On a flat colour the decoder's upsampling loses nothing and the light
  // needs no correcting: the coefficients are the plain ones, even for
  // colours at the ends of the chroma range.
  const std::uint8_t colours[][3] = {{255, 0, 0}, {0, 0, 255},   {0, 255, 255}, {255, 255, 255},
                                     {0, 0, 0},   {12, 200, 40}, {130, 90, 200}};
  // Neither side is a multiple of 8 or even, so padded blocks and incomplete chroma groups must
  // stay flat as well.
  const int width = 21, height = 13;
  for (const auto& colour : colours) {
    SCOPED_TRACE(std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," + std::to_string(colour[2]));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = colour[i % 3];
    JpegSettings plain = flatTables(2, 2, JpegChroma::subsampled);
    plain.sharpChroma = false;
    JpegSettings sharp = plain;
    sharp.sharpChroma = true;
    // Compares the quantised levels of all components, so a difference of a single level in one
    // block fails, even one too small to notice after decoding.
    EXPECT_EQ(readCoefficients(codecs::writeJpeg({pixels.data(), width, height, 3}, {}, sharp)).blocks,
              readCoefficients(codecs::writeJpeg({pixels.data(), width, height, 3}, {}, plain)).blocks);
  }
}

TEST_F(JpegWriter, SharpChromaDecodesCloserToTheInput) {
  // Saturated red and blue stripes beside the test card, over more than one
  // strip of blocks: what 4:2:0 loses there is mostly the upsampling's blur
  // and the light of the edges, which sharp chroma makes up for.
  const int width = 48, height = 40;
  std::vector<std::uint8_t> pixels = testCard(width, height, 3);
  for (int y = 0; y < height; ++y) {
    // The left 16 columns get stripes three pixels wide, which do not line up with the two-pixel
    // chroma groups: columns 2 and 3 share a group, one red and the other blue.
    for (int x = 0; x < width / 3; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      const std::uint8_t red = (x / 3) % 2 == 0 ? 255 : 0;
      p[0] = red;
      p[1] = 0;
      p[2] = static_cast<std::uint8_t>(255 - red);
    }
  }
  // libvips converts colours according to the interpretation tag, so raw memory has to be marked
  // as sRGB before dE76 and colourspace. The copy changes the tag and leaves the pixel values
  // alone.
  const VImage input = VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR)
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Mean colour difference (CIE 1976) and mean difference of light (linear
  // luminance, 0..1) from the input.
  const auto errors = [&](const JpegSettings& settings) {
    const VImage decoded = decode(codecs::writeJpeg({pixels.data(), width, height, 3}, {}, settings))
                               .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const auto light = [](const VImage& image) {
      return image.colourspace(VIPS_INTERPRETATION_scRGB).recomb(VImage::new_matrixv(3, 1, 0.2126, 0.7152, 0.0722));
    };
    return std::pair{decoded.dE76(input).avg(), (light(decoded) - light(input)).abs().avg()};
  };
  // Steps of 1 keep quantisation loss small, so the two files differ mainly in how their chroma
  // and luma were prepared.
  JpegSettings plain = flatTables(1, 1, JpegChroma::subsampled);
  plain.sharpChroma = false;
  JpegSettings sharp = plain;
  sharp.sharpChroma = true;
  const auto [plainColour, plainLight] = errors(plain);
  const auto [sharpColour, sharpLight] = errors(sharp);
  EXPECT_LT(sharpColour, 0.95 * plainColour);
  EXPECT_LT(sharpLight, 0.9 * plainLight);
}

TEST_F(JpegWriter, FlatBlocksNearARoundingBoundaryKeepOneDcLevel) {
  // Flat grey blocks of 128 and 129 in a checkerboard: with a DC step of 15
  // they lie 0 and 0.53 steps from level 0, which plain rounding codes as 0
  // and 1 in turn.
  const int width = 32, height = 32;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // The squares coincide with the 8 x 8 blocks, so each block is flat and its DC level alone
    // carries its grey.
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = (x / 8 + y / 8) % 2 ? 129 : 128;
  }
  const auto dcLevels = [&](float reuse) {
    JpegSettings settings = flatTables(15, 15, JpegChroma::subsampled);
    settings.dcReuse = reuse;
    const ReadBack back = readCoefficients(codecs::writeJpeg({pixels.data(), width, height, 1}, {}, settings));
    std::set<int> levels;
    // Each block takes 64 entries with its DC first, so this visits the DC of each of the 16 luma
    // blocks.
    for (std::size_t b = 0; b < back.blocks[0].size(); b += 64) levels.insert(back.blocks[0][b]);
    return levels;
  };
  // A grey of 129 is 1 after the level shift, its DC is 8 * 1 = 8, and 8 / 15 = 0.533 rounds to 1.
  // That is only 0.033 past the halfway point, and with a reuse of 0.1 the neighbouring level 0 is
  // expected to serve for both greys.
  EXPECT_EQ(dcLevels(0.0f), (std::set<int>{0, 1}));
  EXPECT_EQ(dcLevels(0.1f), (std::set<int>{0}));
}

TEST_F(JpegWriter, RejectsWhatNoJpegHolds) {
  const auto pixels = testCard(4, 4, 3);
  JpegSettings zeroStep = flatTables(1, 1, JpegChroma::full);
  zeroStep.lumaTable[5] = 0;
  EXPECT_THROW(codecs::writeJpeg({pixels.data(), 4, 4, 3}, {}, zeroStep), codecs::JpegWriteError);
  EXPECT_THROW(codecs::writeJpeg({pixels.data(), 0, 4, 3}, {}, flatTables(1, 1, JpegChroma::full)),
               codecs::JpegWriteError);
  // A JPEG frame header stores each side in 16 bits, so 70000 cannot be written. The buffer holds
  // just 4 x 4 pixels, so the size has to be refused before any pixel is read.
  EXPECT_THROW(codecs::writeJpeg({pixels.data(), 70000, 1, 3}, {}, flatTables(1, 1, JpegChroma::full)),
               codecs::JpegWriteError);
}

}  // namespace
}  // namespace tessaline::testing
