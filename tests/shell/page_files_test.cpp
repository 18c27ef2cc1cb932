// The page-file table: lookup rule, percent-decoding, MIME types, Brotli round trip.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress.hpp"
#include "shell/page_files.hpp"

using sweepwell::shell::PageFile;

namespace {

// A table like the generated one, built with the build-time compressor.
class Table {
public:
    // The table keeps each path, its raw text and its compressed bytes in member vectors so they
    // outlive the PageFile entries that point into them.
    explicit Table(std::vector<std::pair<std::string, std::string>> files) {
        for (auto& [path, content] : files) {
            paths_.push_back(path);
            raw_.push_back(content);
            packed_.push_back(sweepwell::embed::brotli_compress(content));
        }
        // Entries are built in a second pass, once paths_ and packed_ have stopped growing and no
        // longer move their elements.
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            // Fields in order: path, compressed data, compressed size, raw size.
            files_.push_back({paths_[i], packed_[i].data(), packed_[i].size(), raw_[i].size()});
        }
    }
    // The span is valid only while this Table is alive.
    std::span<const PageFile> files() const { return files_; }

private:
    std::vector<std::string> paths_, raw_;
    std::vector<std::vector<std::uint8_t>> packed_;
    std::vector<PageFile> files_;
};

// Returns the path of the file the lookup chose, or "(none)" when find_page_file returns null.
std::string served(const Table& table, std::string_view request) {
    const PageFile* file = sweepwell::shell::find_page_file(table.files(), request);
    return file ? std::string(file->path) : "(none)";
}

}  // namespace

TEST(PageLookup, FollowsTheCandidateOrderAndFallsBackToIndex) {
    // Holds both "/about" and "/about.html", so the cases below show which candidate wins.
    const Table table({{"/index.html", "<main>"},
                       {"/about.html", "about"},
                       {"/about", "about without extension"},
                       {"/docs/index.html", "docs"},
                       {"/assets/app 1.js", "js"},
                       {"/assets/ä.css", "css"},
                       {"/100%.txt", "percent"}});
    const struct {
        const char* request;
        const char* expected;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},                   // + ".html"
        {"/about", "/about"},                        // the path itself wins over + ".html"
        {"/docs", "/docs/index.html"},               // + "/index.html"
        {"/docs/", "/index.html"},                   // "docs//index.html" is no file
        {"/settings", "/index.html"},                // unknown: the page's index
        {"/deep/unknown/route.js", "/index.html"},
        {"/assets/app%201.js", "/assets/app 1.js"},  // percent-decoded
        {"/assets/%C3%A4.css", "/assets/ä.css"},
        {"/100%.txt", "/100%.txt"},                  // a lone "%" stays as it is
        {"/100%25.txt", "/100%.txt"},
        {"/%61bout.html", "/about.html"},
        {"about.html", "/about.html"},               // no leading "/" to drop
        {"//about.html", "/index.html"},             // only one "/" is dropped
    };
    for (const auto& c : cases) EXPECT_EQ(served(table, c.request), c.expected) << "request " << c.request;
}

// Without "/index.html" there is nothing to fall back to: an unknown request gives null, while an
// exact path is still found.
TEST(PageLookup, WithoutIndexNothingIsFound) {
    const Table table(std::vector<std::pair<std::string, std::string>>{{"/app.js", "js"}});
    EXPECT_EQ(served(table, "/missing"), "(none)");
    EXPECT_EQ(served(table, "/app.js"), "/app.js");
}

// In "%%41" the first "%" is followed by "%4", which is not two hex digits, so it is kept; "%41"
// then decodes, giving "%A".
TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},       {"a%20b", "a b"},   {"%2Fx%2f", "/x/"}, {"%zz", "%zz"},
        {"%4", "%4"},             {"%", "%"},         {"x%", "x%"},       {"%%41", "%A"},
        {"%00", std::string(1, '\0')},                {"%ff%FE", "\xff\xfe"},
    };
    for (const auto& c : cases) EXPECT_EQ(sweepwell::shell::percent_decode(c.in), c.out) << "input " << c.in;
}

// Matching ignores case (".MJS"). Only a dot in the last path component counts, so "/dir.d/file"
// gets the default type.
TEST(MimeType, ByExtensionWithJavaScriptAsTextJavascript) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-4f2a.js", "text/javascript"},
        {"/assets/chunk.MJS", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/favicon.png", "image/png"},
        {"/logo.svg", "image/svg+xml"},
        {"/_app/version.json", "application/json"},
        {"/font.woff2", "font/woff2"},
        {"/photo.jpeg", "image/jpeg"},
        {"/LICENSE", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/archive.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(sweepwell::shell::mime_type_for(c.path), c.type) << c.path;
}

TEST(Brotli, RoundTripsTextBinaryAndEmpty) {
    // The fixed seed 7 makes the 300000 random bytes the same on every run; they barely compress
    // at all.
    std::mt19937 random(7);
    std::string binary(300000, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "<div class=\"row\">node_modules " + std::to_string(i) + "</div>\n";

    for (const std::string& raw : {std::string(), text, binary}) {
        const auto packed = sweepwell::embed::brotli_compress(raw);
        // The decompressor is given the expected raw size, which is 0 for the empty input.
        const auto unpacked = sweepwell::shell::brotli_decompress(packed.data(), packed.size(), raw.size());
        ASSERT_TRUE(unpacked.has_value());
        EXPECT_EQ(*unpacked, raw);
    }
    // The repetitive markup must shrink to less than a tenth of its size.
    EXPECT_LT(sweepwell::embed::brotli_compress(text).size(), text.size() / 10);
}

TEST(Brotli, RefusesDamagedStreamsAndWrongSizes) {
    const std::string raw = "export const answer = 42;\n";
    auto packed = sweepwell::embed::brotli_compress(raw);
    // An expected size one byte too small or too large is refused, so the size must match exactly.
    EXPECT_FALSE(sweepwell::shell::brotli_decompress(packed.data(), packed.size(), raw.size() - 1));
    EXPECT_FALSE(sweepwell::shell::brotli_decompress(packed.data(), packed.size(), raw.size() + 1));
    EXPECT_FALSE(sweepwell::shell::brotli_decompress(packed.data(), packed.size() / 2, raw.size()));
    // Flips bits in the middle of the stream; a damaged stream may still decode, so either a
    // failure or a different result is accepted.
    packed[packed.size() / 2] ^= 0x5a;
    auto damaged = sweepwell::shell::brotli_decompress(packed.data(), packed.size(), raw.size());
    EXPECT_TRUE(!damaged || *damaged != raw);
}

// Checks the table generated at build time: every path is absolute, every file decompresses to its
// raw_size, and "/index.html" is present.
TEST(EmbeddedPage, EveryFileDecompressesAndIndexIsThere) {
    const auto files = sweepwell::shell::embedded_page_files();
    ASSERT_FALSE(files.empty());
    bool has_index = false;
    for (const PageFile& file : files) {
        EXPECT_EQ(file.path.front(), '/') << file.path;
        has_index |= file.path == "/index.html";
        const auto body = sweepwell::shell::decompress(file);
        ASSERT_TRUE(body.has_value()) << file.path;
        EXPECT_EQ(body->size(), file.raw_size) << file.path;
    }
    EXPECT_TRUE(has_index);
    // Dereferences the lookup result directly, relying on the fallback to "/index.html" checked
    // just above.
    const auto index = sweepwell::shell::decompress(*sweepwell::shell::find_page_file(files, "/no/such/route"));
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->find("<html"), std::string::npos);
}
