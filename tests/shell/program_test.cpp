// Drives the real program (the automation build) through WebKitWebDriver under Xvfb:
// the page served from memory, calls and answers through the bridge, events, the window,
// the opener, and the settings write at exit.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "webdriver.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;
using sweepwell::test::Driver;
using sweepwell::test::Session;
using sweepwell::test::wait_for_page;
using sweepwell::test::wait_until;

namespace {

// The program's path comes from the build through SWEEPWELL_PROGRAM.
const char* program() { return SWEEPWELL_PROGRAM; }

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates the parent folders; the temporary stream writes the text and closes at the end of the
// statement.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A root with `count` projects, each with a package.json and some bytes in node_modules.
void make_projects(const fs::path& root, int count) {
    // project-N gets a node_modules file of 100 + N bytes, e.g. 103 bytes for project-3; the
    // scan-order test checks the measured sizes against this.
    for (int i = 0; i < count; ++i) {
        const fs::path project = root / ("project-" + std::to_string(i));
        write_text(project / "package.json", "{\"name\":\"p" + std::to_string(i) + "\"}");
        write_text(project / "node_modules" / "dep" / "index.js", std::string(100 + i, 'x'));
    }
}

// All Program tests share one driver, one session and one live window, so state such as the event
// recorder, inserted links and the current address carries over from one test to the next.
class Program : public ::testing::Test {
protected:
    // XDG_DATA_HOME points the program's data into the workspace, and SWEEPWELL_OPENER_LOG names
    // the file that later tests read to see which URLs were opened.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/sweepwell-shell-test-XXXXXX";
        workspace_ = new fs::path(::mkdtemp(pattern));
        fs::create_directories(data_home());
        driver_ = new Driver(SWEEPWELL_WEBDRIVER, {{"XDG_DATA_HOME", data_home().string()},
                                                   {"SWEEPWELL_OPENER_LOG", opener_log().string()}});
        session_ = new Session(*driver_, "Sweepwell", program());
        ASSERT_TRUE(wait_for_page(*session_, std::chrono::seconds(20))) << "the page did not load";
    }

    // The session is deleted before the driver it belongs to; the error_code keeps a failed
    // cleanup from throwing.
    static void TearDownTestSuite() {
        delete session_;
        delete driver_;
        std::error_code ignored;
        fs::remove_all(*workspace_, ignored);
        delete workspace_;
    }

    static fs::path data_home() { return *workspace_ / "data"; }
    static fs::path opener_log() { return *workspace_ / "opened.txt"; }
    static fs::path tree(const std::string& name) { return *workspace_ / "trees" / name; }

    // One call through the bridge, as the page makes it; the reply string decoded.
    static json call(const std::string& cmd, const json& args = json::object()) {
        // A rejected promise becomes a "rejected: …" string, which json::parse does not accept, so
        // the test fails with an exception instead of hanging until the script times out.
        json reply = session_->execute_async(
            "window.webkit.messageHandlers.sweepwell.postMessage({ cmd: arguments[0], args: arguments[1] })"
            ".then(done, (error) => done('rejected: ' + error));",
            {cmd, args});
        // The reply is a JSON string such as {"ok":…} or {"error":…}, parsed here into an object.
        return json::parse(reply.get<std::string>());
    }

    // Replaces the page's event function with a recorder, so the test sees every event
    // exactly as the shell delivers it.
    static void record_events() {
        // Every batch the shell sends to window.__sweepwell_events is pushed pair by pair, so
        // recorded() holds the events flat and in order of arrival.
        session_->execute("window.__recorded = []; window.__sweepwell_events = (batch) => {"
                          " for (const [name, payload] of batch) window.__recorded.push([name, payload]); };");
    }
    static json recorded() { return session_->execute("return window.__recorded;"); }

    static fs::path* workspace_;
    static Driver* driver_;
    static Session* session_;
};

fs::path* Program::workspace_ = nullptr;
Driver* Program::driver_ = nullptr;
Session* Program::session_ = nullptr;

