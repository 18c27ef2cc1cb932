// One Sweepwell per desktop session, driven through WebKitWebDriver. Runs on a session
// bus of its own (dbus-run-session), so it meets no other copy of the program.
//
// The first copy is started with a folder: it must remember that folder before its page
// starts, so the page's usual start-up scans it. Later launches must hand their folder to
// that copy (as the "open-folder" event) and end at once, without a window of their own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "webdriver.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using sweepwell::test::Driver;
using sweepwell::test::run_program;
using sweepwell::test::Session;
using sweepwell::test::wait_for_page;
using sweepwell::test::wait_until;

namespace {

class SingleInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this under dbus-run-session";
        char pattern[] = "/tmp/sweepwell-instance-test-XXXXXX";
        workspace_ = new fs::path(::mkdtemp(pattern));
        fs::create_directories(data_home());
        fs::create_directories(first_root());
        // A root remembered from an earlier run, which the folder argument must replace.
        std::ofstream(config_file().string()) << "{\n  \"last_scan_path\": \"/\"\n}";
        driver_ = new Driver(SWEEPWELL_WEBDRIVER,
                             {{"XDG_DATA_HOME", data_home().string()}, {"SWEEPWELL_SINGLE_INSTANCE", "1"}});
        session_ = new Session(*driver_, "Sweepwell", SWEEPWELL_PROGRAM, {first_root().string()});
        ASSERT_TRUE(wait_for_page(*session_, std::chrono::seconds(30))) << "the page did not load";
    }

    static void TearDownTestSuite() {
        delete session_;
        delete driver_;
        std::error_code ignored;
        fs::remove_all(*workspace_, ignored);
        delete workspace_;
    }

    static fs::path data_home() { return *workspace_ / "data"; }
    static fs::path first_root() { return *workspace_ / "first root"; }
    static fs::path config_file() {
        fs::create_directories(data_home() / "dev.sweepwell.app");
        return data_home() / "dev.sweepwell.app" / "config.json";
    }

    static json call(const std::string& cmd) {
        json reply = session_->execute_async(
            "window.webkit.messageHandlers.sweepwell.postMessage({ cmd: arguments[0], args: {} })"
            ".then(done, (error) => done('rejected: ' + error));",
            {cmd});
        return json::parse(reply.get<std::string>());
    }

    static fs::path* workspace_;
    static Driver* driver_;
    static Session* session_;
};

fs::path* SingleInstance::workspace_ = nullptr;
Driver* SingleInstance::driver_ = nullptr;
Session* SingleInstance::session_ = nullptr;

TEST_F(SingleInstance, FirstLaunchRemembersItsFolderBeforeThePageStarts) {
    EXPECT_EQ(call("get_config"), json({{"ok", {{"lastScanPath", first_root().string()}}}}));
}

std::string shell_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

TEST_F(SingleInstance, WindowClassIsTheApplicationIdentifier) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    // Both halves of WM_CLASS, as the desktop entry's StartupWMClass names them.
    for (const char* half : {"--classname", "--class"}) {
        std::istringstream ids(
            shell_output(std::string("xdotool search --onlyvisible ") + half + " '^dev\\.sweepwell\\.app$' 2>/dev/null"));
        std::vector<std::string> windows;
        for (std::string id; ids >> id;) windows.push_back(id);
        EXPECT_EQ(windows.size(), 1u) << half;
    }
}

TEST_F(SingleInstance, LaterLaunchesHandTheirFolderToTheRunningOne) {
    fs::create_directories(*workspace_ / "second" / "sub");
    const std::string second = (*workspace_ / "second").string();
    const struct {
        std::vector<std::string> arguments;
        fs::path folder;  // where the launch runs
        json events;      // the "open-folder" events the running copy receives
    } cases[] = {
        {{second}, "/", json::array({{"open-folder", {{"path", second}}}})},
        {{"sub"}, second, json::array({{"open-folder", {{"path", second + "/sub"}}}})},
        {{}, "/", json::array()},
        {{"--unknown", "/no/such/folder"}, "/", json::array()},
    };
    const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", data_home().string()}};
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.arguments);
        session_->execute(
            "window.__recorded = []; window.__sweepwell_events = (batch) => {"
            " for (const [name, payload] of batch) if (name === 'open-folder') window.__recorded.push([name, payload]); };");
        const auto launch = run_program(SWEEPWELL_PROGRAM, c.arguments, environment, c.folder);
        EXPECT_EQ(launch.status, 0) << what << "\n" << launch.err;
        if (!c.events.empty()) {
            EXPECT_TRUE(wait_until([] { return !session_->execute("return window.__recorded;").empty(); },
                                   std::chrono::seconds(10)))
                << what;
        } else {
            // Nothing to wait for: give a wrongly sent event time to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_EQ(session_->execute("return window.__recorded;"), c.events) << what;
    }
    // The running copy is still the one being driven.
    EXPECT_EQ(call("plugin:app|version"), json({{"ok", "1.0.0"}}));
}

}  // namespace
