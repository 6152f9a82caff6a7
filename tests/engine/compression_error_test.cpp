/*
 * Checks the wording users see, by comparing whole messages, so a change to one character of a
 * sentence makes a test fail here. The first test builds errors through their factory functions
 * and reads the text with errorDescription(). The second uses arguments that could upset the
 * building of the sentence: text that looks like format placeholders, and an empty name.
 */
#include "engine/compression_error.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(CompressionError, MessagesOfEveryCase) {
  EXPECT_EQ(CompressionError::unreadable("holiday photo.heic").errorDescription(),
            "Tessaline couldn't read holiday photo.heic. It may be damaged or use an unsupported format.");
  // The format's own spelling goes into the sentence: HEIC in capitals but WebP in mixed case, so
  // upper-casing a name would not do.
  EXPECT_EQ(CompressionError::unsupportedOutput(OutputFormat::heic).errorDescription(),
            "This Mac can't write HEIC files.");
  EXPECT_EQ(CompressionError::unsupportedOutput(OutputFormat::webp).errorDescription(),
            "This Mac can't write WebP files.");
  EXPECT_EQ(CompressionError::writeFailed("No space left on device.").errorDescription(),
            "The file couldn't be saved. No space left on device.");
  EXPECT_EQ(CompressionError::imageTooLarge().errorDescription(), "This image is too large to process in memory.");
  EXPECT_EQ(CompressionError::renderFailed().errorDescription(), "The image couldn't be prepared for compression.");
  EXPECT_EQ(CompressionError::encodingFailed().errorDescription(), "The compressed image couldn't be encoded.");
  EXPECT_EQ(CompressionError::threadsUnavailable().errorDescription(),
            "The system couldn't start the threads needed to compress this image.");
}

TEST(CompressionError, PlaceholdersInsideTheArgumentArePrintedUnchanged) {
  EXPECT_EQ(CompressionError::unreadable("100%@ %n %s.jpg").errorDescription(),
            "Tessaline couldn't read 100%@ %n %s.jpg. It may be damaged or use an unsupported format.");
  EXPECT_EQ(CompressionError::unreadable("").errorDescription(),
            "Tessaline couldn't read . It may be damaged or use an unsupported format.");
  // what() carries the same sentence as a C string, hence STREQ, which compares characters and not
  // addresses.
  EXPECT_STREQ(CompressionError::writeFailed("%@").what(), "The file couldn't be saved. %@");
}

}  // namespace
}  // namespace tessaline