TEST_F(Program, ServesPageFilesFromMemoryByTheLookupRule) {
    // Returns the status, content-type and body text of a fetch, or {error} when the fetch itself
    // fails.
    auto fetch = [](const std::string& path) {
        return session_->execute_async(
            "fetch(arguments[0]).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'),"
            " text: await r.text() }), (e) => done({ error: String(e) }));",
            {path});
    };
    const json index = fetch("/index.html");
    ASSERT_EQ(index["status"], 200) << index.dump();
    EXPECT_EQ(index["type"], "text/html");
    EXPECT_NE(index["text"].get<std::string>().find("<html"), std::string::npos);
    // Each of these requests, including the percent-escaped one, must be answered with exactly the
    // same body as /index.html.
    for (const char* path : {"/", "/index", "/settings", "/no/such/route.js", "/%69ndex.html"}) {
        const json answer = fetch(path);
        EXPECT_EQ(answer["status"], 200) << path;
        EXPECT_EQ(answer["text"], index["text"]) << path << " is not answered with index.html";
    }
    // Every module script and stylesheet the page names is served with its type.
    const std::string html = index["text"];
    // Group 1 is the path after an optional leading ".", and group 2 is its extension, js or css.
    const std::regex asset(R"re((?:src|href)="\.?(/[^"]+\.(js|css))")re");
    int assets = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), asset); it != std::sregex_iterator(); ++it) {
        const json answer = fetch((*it)[1]);
        EXPECT_EQ(answer["status"], 200) << (*it)[1];
        EXPECT_EQ(answer["type"], (*it)[2] == "js" ? "text/javascript" : "text/css") << (*it)[1];
        // A body different from index.html shows that the asset was found itself and not served by
        // the fallback.
        EXPECT_NE(answer["text"], index["text"]) << (*it)[1];
        ++assets;
    }
    EXPECT_GT(assets, 0) << "index.html names no script or stylesheet";

    // A document navigation to an unknown route shows the page too, at that address.
    session_->command("POST", "/url", {{"url", "sweepwell://localhost/settings"}});
    EXPECT_EQ(session_->command("GET", "/url"), "sweepwell://localhost/settings");
    EXPECT_EQ(session_->execute("return document.documentElement.outerHTML.includes('<head>');"), true);
    // Goes back to the root so that later tests start on the main page.
    session_->command("POST", "/url", {{"url", "sweepwell://localhost/"}});
}

TEST_F(Program, AnswersCallsThroughTheBridge) {
    const fs::path missing = *workspace_ / "does-not-exist";
    // Command names must match exactly: a different case, a trailing space or an embedded NUL all
    // give "not found".
    const struct {
        std::string cmd;
        json args;
        json reply;
    } cases[] = {
        {"get_config", json::object(), {{"ok", {{"lastScanPath", nullptr}}}}},
        {"plugin:app|version", json::object(), {{"ok", "1.0.0"}}},
        {"delete_node_modules", {{"paths", json::array()}}, {{"ok", json::array()}}},
        {"get_Config", json::object(), {{"error", "Command get_Config not found"}}},
        {"scan_directory ", {{"path", "/"}}, {{"error", "Command scan_directory  not found"}}},
        // A NUL is part of the name: the name is never cut there.
        {"get_config\0"s, json::object(), {{"error", "Command get_config\0 not found"s}}},
        {"get_config\0scan_directory"s, json::object(), {{"error", "Command get_config\0scan_directory not found"s}}},
        {"\0get_config"s, json::object(), {{"error", "Command \0get_config not found"s}}},
        {"scan_directory", json::object(),
         {{"error", "invalid args `path` for command `scan_directory`: command scan_directory missing required key path"}}},
        {"scan_directory", {{"path", missing.string()}}, {{"error", "Path does not exist"}}},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}},
         {{"error", "Not allowed to open url file:///etc/passwd"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), c.reply) << c.cmd << " " << c.args.dump();

    // A binary body instead of JSON arguments, marked as the bridge marks it.
    const json bytes = session_->execute_async(
        "window.webkit.messageHandlers.sweepwell.postMessage({ cmd: 'scan_directory', bytes: true })"
        ".then(done, (e) => done('rejected: ' + e));");
    EXPECT_EQ(json::parse(bytes.get<std::string>()),
              json({{"error", "invalid args `path` for command `scan_directory`: command scan_directory expected a "
                              "value for key path but the IPC call used a bytes payload"}}));

    // The page's global version must be the same as the one plugin:app|version answers.
    EXPECT_EQ(session_->execute("return window.__SWEEPWELL__.version;"), "1.0.0");
}

