/*
 * Checks the argument readers against JSON inputs and their exact error texts. Each error starts
 * with a prefix naming the key and the command, followed by a message about the value's type or
 * length. StringAndListErrors covers string and string-list keys; AppConfigForms covers the object
 * and one-element array forms of a configuration.
 */
#include <gtest/gtest.h>

#include "core/args.hpp"

using namespace sweepwell;
using nlohmann::json;

namespace {
// Parses text as the call's JSON value, with the flag false; the one case that sets it true
// expects the bytes-payload error.
CallArgs J(const char* text) { return CallArgs{json::parse(text), false}; }
}  // namespace

TEST(Args, StringAndListErrors) {
    const std::string pre_path = "invalid args `path` for command `scan_directory`: ";
    const std::string pre_paths = "invalid args `paths` for command `delete_node_modules`: ";
    // A top-level array has no path key, so string arguments are found by name only. Null,
    // negative and positive integers, floats, booleans, arrays and objects each get their own
    // wording.
    struct Case {
        CallArgs args;
        std::string error;
    } path_cases[] = {
        {J("{}"), pre_path + "command scan_directory missing required key path"},
        {J("[\"/x\"]"), pre_path + "command scan_directory missing required key path"},
        {J("{\"path\":null}"), pre_path + "invalid type: null, expected a string"},
        {J("{\"path\":5}"), pre_path + "invalid type: integer `5`, expected a string"},
        {J("{\"path\":-2}"), pre_path + "invalid type: integer `-2`, expected a string"},
        {J("{\"path\":1.5}"), pre_path + "invalid type: floating point `1.5`, expected a string"},
        {J("{\"path\":true}"), pre_path + "invalid type: boolean `true`, expected a string"},
        {J("{\"path\":[]}"), pre_path + "invalid type: sequence, expected a string"},
        {J("{\"path\":{}}"), pre_path + "invalid type: map, expected a string"},
        {CallArgs{json::object(), true},
         pre_path + "command scan_directory expected a value for key path but the IPC call used a bytes payload"},
    };
    for (const auto& c : path_cases) {
        auto r = read_string_arg("scan_directory", "path", c.args);
        ASSERT_FALSE(r) << c.args.value.dump();
        EXPECT_EQ(r.error().text(), c.error);
    }
    // Unknown keys are ignored, and the JSON escape decodes to a literal quote.
    EXPECT_EQ(*read_string_arg("scan_directory", "path", J("{\"path\":\"/a\\\"b\",\"extra\":1}")), "/a\"b");

    // A list with one element that is not a string is rejected as a whole, and the error names
    // that element.
    auto bad_elem = read_string_list_arg("delete_node_modules", "paths", J("{\"paths\":[\"/a\",3]}"));
    ASSERT_FALSE(bad_elem);
    EXPECT_EQ(bad_elem.error().text(), pre_paths + "invalid type: integer `3`, expected a string");
    auto not_list = read_string_list_arg("delete_node_modules", "paths", J("{\"paths\":\"/a\"}"));
    ASSERT_FALSE(not_list);
    EXPECT_EQ(not_list.error().text(), pre_paths + "invalid type: string \"/a\", expected a sequence");
    // An empty list is accepted and yields no paths.
    EXPECT_EQ(read_string_list_arg("delete_node_modules", "paths", J("{\"paths\":[]}"))->size(), 0u);
}

TEST(Args, AppConfigForms) {
    const std::string pre = "invalid args `config` for command `save_config`: ";
    struct Case {
        const char* args;
        std::optional<std::optional<std::string>> folder;  // nullopt: an error is expected
        std::string error;
    } cases[] = {
        {"{\"config\":{\"lastScanPath\":\"/x\"}}", std::optional<std::string>("/x"), ""},
        {"{\"config\":{\"lastScanPath\":\"\"}}", std::optional<std::string>(""), ""},
        {"{\"config\":{\"lastScanPath\":null}}", std::optional<std::string>(), ""},
        {"{\"config\":{}}", std::optional<std::string>(), ""},
        {"{\"config\":{\"other\":1}}", std::optional<std::string>(), ""},
        {"{\"config\":[\"/y\"]}", std::optional<std::string>("/y"), ""},
        {"{\"config\":[null]}", std::optional<std::string>(), ""},
        {"{\"config\":{\"lastScanPath\":5}}", std::nullopt, pre + "invalid type: integer `5`, expected a string"},
        {"{\"config\":[]}", std::nullopt, pre + "invalid length 0, expected struct AppConfig with 1 element"},
        {"{\"config\":[\"a\",\"b\"]}", std::nullopt, pre + "invalid length 2, expected fewer elements in array"},
        {"{\"config\":\"x\"}", std::nullopt, pre + "invalid type: string \"x\", expected struct AppConfig"},
        {"{\"config\":null}", std::nullopt, pre + "invalid type: null, expected struct AppConfig"},
        {"{}", std::nullopt, pre + "command save_config missing required key config"},
    };
    // An empty string stays distinct from an absent or null lastScanPath, unknown keys are
    // ignored, and a one-element array stands for the struct. Zero or two elements fail, each with
    // its own wording.
    for (const auto& c : cases) {
        auto r = read_config_arg("save_config", "config", J(c.args));
        if (c.folder) {
            // ASSERT_TRUE evaluates its streamed message only on failure, so r.error() is read
            // only when r holds an error.
            ASSERT_TRUE(r) << c.args << " -> " << r.error().text();
            EXPECT_EQ(r->lastScanPath, *c.folder) << c.args;
        } else {
            ASSERT_FALSE(r) << c.args;
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}
