// The program's command line, run as a user runs it: what it prints, how it exits, and
// that --help and --version never open a window (they run here with no display at all).

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "shell/command_line.hpp"

namespace fs = std::filesystem;
using sweepwell::shell::CommandLine;
using sweepwell::shell::parse_command_line;
using sweepwell::test::run_program;

namespace {

// No display: a program that tried to open its window would fail with status 101.
const std::map<std::string, std::string> no_display = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

TEST(CommandLine, PrintsAndExitsWithoutAWindow) {
    const std::string usage = "Usage: sweepwell [FOLDER]\n";
    const std::string version = "sweepwell 1.0.0\n";
    const struct {
        std::vector<std::string> arguments;
        std::string out_starts;
        std::string err;
    } cases[] = {
        {{"--help"}, usage, ""},
        {{"-h"}, usage, ""},
        {{"--version"}, version, ""},
        {{"-V"}, version, ""},
        {{"--version", "--help"}, usage, ""},
        {{"--bogus", "--version"}, version, "sweepwell: ignoring unknown option --bogus\n"},
        {{"--version", "/no/such/folder"}, version, "sweepwell: ignoring /no/such/folder: not a folder\n"},
        {{"--version", "/", "/tmp"}, version, "sweepwell: ignoring extra argument /tmp\n"},
    };
    for (const auto& c : cases) {
        const auto finished = run_program(SWEEPWELL_PROGRAM, c.arguments, no_display);
        const std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(finished.status, 0) << what << "\n" << finished.err;
        EXPECT_TRUE(finished.out.starts_with(c.out_starts)) << what << " printed:\n" << finished.out;
        EXPECT_EQ(finished.err, c.err) << what;
    }
}

TEST(CommandLine, AnythingElseStartsTheWindow) {
    // After "--" even "--version" is a folder; like no argument at all, it leads to the
    // window, which cannot open here.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--", "--version"}}) {
        const auto finished = run_program(SWEEPWELL_PROGRAM, arguments, no_display);
        const std::string what = ::testing::PrintToString(arguments);
        EXPECT_EQ(finished.status, 101) << what;
        EXPECT_EQ(finished.out, "") << what;
        EXPECT_NE(finished.err.find("cannot open display"), std::string::npos) << what << "\n" << finished.err;
    }
}

TEST(CommandLine, TakesTheFolderAbsolute) {
    char pattern[] = "/tmp/sweepwell-cli-XXXXXX";
    const fs::path base = ::mkdtemp(pattern);
    fs::create_directories(base / "code" / "my project");
    fs::current_path(base);
    const std::string code = (base / "code").string();
    const struct {
        std::vector<const char*> arguments;
        std::optional<std::string> folder;
    } cases[] = {
        {{"code"}, code},
        {{"./code/"}, code},
        {{"code/../code/my project"}, code + "/my project"},
        {{code.c_str()}, code},
        {{"."}, base.string()},
        {{"/"}, "/"},
        {{"--", "-x"}, std::nullopt},  // no such folder
        {{"code/missing"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.arguments);
        EXPECT_EQ(line.action, CommandLine::Action::run);
        EXPECT_EQ(line.folder, c.folder) << ::testing::PrintToString(c.arguments);
    }
    fs::current_path("/");
    fs::remove_all(base);
}

}  // namespace