TEST_F(Program, DeliversAScansEventsInOrder) {
    const fs::path root = tree("ordered");
    // 40 projects give 40 project-found events, one scan-found-complete, 40 project-size-updated
    // events and one scan-complete: 82 in all.
    make_projects(root, 40);
    record_events();

    EXPECT_EQ(call("scan_directory", {{"path", root.string()}}), json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([] { return recorded().size() == 82; }, std::chrono::seconds(20)))
        << recorded().dump();

    const json events = recorded();
    std::set<std::string> found, measured;
    // Every project is found before any size is known, so each project-found reports size 0.
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(events[i][0], "project-found") << i;
        EXPECT_EQ(events[i][1]["size"], 0);
        found.insert(events[i][1]["nodeModulesPath"].get<std::string>());
    }
    EXPECT_EQ(events[40][0], "scan-found-complete");
    EXPECT_TRUE(events[40][1].is_null());
    for (std::size_t i = 41; i < 81; ++i) {
        EXPECT_EQ(events[i][0], "project-size-updated") << i;
        // project-N holds one file of 100 + N bytes in node_modules.
        const std::string path = events[i][1]["nodeModulesPath"];
        // The parent of a node_modules path is the project folder, e.g. project-17.
        const fs::path project = fs::path(path).parent_path().filename();
        // Parses the number after "project-": for project-17 the expected size is 100 + 17 = 117.
        const std::uint64_t n = std::stoull(project.string().substr(std::string("project-").size()));
        EXPECT_EQ(events[i][1]["size"].get<std::uint64_t>(), 100 + n) << path;
        measured.insert(path);
    }
    EXPECT_EQ(events[81][0], "scan-complete");
    EXPECT_EQ(found.size(), 40u);
    // Each project found is measured, and only those projects are.
    EXPECT_EQ(found, measured);
}

TEST_F(Program, RunsTwoScansAtOnce) {
    // Scan A has thousands of projects to find and measure; scan B, started right after it,
    // has five. B must answer while A is still running: calls are never queued behind each
    // other. (A scan cannot be held on a FIFO any more: package.json is read only when it
    // is a regular file.)
    constexpr int kBig = 3000, kSmall = 5;
    const fs::path big = tree("big");
    make_projects(big, kBig);
    const fs::path small = tree("small");
    make_projects(small, kSmall);
    record_events();

    // Starts scan A without waiting for it; its answer lands in window.__scanA.
    session_->execute(
        "window.__scanA = 'pending'; window.webkit.messageHandlers.sweepwell.postMessage("
        "{ cmd: 'scan_directory', args: { path: arguments[0] } }).then((r) => { window.__scanA = r; });",
        {big.string()});
    // Scan B is answered in full while A's promise is still pending.
    EXPECT_EQ(call("scan_directory", {{"path", small.string()}}), json({{"ok", nullptr}}));
    EXPECT_EQ(session_->execute("return window.__scanA;"), "pending");

    ASSERT_TRUE(wait_until([] { return session_->execute("return window.__scanA;") != "pending"; },
                           std::chrono::seconds(60)));
    EXPECT_EQ(json::parse(session_->execute("return window.__scanA;").get<std::string>()), json({{"ok", nullptr}}));

    // Both scans report into the one recorder, so two scan-complete events mean both have
    // finished.
    ASSERT_TRUE(wait_until(
        [] {
            int completes = 0;
            for (const json& event : recorded()) completes += event[0] == "scan-complete";
            return completes == 2;
        },
        std::chrono::seconds(20)));
    std::size_t found = 0;
    for (const json& event : recorded()) found += event[0] == "project-found";
    // 3000 + 5 = 3005 project-found events are expected.
    EXPECT_EQ(found, static_cast<std::size_t>(kBig + kSmall));
}

