#pragma once
// Runs a program to its end and keeps what it wrote, for tests of its command line.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sweepwell::test {

struct Finished {
    int status = -1;  // the exit status; -1 when it was killed (time limit or signal)
    std::string out, err;
};

// Runs `program` with `arguments` in `folder` (the test's own when empty), with the test's
// environment changed by `environment` (an empty value removes the variable). Killed after
// `limit`.
Finished run_program(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment = {},
                     const std::filesystem::path& folder = {},
                     std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace sweepwell::test
