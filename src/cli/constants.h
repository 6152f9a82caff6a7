/*
 * Gives the TESSALINE_VERSION macro a type for the command line's texts.
 */
#pragma once

#include <string_view>

namespace tessaline {

inline constexpr std::string_view toolVersion = TESSALINE_VERSION;

}  // namespace tessaline