TEST_F(Program, OpensQualifyingLinksInTheBrowserAndNeverNavigatesAway) {
    // The address the page is at now; it must be the same after all the clicks and navigations
    // below.
    const std::string start = session_->command("GET", "/url");
    session_->execute(
        "document.body.insertAdjacentHTML('beforeend',"
        " '<a id=\"blank\" href=\"https://example.com/blank\" target=\"_blank\">a</a>'"
        " + '<a id=\"same\" href=\"https://example.com/same\">b</a>'"
        " + '<a id=\"ftp\" href=\"ftp://example.com/file\" target=\"_blank\">c</a>'"
        " + '<a id=\"cancelled\" href=\"https://example.com/cancelled\" target=\"_blank\""
        " onclick=\"event.preventDefault()\">d</a>');");
    // Finding an element returns an object with a single key whose value is the element reference
    // used for the click.
    auto click = [](const std::string& id) {
        const json element = session_->command("POST", "/element", {{"using", "css selector"}, {"value", "#" + id}});
        session_->command("POST", "/element/" + element.begin().value().get<std::string>() + "/click");
    };
    // "blank" is clicked last; once its URL shows up in the log, the whole log is checked.
    for (const char* id : {"ftp", "cancelled", "same", "blank"}) click(id);
    ASSERT_TRUE(wait_until([] { return read_text(opener_log()).find("blank") != std::string::npos; },
                           std::chrono::seconds(10)));
    // Neither a popup nor a change of location may open anything or leave the page; there is no
    // event to wait for, hence the fixed sleep.
    session_->execute("window.open('https://example.com/popup'); location.href = 'https://example.com/away';");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Only the https link with target _blank that was not cancelled was handed to the opener.
    EXPECT_EQ(read_text(opener_log()), "https://example.com/blank\n");
    EXPECT_EQ(session_->command("GET", "/url"), start);
    EXPECT_EQ(session_->command("GET", "/window/handles").size(), 1u);
}

TEST_F(Program, RefusesEveryNavigationAwayFromItsOwnPages) {
    const std::string start = session_->command("GET", "/url");
    // Each target is tried from the same document; the marker survives only if the navigation was
    // refused.
    for (const char* target : {"about:blank", "about:srcdoc", "data:text/html,<h1>away</h1>", "file:///etc/hostname",
                               "sweepwell://elsewhere/index.html"}) {
        // The marker lives as long as the document: a navigation that went through drops it.
        session_->execute("window.__marker = arguments[0]; location.href = arguments[0];", {target});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(session_->execute("return window.__marker ?? null;"), target) << target;
        EXPECT_EQ(session_->command("GET", "/url"), start) << target;
    }
    // The page's own header is still in the document after every refused navigation.
    EXPECT_EQ(session_->execute("return !!document.querySelector('main header h1');"), true);
}

// Collects everything the command writes to stdout; it is empty if popen fails.
std::string shell_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

