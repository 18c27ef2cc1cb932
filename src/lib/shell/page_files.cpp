/*
 * Maps request paths to compiled-in page files and decodes them. find_page_file percent-decodes
 * the path, drops one leading slash, tries a few candidates through find_exact and falls back to
 * index.html. mime_type_for picks a type from the extension, and brotli_decompress expands a
 * stream into a buffer of its recorded size.
 */
#include "shell/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace sweepwell::shell {

namespace {

// Returns -1 for any character that is not a hex digit, which tells the caller not to decode.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const PageFile* find_exact(std::span<const PageFile> files, std::string_view relative) {
    for (const PageFile& file : files) {
        // The size test comes first, so front() is never read on an empty path, and only stored
        // paths exactly one character longer are compared.
        if (file.path.size() == relative.size() + 1 && file.path.front() == '/' &&
            file.path.substr(1) == relative) {
            return &file;
        }
    }
    return nullptr;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size ensures two characters follow. "%41" becomes "A", while a trailing "%4" or
        // a "%zz" is copied unchanged. Decoded bytes may be anything, including "/" or NUL.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path) {
    std::string path = percent_decode(request_path);
    // Only one slash is removed: "/docs" becomes "docs", which then tries "docs", "docs.html" and
    // "docs/index.html" before index.html.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) return find_exact(files, "index.html");

    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
        if (const PageFile* file = find_exact(files, candidate)) return file;
    }
    // A path that matches none of the candidates gets index.html instead of a miss.
    return find_exact(files, "index.html");
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"cjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    }};
    std::size_t slash = path.rfind('/');
    // Only the last path segment is searched for a dot, so "/v1.2/README" has no extension, and
    // "app.MIN.JS" yields "js" after lowering.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [ext, type] : types) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t raw_size) {
    // The buffer is sized up front. decoded holds its capacity going in and the number of bytes
    // written coming out. A stream that expands past raw_size cannot succeed, and a shorter one
    // fails the size check.
    std::string out(raw_size, '\0');
    std::size_t decoded = raw_size;
    BrotliDecoderResult result = BrotliDecoderDecompress(
        size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != raw_size) return std::nullopt;
    return out;
}

}  // namespace sweepwell::shell
