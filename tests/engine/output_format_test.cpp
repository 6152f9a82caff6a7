/*
 * Pins the names, extension and alpha support of each output format in one table, and the way back
 * from raw name to format, which takes exact text only.
 */
#include "engine/output_format.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(OutputFormat, TableOfNamesExtensionsAndAlpha) {
  struct Row {
    OutputFormat format;
    std::string_view raw, display;
    bool alpha;
  };
  const Row rows[] = {{OutputFormat::jpeg, "jpeg", "JPEG", false},
                      {OutputFormat::heic, "heic", "HEIC", false},
                      {OutputFormat::png, "png", "PNG", true},
                      {OutputFormat::webp, "webp", "WebP", true}};
  // Stops on a different count, because the loop indexes allOutputFormats by row; a new format
  // needs its row in the same position.
  ASSERT_EQ(allOutputFormats.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(allOutputFormats[i], row.format);  // declaration order: heic before png
    EXPECT_EQ(rawValue(row.format), row.raw);
    EXPECT_EQ(fileExtension(row.format), row.raw);
    EXPECT_EQ(displayName(row.format), row.display);
    EXPECT_EQ(supportsAlpha(row.format), row.alpha);
    EXPECT_EQ(outputFormatFromRawValue(row.raw), row.format);
  }
}

TEST(OutputFormat, ConstructionFromRawValueIsCaseSensitive) {
  // "jpg" is no alias for "jpeg", and " png" shows that spaces are not trimmed.
  for (const char* text : {"WebP", "JPEG", "jpg", "tiff", "", " png"}) {
    EXPECT_EQ(outputFormatFromRawValue(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tessaline