TEST_F(Program, PickFolderShowsTheChooserAndAnswersNullOnCancel) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    // Lists visible windows titled exactly "Sweepwell"; one more than before is taken to be the
    // chooser.
    auto windows = [] {
        std::vector<std::string> ids;
        std::istringstream lines(shell_output("xdotool search --onlyvisible --name '^Sweepwell$' 2>/dev/null"));
        for (std::string id; lines >> id;) ids.push_back(id);
        return ids;
    };
    const std::size_t before = windows().size();
    session_->execute(
        "window.__pick = 'pending'; window.webkit.messageHandlers.sweepwell.postMessage("
        "{ cmd: 'pick_folder', args: {} }).then((r) => { window.__pick = r; });");
    // The chooser is a window of its own; the page stays responsive while it is open.
    ASSERT_TRUE(wait_until([&] { return windows().size() > before; }, std::chrono::seconds(10)))
        << "no chooser window appeared";
    // The page still evaluates scripts while the chooser is open, and the pick is still pending.
    EXPECT_EQ(session_->execute("return [window.__pick, 1 + 1];"), json({"pending", 2}));

    // The newest window found is taken as the chooser.
    const std::string chooser = windows().back();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Focuses the chooser and sends Escape to cancel it.
    std::system(("xdotool windowfocus --sync " + chooser + " key --window " + chooser + " Escape").c_str());
    ASSERT_TRUE(wait_until([] { return session_->execute("return window.__pick;") != "pending"; },
                           std::chrono::seconds(10)));
    // A cancelled pick answers {"ok":null}.
    EXPECT_EQ(json::parse(session_->execute("return window.__pick;").get<std::string>()), json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return windows().size() == before; }, std::chrono::seconds(5)));
}

TEST_F(Program, WindowStartsAt900By700AndKeepsItsMinimum) {
    const auto inner = [] { return session_->execute("return [window.innerWidth, window.innerHeight];"); };
    // The first inner size must be 900×700.
    EXPECT_EQ(inner(), json({900, 700}));
    if (std::system("command -v xdotool >/dev/null") == 0) {
        EXPECT_EQ(std::system("xdotool search --name '^Sweepwell$' >/dev/null"), 0) << "no window titled Sweepwell";
    }

    session_->command("POST", "/window/rect", {{"width", 1000}, {"height", 800}});
    ASSERT_TRUE(wait_until([&] { return inner() == json({1000, 800}); }, std::chrono::seconds(10))) << inner();

    // Asks for less than the minimum; the window must stay at least 600×400.
    session_->command("POST", "/window/rect", {{"width", 300}, {"height", 200}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const json rect = session_->command("GET", "/window/rect");
    EXPECT_GE(rect["width"].get<int>(), 600) << rect;
    EXPECT_GE(rect["height"].get<int>(), 400) << rect;
    EXPECT_EQ(inner(), json({600, 400}));
}

// Runs its own driver and session with its own data folder, so the exit of the program does not
// disturb the shared Program session.
TEST(ProgramExit, WritesTheSettingsOnceMoreAtNormalExit) {
    char pattern[] = "/tmp/sweepwell-exit-test-XXXXXX";
    const fs::path workspace = ::mkdtemp(pattern);
    // The settings file lives under XDG_DATA_HOME, in dev.sweepwell.app/config.json.
    const fs::path file = workspace / "data" / "dev.sweepwell.app" / "config.json";
    {
        Driver driver(SWEEPWELL_WEBDRIVER, {{"XDG_DATA_HOME", (workspace / "data").string()}});
        Session session(driver, "Sweepwell", program());
        // Opening the store (as the page does at start) is what the exit write needs.
        json reply = session.execute_async(
            "window.webkit.messageHandlers.sweepwell.postMessage({ cmd: 'get_config', args: {} }).then(done);");
        EXPECT_EQ(json::parse(reply.get<std::string>()), json({{"ok", {{"lastScanPath", nullptr}}}}));
        EXPECT_FALSE(fs::exists(file)) << "get_config must not write";
        // The session and driver are destroyed at the end of the scope, before the file is read.
        session.command("DELETE", "/window");  // closes the one window: the application exits
        EXPECT_TRUE(wait_until([&] { return fs::exists(file); }, std::chrono::seconds(20)));
    }
    // With no settings changed, the file written at exit holds an empty object.
    EXPECT_EQ(read_text(file), "{}");
    fs::remove_all(workspace);
}

TEST(ProgramStart, WithoutADisplayFailsWithStatus101) {
    // Removes both display variables and merges stderr into stdout so that the failure message can
    // be checked.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + program() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, which WIFEXITED and WEXITSTATUS decode.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_NE(output.find("running the application failed"), std::string::npos) << output;
}

}  // namespace
