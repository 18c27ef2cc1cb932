/*
 * Pins the exact JSON text that to_json writes for each record sent to the page. Keys come in a
 * fixed order with no spaces. Quotes, backslashes and control bytes are escaped, while non-ASCII
 * UTF-8 passes through. 64-bit counts are written as full integers, and an empty optional is
 * written as null. nlohmann::json parses the output back to show that a standard reader recovers
 * the same texts and numbers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

using namespace sweepwell;

TEST(Records, ProjectInfoIsCompactOrderedAndExact) {
    ProjectInfo p;
    p.path = "/r/qu\"ote\\back/new\nline/\xC3\xA9t\xC3\xA9";
    p.name = "tab\there\x01";
    // This is the largest 64-bit value, so it must be printed as an unsigned integer, never
    // through a signed or floating type.
    p.size = 18446744073709551615ull;
    p.sizeFormatted = "";
    // A double cannot hold this value exactly, so any detour through floating point would print a
    // different last digit.
    p.lastModified = 9007199254740993ull;  // 2^53 + 1
    p.lastModifiedFile = "src/index.js";
    p.nodeModulesPath = p.path + "/node_modules";
    EXPECT_EQ(to_json(p),
              "{\"path\":\"/r/qu\\\"ote\\\\back/new\\nline/\xC3\xA9t\xC3\xA9\",\"name\":\"tab\\there\\u0001\","
              "\"size\":18446744073709551615,\"sizeFormatted\":\"\",\"lastModified\":9007199254740993,"
              "\"lastModifiedFile\":\"src/index.js\","
              "\"nodeModulesPath\":\"/r/qu\\\"ote\\\\back/new\\nline/\xC3\xA9t\xC3\xA9/node_modules\","
              "\"inUseBy\":null}");
    p.inUseBy = "an \"editor\" extension";
    EXPECT_TRUE(to_json(p).ends_with(",\"inUseBy\":\"an \\\"editor\\\" extension\"}")) << to_json(p);
    // And a JSON reader gets the same texts back.
    const auto back = nlohmann::json::parse(to_json(p));
    EXPECT_EQ(back["path"], p.path);
    // Reading the size back as uint64_t proves the full value survived, not a rounded one.
    EXPECT_EQ(back["size"].get<std::uint64_t>(), p.size);
    // The quotes now end the text, so the escaped closing quote must be followed directly by the
    // string's own quote and the brace.
    p.inUseBy = "an editor \"extension\"";
    EXPECT_TRUE(to_json(p).ends_with(",\"inUseBy\":\"an editor \\\"extension\\\"\"}")) << to_json(p);
}

TEST(Records, SizeUpdateAndConfig) {
    EXPECT_EQ(to_json(ProjectSizeUpdate{"/r/node_modules", 1280, "1.2 KB", 18446744073709551615ull}),
              "{\"nodeModulesPath\":\"/r/node_modules\",\"size\":1280,\"sizeFormatted\":\"1.2 KB\","
              "\"sharedSize\":18446744073709551615}");
    EXPECT_EQ(to_json(DeleteProgress{"/r/a\"b/node_modules", true, 18446744073709551615ull, std::nullopt}),
              "{\"nodeModulesPath\":\"/r/a\\\"b/node_modules\",\"removed\":true,\"freed\":18446744073709551615,"
              "\"reason\":null}");
    EXPECT_EQ(to_json(DeleteProgress{"/r/node_modules", false, 4096, "something is mounted in it"}),
              "{\"nodeModulesPath\":\"/r/node_modules\",\"removed\":false,\"freed\":4096,"
              "\"reason\":\"something is mounted in it\"}");
    // An unset lastScanPath is written as null, while an empty string stays a distinct empty JSON
    // string.
    EXPECT_EQ(to_json(AppConfig{}), "{\"lastScanPath\":null}");
    EXPECT_EQ(to_json(AppConfig{std::string("")}), "{\"lastScanPath\":\"\"}");
}
