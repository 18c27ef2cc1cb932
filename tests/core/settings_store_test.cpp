#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/settings_store.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;

namespace {

// Each test gets a data folder of its own (stores are cached per resolved path).
struct DataHome {
    TempTree tree;
    DataHome() { ::setenv("XDG_DATA_HOME", tree.root().c_str(), 1); }
    std::string file() const { return tree.root() + "/dev.sweepwell.app/config.json"; }
    std::optional<std::string> read() const {
        std::ifstream in(file(), std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string& text) {
        tree.file("dev.sweepwell.app/config.json", text);
    }
};

std::string cfg(const char* folder_json) { return std::string("{\"lastScanPath\":") + folder_json + "}"; }

// get_config's answer as the page receives it.
std::string config_text() {
    auto got = get_config();
    return got ? to_json(*got) : "error: " + got.error().text();
}

}  // namespace

TEST(Settings, RoundTripAndFileFormat) {
    DataHome home;
    EXPECT_EQ(config_text(), cfg("null"));
    EXPECT_FALSE(home.read()) << "reading must not create the file";

    ASSERT_TRUE(save_config(AppConfig{std::string("/home/u/co\"de")}).has_value());
    EXPECT_EQ(home.read(), "{\n  \"last_scan_path\": \"/home/u/co\\\"de\"\n}");
    EXPECT_EQ(config_text(), cfg("\"/home/u/co\\\"de\""));

    ASSERT_TRUE(save_config(AppConfig{std::string("/second")}).has_value());
    EXPECT_EQ(home.read(), "{\n  \"last_scan_path\": \"/second\"\n}");

    ASSERT_TRUE(save_config(AppConfig{std::string("")}).has_value());
    EXPECT_EQ(config_text(), cfg("\"\""));

    ASSERT_TRUE(save_config(AppConfig{}).has_value());
    EXPECT_EQ(home.read(), "{}");
    EXPECT_EQ(config_text(), cfg("null"));
}

TEST(Settings, DamagedOrForeignContent) {
    struct Case {
        std::string file;
        std::string folder_json;
    } cases[] = {
        {"not json at all", "null"},
        {"[1,2]", "null"},
        {"{\"last_scan_path\": 5}", "null"},
        {"{\"last_scan_path\": \"/ok\"}", "\"/ok\""},
    };
    for (const auto& c : cases) {
        DataHome home;
        home.write(c.file);
        EXPECT_EQ(config_text(), cfg(c.folder_json.c_str())) << c.file;
        EXPECT_EQ(home.read(), c.file) << "reading leaves the file alone";
        flush_all_stores();  // the write at exit replaces what could not be read
        auto after = home.read();
        ASSERT_TRUE(after);
        EXPECT_EQ(nlohmann::json::parse(*after).is_object(), true) << *after;
    }
}

TEST(Settings, OtherMembersSurvive) {
    DataHome home;
    home.write("{\"theme\": {\"dark\": true}, \"last_scan_path\": \"/old\"}");
    ASSERT_TRUE(save_config(AppConfig{std::string("/new")}).has_value());
    const auto j = nlohmann::json::parse(*home.read());
    EXPECT_EQ(j["theme"]["dark"], true);
    EXPECT_EQ(j["last_scan_path"], "/new");
}

TEST(Settings, ExitWriteCreatesTheFile) {
    DataHome home;
    ASSERT_TRUE(get_config().has_value());
    EXPECT_FALSE(home.read());
    flush_all_stores();
    EXPECT_EQ(home.read(), "{}");
}

TEST(Settings, DelayedWriteFollowsTheLastChange) {
    DataHome home;
    auto store = open_store("config.json");
    ASSERT_TRUE(store);
    (*store)->set("a", 1);
    (*store)->set("b", 2);
    EXPECT_FALSE(home.read()) << "nothing is written before the delay";
    for (int i = 0; i < 50 && !home.read(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto text = home.read();
    ASSERT_TRUE(text);
    EXPECT_EQ(nlohmann::json::parse(*text), nlohmann::json::parse("{\"a\":1,\"b\":2}"));
}

TEST(Settings, WriteFailureIsTheSystemsText) {
    DataHome home;
    home.tree.file("dev.sweepwell.app", "a file where the folder should be");
    auto saved = save_config(AppConfig{std::string("/x")});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "Not a directory (os error 20)");
    // The change stays in memory for this run.
    EXPECT_EQ(config_text(), cfg("\"/x\""));
}
