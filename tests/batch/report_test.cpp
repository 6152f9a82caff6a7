/*
 * Checks jsonReport in two ways: byte for byte against the expected text, which fixes key order,
 * indentation and the final line feed, and by parsing it back, which looks only at the values.
 */
#include "batch/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessaline {
namespace {

TEST(JsonReport, SortedKeysAbsentFieldsLeftOutOneFinalLineFeed) {
  // The third result has zeros for its original size and its savings, and both are still printed:
  // only a field without a value is left out, not one that is zero.
  const std::vector<FileResult> results = {
      {"/in/a.jpg", "/out/a-tessaline.jpeg", 1000, 250, 75, std::nullopt},
      {"/in/b.jpg", std::nullopt, 0, std::nullopt, std::nullopt, "This image is too large to process in memory."},
      {"/in/c.png", "/out/c-tessaline.jpeg", 0, 10, 0, std::nullopt}};
  const std::string text = jsonReport(results);
  EXPECT_EQ(text,
            "[\n"
            "  {\n"
            "    \"input\": \"/in/a.jpg\",\n"
            "    \"originalBytes\": 1000,\n"
            "    \"output\": \"/out/a-tessaline.jpeg\",\n"
            "    \"outputBytes\": 250,\n"
            "    \"savingsPercent\": 75\n"
            "  },\n"
            "  {\n"
            "    \"error\": \"This image is too large to process in memory.\",\n"
            "    \"input\": \"/in/b.jpg\",\n"
            "    \"originalBytes\": 0\n"
            "  },\n"
            "  {\n"
            "    \"input\": \"/in/c.png\",\n"
            "    \"originalBytes\": 0,\n"
            "    \"output\": \"/out/c-tessaline.jpeg\",\n"
            "    \"outputBytes\": 10,\n"
            "    \"savingsPercent\": 0\n"
            "  }\n"
            "]\n");
}

TEST(JsonReport, NonUtf8BytesInAPathBecomeReplacementCharacters) {
  // The single byte E9 is not UTF-8 before a full stop, so it is replaced; C3 A9 is a valid pair
  // and must pass through unchanged.
  const std::vector<FileResult> results = {
      {"/in/caf\xE9.jpg", std::nullopt, 0, std::nullopt, std::nullopt, "x"},
      {"/in/\xC3\xA9t\xC3\xA9.jpg", std::nullopt, 0, std::nullopt, std::nullopt, "y"}};
  const auto parsed = nlohmann::json::parse(jsonReport(results));
  EXPECT_EQ(parsed[0]["input"], "/in/caf\xEF\xBF\xBD.jpg");
  EXPECT_EQ(parsed[1]["input"], "/in/\xC3\xA9t\xC3\xA9.jpg");
}

}  // namespace
}  // namespace tessaline
