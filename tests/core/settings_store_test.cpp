/*
 * Exercises the settings store through get_config, save_config, open_store and flush_all_stores.
 * Each test first points XDG_DATA_HOME at a fresh temporary tree, so the store's file is
 * dev.sweepwell.app/config.json inside it. Reads go through config_text, which shows the answer as
 * the page gets it, keyed lastScanPath, while the file on disk is keyed last_scan_path. The tests
 * check that reading never creates or rewrites the file, that saves keep foreign members, and that
 * the write at exit and the delayed write both land. They also check that FIFOs, device links,
 * huge or deeply nested files are replaced by a regular file on save, while a link to a real file
 * is written through.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/settings_store.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;

namespace {

// Each test gets a data folder of its own (stores are cached per resolved path).
struct DataHome {
    // Each new DataHome overwrites XDG_DATA_HOME, so only the newest instance's tree is used; the
    // variable is left pointing at the removed root afterwards.
    TempTree tree;
    DataHome() { ::setenv("XDG_DATA_HOME", tree.root().c_str(), 1); }
    std::string file() const { return tree.root() + "/dev.sweepwell.app/config.json"; }
    // Gives nullopt when the file cannot be opened, so tests can tell an absent file from an empty
    // one.
    std::optional<std::string> read() const {
        std::ifstream in(file(), std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string& text) {
        // TempTree::file creates the dev.sweepwell.app folder first if it is missing.
        tree.file("dev.sweepwell.app/config.json", text);
    }
};

// folder_json must already be JSON text: cfg("null") gives {"lastScanPath":null}, and
// cfg("\"/x\"") gives {"lastScanPath":"/x"}.
std::string cfg(const char* folder_json) { return std::string("{\"lastScanPath\":") + folder_json + "}"; }

// get_config's answer as the page receives it.
std::string config_text() {
    auto got = get_config();
    // A failed read turns into text, so it shows up as a mismatch instead of aborting the test.
    return got ? to_json(*got) : "error: " + got.error().text();
}

}  // namespace

TEST(Settings, RoundTripAndFileFormat) {
    DataHome home;
    EXPECT_EQ(config_text(), cfg("null"));
    EXPECT_FALSE(home.read()) << "reading must not create the file";

    ASSERT_TRUE(save_config(AppConfig{std::string("/home/u/co\"de")}).has_value());
    // The file is indented by two spaces, and the quote inside the path is escaped.
    EXPECT_EQ(home.read(), "{\n  \"last_scan_path\": \"/home/u/co\\\"de\"\n}");
    EXPECT_EQ(config_text(), cfg("\"/home/u/co\\\"de\""));

    ASSERT_TRUE(save_config(AppConfig{std::string("/second")}).has_value());
    EXPECT_EQ(home.read(), "{\n  \"last_scan_path\": \"/second\"\n}");

    // An empty path stays a string, distinct from an unset one, which reads back as null.
    ASSERT_TRUE(save_config(AppConfig{std::string("")}).has_value());
    EXPECT_EQ(config_text(), cfg("\"\""));

    ASSERT_TRUE(save_config(AppConfig{}).has_value());
    // An unset path removes the member entirely, leaving an empty object.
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
        // A fresh home per case keeps one case's cached store from answering for the next.
        DataHome home;
        home.write(c.file);
        EXPECT_EQ(config_text(), cfg(c.folder_json.c_str())) << c.file;
        EXPECT_EQ(home.read(), c.file) << "reading leaves the file alone";
        // Nothing was saved, yet the flush still writes, and only the result's being an object is
        // checked.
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
    // The save merges into the existing object, so theme survives untouched.
    const auto j = nlohmann::json::parse(*home.read());
    EXPECT_EQ(j["theme"]["dark"], true);
    EXPECT_EQ(j["last_scan_path"], "/new");
}

TEST(Settings, ExitWriteCreatesTheFile) {
    DataHome home;
    ASSERT_TRUE(get_config().has_value());
    EXPECT_FALSE(home.read());
    // get_config alone wrote nothing; the flush at exit writes the empty object.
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
    // Polls up to 50 times at 20 ms, about one second in all, for the delayed write.
    for (int i = 0; i < 50 && !home.read(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto text = home.read();
    ASSERT_TRUE(text);
    // Parsed JSON is compared, so key order and layout do not matter.
    EXPECT_EQ(nlohmann::json::parse(*text), nlohmann::json::parse("{\"a\":1,\"b\":2}"));
}

TEST(Settings, WriteFailureIsTheSystemsText) {
    DataHome home;
    // A plain file where the app folder belongs makes creating the config file fail.
    home.tree.file("dev.sweepwell.app", "a file where the folder should be");
    auto saved = save_config(AppConfig{std::string("/x")});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "Not a directory (os error 20)");
    // The change stays in memory for this run.
    EXPECT_EQ(config_text(), cfg("\"/x\""));
}

TEST(Settings, HostileSettingsFiles) {
    // A process that has ended, to name in a stale temporary file.
    const pid_t gone = ::fork();
    // The child exits at once and is reaped, so its pid names a process that no longer runs.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);

    struct Case {
        std::string what;
        std::function<void(DataHome&)> make;
        std::string read_before;                            // get_config's lastScanPath before saving
        std::function<void(DataHome&)> check_after;         // after save_config("/saved")
    };
    // lstat, not stat, so a link left in place fails the S_ISREG check.
    auto is_regular_with_saved = [](DataHome& h) {
        struct stat st;
        ASSERT_EQ(::lstat(h.file().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(h.read(), "{\n  \"last_scan_path\": \"/saved\"\n}");
    };
    // 20000 nested arrays inside the member x.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    Case cases[] = {
        {"a FIFO", [](DataHome& h) { h.tree.dir("dev.sweepwell.app"); ASSERT_EQ(::mkfifo(h.file().c_str(), 0644), 0); },
         "null", is_regular_with_saved},
        {"a link to /dev/zero", [](DataHome& h) { h.tree.symlink("/dev/zero", "dev.sweepwell.app/config.json"); },
         "null",
         [&](DataHome& h) {
             is_regular_with_saved(h);
             struct stat st;
             // /dev/zero is still a character device: the save replaced the link instead of
             // writing through it.
             ASSERT_EQ(::stat("/dev/zero", &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode));
         }},
        {"a huge sparse file",
         [](DataHome& h) {
             h.write("{\"last_scan_path\": \"/big\"}");
             // Extends the file to 8 << 30 bytes without filling the disk; the store then reads
             // the path as null.
             ASSERT_EQ(::truncate(h.file().c_str(), 8ll << 30), 0);
         },
         "null", is_regular_with_saved},
        {"deep JSON in another member", [&](DataHome& h) { h.write("{\"last_scan_path\": \"/d\", \"x\": " + deep + "}"); },
         "null", is_regular_with_saved},
        {"a link to a real file",
         [](DataHome& h) {
             h.tree.file("dotfiles/sweepwell.json", "{\"last_scan_path\": \"/linked\", \"keep\": 1}");
             h.tree.symlink(h.tree.path("dotfiles/sweepwell.json"), "dev.sweepwell.app/config.json");
         },
         "\"/linked\"",
         [](DataHome& h) {
             struct stat st;
             ASSERT_EQ(::lstat(h.file().c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
             const auto j = nlohmann::json::parse(*h.read());
             EXPECT_EQ(j["last_scan_path"], "/saved");
             EXPECT_EQ(j["keep"], 1);
             // The four entries are dev.sweepwell.app, its config.json link, dotfiles and
             // dotfiles/sweepwell.json.
             EXPECT_EQ(h.tree.listing().size(), 4u) << "no temporary file left beside the target";
         }},
        {"mode 600 and a stale temporary file",
         [&](DataHome& h) {
             h.write("{}");
             ASSERT_EQ(::chmod(h.file().c_str(), 0600), 0);
             h.tree.file("dev.sweepwell.app/config.json." + std::to_string(gone) + ".0.tmp", "{\"half");
             // A temporary file named after the parent process, which is still running, must
             // survive the save.
             h.tree.file("dev.sweepwell.app/config.json." + std::to_string(::getppid()) + ".0.tmp", "a live writer's");
         },
         "null",
         [&](DataHome& h) {
             is_regular_with_saved(h);
             struct stat st;
             ASSERT_EQ(::stat(h.file().c_str(), &st), 0);
             // The save keeps the existing 0600 permission bits.
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_FALSE(h.tree.exists("dev.sweepwell.app/config.json." + std::to_string(gone) + ".0.tmp"));
             EXPECT_TRUE(h.tree.exists("dev.sweepwell.app/config.json." + std::to_string(::getppid()) + ".0.tmp"));
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataHome home;
        c.make(home);
        // This is the value read before the save, checked against read_before.
        EXPECT_EQ(config_text(), cfg(c.read_before.c_str()));
        ASSERT_TRUE(save_config(AppConfig{std::string("/saved")}).has_value());
        c.check_after(home);
        EXPECT_EQ(config_text(), cfg("\"/saved\""));
    }
}
