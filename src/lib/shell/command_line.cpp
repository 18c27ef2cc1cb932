/*
 * Turns the arguments after the program's name into a CommandLine. Options only set flags, the
 * first argument naming an existing directory becomes the folder, and anything else only adds a
 * warning. The help and version texts are fixed strings; the version is SWEEPWELL_VERSION, which
 * the build must define or compiling stops.
 */
#include "shell/command_line.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#ifndef SWEEPWELL_VERSION
#error "SWEEPWELL_VERSION must be defined by the build"
#endif

namespace sweepwell::shell {

namespace fs = std::filesystem;

CommandLine parse_command_line(std::span<const char* const> arguments) {
    CommandLine line;
    bool help = false, version = false, options_end = false;
    for (const char* raw : arguments) {
        // A null pointer in the span counts as an empty argument, which is then refused as a
        // folder with a warning.
        const std::string_view argument = raw ? raw : "";
        if (!options_end && argument == "--") {
            options_end = true;
            continue;
        }
        // A lone "-" is one character long, so it is treated as a folder name, not as an option.
        if (!options_end && argument.size() > 1 && argument.front() == '-') {
            if (argument == "--help" || argument == "-h") {
                help = true;
            } else if (argument == "--version" || argument == "-V") {
                version = true;
            } else {
                line.warnings.push_back("ignoring unknown option " + std::string(argument));
            }
            continue;
        }
        // Only a folder that passed the checks sets line.folder, so a bad path followed by a good
        // one still yields the good one.
        if (line.folder) {
            line.warnings.push_back("ignoring extra argument " + std::string(argument));
            continue;
        }
        std::error_code error;
        const fs::path folder = fs::absolute(fs::path(argument), error).lexically_normal();
        // The same error_code is reused: a failure from absolute() or from is_directory() both
        // reject the argument.
        if (argument.empty() || error || !fs::is_directory(folder, error)) {
            line.warnings.push_back("ignoring " + std::string(argument) + ": not a folder");
            continue;
        }
        std::string text = folder.string();
        // lexically_normal keeps a trailing separator ("/a/b/" for "/a/b/."); the root keeps its own.
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        line.folder = std::move(text);
    }
    // Help is checked first, so "--version --help" still shows the help.
    if (help) {
        line.action = CommandLine::Action::help;
    } else if (version) {
        line.action = CommandLine::Action::version;
    }
    return line;
}

std::string help_text() {
    return "Usage: sweepwell [FOLDER]\n"
           "\n"
           "Finds the node_modules folders of JavaScript projects under FOLDER (or under the\n"
           "folder scanned last time), measures them and deletes the ones you select.\n"
           "With a Sweepwell window already open, FOLDER is scanned there.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n";
}

std::string version_text() { return std::string("sweepwell ") + SWEEPWELL_VERSION + "\n"; }

}  // namespace sweepwell::shell
