#pragma once
// The page's files as compiled into the program: Brotli-compressed, looked up by the
// path the web view asks for, decompressed only when served. Nothing here knows GTK.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sweepwell::shell {

struct PageFile {
    std::string_view path;  // from the page's root, with a leading "/": "/index.html"
    const std::uint8_t* data;  // Brotli stream
    std::size_t size;
    std::size_t raw_size;
};

// The table the build generated from the page (or from the placeholder page).
std::span<const PageFile> embedded_page_files();

// Decodes %XX escapes into bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The file served for a requested path: percent-decode, drop one leading "/", then the
// first present of: the path, path + ".html", path + "/index.html", "index.html".
// An empty path means "index.html". Null only when the table has no "index.html".
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path);

// The MIME type by the file name's extension; unknown ones are application/octet-stream.
std::string_view mime_type_for(std::string_view path);

// Null when the stream is damaged or does not decode to exactly `raw_size` bytes.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t raw_size);

inline std::optional<std::string> decompress(const PageFile& file) {
    return brotli_decompress(file.data, file.size, file.raw_size);
}

}  // namespace sweepwell::shell
