/*
 * Compresses a whole buffer in one call, with Brotli at its highest quality, the default window
 * and generic mode.
 */
#include "compress.hpp"

#include <brotli/encode.h>

#include <stdexcept>

namespace sweepwell::embed {

std::vector<std::uint8_t> brotli_compress(std::string_view raw) {
    // Sized to the encoder's worst-case bound; `size` is updated to the written length, which
    // resize keeps.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()),
                               &size, out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

}  // namespace sweepwell::embed
