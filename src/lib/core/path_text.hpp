#pragma once
// Native paths are bytes; the page speaks UTF-8. These conversions are total and
// deterministic, so one folder always gets one text.

#include <string>
#include <string_view>

namespace sweepwell {

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one per maximal subpart
// (the Unicode recommended practice, as a browser's TextDecoder does).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The last component of `path`, or empty when it has none (ends in "..", is "/", is empty).
// Trailing separators are ignored, as a path's file name is.
std::string_view last_component(std::string_view path);

// The parent of `path` with trailing separators removed; "" when it has none.
std::string parent_path(std::string_view path);

}  // namespace sweepwell
