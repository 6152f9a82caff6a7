#include "engine/compression_engine.h"
#include "platform/os/paths.h"

namespace tessaline::CompressionEngine {
namespace {

constexpr std::string_view defaultSuffix = "-tessaline";

// White space and line breaks by Unicode's definition, UTF-8 encoded: the
// space separators (Zs), the line and paragraph separators (Zl, Zp), the
// controls U+0009 to U+000D and NEXT LINE (U+0085).
constexpr std::string_view whiteSpaceAndNewlines[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::string_view trimmed(std::string_view text) {
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    for (std::string_view space : whiteSpaceAndNewlines) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
      }
    }
  }
  return text;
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

std::string numberedName(const std::string& suggestedName, std::uint64_t number) {
  if (number < 2) return suggestedName;
  const auto dot = suggestedName.rfind('.');
  const std::string stem = dot == std::string::npos ? suggestedName : suggestedName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : suggestedName.substr(dot + 1);
  return stem + "-" + std::to_string(number) + "." + extension;
}

std::filesystem::path uniqueDestination(const std::filesystem::path& folder, const std::string& suggestedName) {
  for (std::uint64_t number = 1;; ++number) {
    std::filesystem::path candidate = folder / numberedName(suggestedName, number);
    if (!platform::somethingExists(candidate)) return candidate;
  }
}

}  // namespace tessaline::CompressionEngine
