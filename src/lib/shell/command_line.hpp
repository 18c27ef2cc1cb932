#pragma once
// The program's command line: `sweepwell [FOLDER]`, `--help`, `--version`. Anything else is
// ignored with a warning, since launchers may pass arguments of their own.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sweepwell::shell {

struct CommandLine {
    enum class Action { run, help, version };
    Action action = Action::run;
    // The folder to scan, absolute (relative ones are taken from the working folder).
    std::optional<std::string> folder;
    // One line each, without the program's name and without a final newline.
    std::vector<std::string> warnings;
};

// Reads the arguments after the program's name. `--help` wins over `--version`; after
// "--" every argument is a folder. A folder that is not an existing directory is ignored
// with a warning, so a mistyped path never replaces the remembered one.
CommandLine parse_command_line(std::span<const char* const> arguments);

std::string help_text();
std::string version_text();

}  // namespace sweepwell::shell
