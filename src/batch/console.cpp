/*
 * Builds the text of a batch run's messages and the figures in them. Each line function returns a
 * string ending in a newline and prints nothing, so the caller decides where it goes. The summary
 * gets its size text from byteCountText, which picks a decimal unit and leaves the digits to
 * formatNumber.
 */
#include "batch/console.h"

#include <cmath>
#include <cstdio>

namespace tessaline {

std::string progressLine(std::int64_t index, std::int64_t total, std::string_view inputName,
                         std::string_view outputName, std::int64_t savingsPercent) {
  // `index` counts from zero: 0 of 12 shows as [1/12].
  std::string line = "[" + std::to_string(index + 1) + "/" + std::to_string(total) + "] ";
  line += inputName;
  line += " \u2192 ";
  line += outputName;
  line += "  " + std::to_string(savingsPercent) + "% smaller\n";
  return line;
}

std::string missingPathLine(std::string_view typedPath) {
  std::string line = "Skipping missing path: ";
  line += typedPath;
  line += "\n";
  return line;
}

std::string failureLine(std::string_view inputName, std::string_view description) {
  std::string line = "Failed: ";
  line += inputName;
  line += " \u2014 ";
  line += description;
  line += "\n";
  return line;
}

std::string summaryLine(std::int64_t succeeded, std::int64_t failed, std::int64_t savedBytes) {
  // A negative saving, where the outputs grew overall, is shown as zero.
  return "Done: " + std::to_string(succeeded) + " succeeded, " + std::to_string(failed) + " failed; " +
         byteCountText(savedBytes > 0 ? savedBytes : 0) + " saved.\n";
}

namespace {

// `value` with up to `digits` fraction digits, trailing zeros dropped, and
// the integer part grouped by thousands.
std::string formatNumber(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  std::string text = buffer;
  // Zeros are only dropped after a decimal point, so 100 stays 100 while 2.50 becomes 2.5.
  if (const auto dot = text.find('.'); dot != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // Without a point, find returns npos and the minimum falls back to the text's length.
  const auto end = std::min(text.find('.'), text.size());
  // Working from the right keeps the remaining positions valid: 1234567 gets commas at 4 and then
  // 1, giving 1,234,567.
  for (auto at = static_cast<std::ptrdiff_t>(end) - 3; at > 0; at -= 3) text.insert(static_cast<std::size_t>(at), ",");
  return text;
}

}  // namespace

std::string byteCountText(std::int64_t bytes) {
  if (bytes <= 0) return "Zero KB";
  const double count = static_cast<double>(bytes);
  // Each unit is used while its rounded figure stays below 1000.
  const double kilobytes = std::max(1.0, std::round(count / 1e3));
  // The rounded figure decides: 999,499 bytes are 999 KB, but 999,500 round to 1000 and become 1
  // MB.
  if (kilobytes < 1000) return formatNumber(kilobytes, 0) + " KB";
  const double megabytes = std::round(count / 1e5) / 10;
  if (megabytes < 1000) return formatNumber(megabytes, 1) + " MB";
  return formatNumber(count / 1e9, 2) + " GB";
}

std::int64_t savingsPercent(std::int64_t originalBytes, std::int64_t outputBytes) {
  // Also keeps an empty original away from the division below. Otherwise 1000 bytes reduced to 250
  // give 75.
  if (outputBytes >= originalBytes) return 0;
  const double fraction = 1.0 - static_cast<double>(outputBytes) / static_cast<double>(originalBytes);
  return std::llround(100.0 * fraction);
}

}  // namespace tessaline
