#pragma once
// Build-time half of the page embedding: Brotli at the highest quality.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sweepwell::embed {

std::vector<std::uint8_t> brotli_compress(std::string_view raw);

}  // namespace sweepwell::embed
