#include <sys/stat.h>

#include "engine/compression_engine.h"

namespace tessaline::CompressionEngine {
namespace {

constexpr std::string_view defaultSuffix = "-tessaline";

bool isWhiteSpaceOrNewline(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isWhiteSpaceOrNewline(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isWhiteSpaceOrNewline(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Anything at the path, of any kind (a dangling symbolic link included).
bool somethingExists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string suggestedFilename(const std::filesystem::path& input, OutputFormat format, std::string_view suffix) {
  const std::string_view trimmedSuffix = trimmed(suffix);
  std::string name = input.filename().string();
  // Only the final extension goes; a leading dot alone is no extension.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) name.erase(dot);
  name += trimmedSuffix.empty() ? defaultSuffix : trimmedSuffix;
  name += '.';
  name += fileExtension(format);
  return name;
}

std::filesystem::path uniqueDestination(const std::filesystem::path& folder, const std::string& suggestedName) {
  std::filesystem::path candidate = folder / suggestedName;
  if (!somethingExists(candidate)) return candidate;
  const auto dot = suggestedName.rfind('.');
  const std::string stem = dot == std::string::npos ? suggestedName : suggestedName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : suggestedName.substr(dot + 1);
  for (std::uint64_t counter = 2;; ++counter) {
    candidate = folder / (stem + "-" + std::to_string(counter) + "." + extension);
    if (!somethingExists(candidate)) return candidate;
  }
}

}  // namespace tessaline::CompressionEngine
