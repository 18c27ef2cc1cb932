/*
 * Checks the text helpers used to show paths. lossy_utf8 must replace each maximal ill-formed
 * subpart with exactly one replacement sequence and agree with is_valid_utf8. last_component and
 * parent_path must split a path text at its slashes, covering trailing slashes, doubled slashes,
 * the root and bare names.
 */
#include <gtest/gtest.h>

#include "core/path_text.hpp"

using namespace sweepwell;

TEST(LossyUtf8, ReplacesEachMaximalSubpartOnce) {
    // R holds the UTF-8 bytes of U+FFFD, the replacement character.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain/ascii", "plain/ascii"},
        {"caf\xC3\xA9/\xE6\x97\xA5\xF0\x9F\x98\x80", "caf\xC3\xA9/\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"a\x80z", "a" + R + "z"},                      // lone continuation byte
        {"a\xE6\x97z", "a" + R + "z"},                  // truncated 3-byte sequence: one subpart
        {"\xF0\x9F\x98", R},                            // truncated at the end
        {"\xE0\x80\x80", R + R + R},                    // overlong: E0 needs A0..BF next
        {"\xED\xA0\x80", R + R + R},                    // surrogate
        {"\xC0\xAF", R + R},                            // never-valid lead byte
        {"\xF4\x90\x80\x80", R + R + R + R},            // above U+10FFFF
        {"\xFF\xFE", R + R},
        {"x\xC3", "x" + R},
    };
    // An input is valid exactly when the lossy conversion leaves it unchanged, so every case
    // checks is_valid_utf8 as well, without a second table.
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << "input bytes: " << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(PathText, ComponentsAndParents) {
    EXPECT_EQ(last_component("/r/a/node_modules"), "node_modules");
    EXPECT_EQ(last_component("/r/a/node_modules/"), "node_modules");
    // Neither the root nor a path ending in ".." has a last component; both give the empty text.
    EXPECT_EQ(last_component("/"), "");
    EXPECT_EQ(last_component("/r/.."), "");
    EXPECT_EQ(last_component("node_modules"), "node_modules");
    EXPECT_EQ(parent_path("/r/node_modules"), "/r");
    EXPECT_EQ(parent_path("/node_modules"), "/");
    // All slashes before the name are dropped, not just one.
    EXPECT_EQ(parent_path("/r//node_modules"), "/r");
    // A bare name has no parent and gives the empty text, while a name right under the root gives
    // "/".
    EXPECT_EQ(parent_path("node_modules"), "");
}
