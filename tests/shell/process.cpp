/*
 * Runs a program in a forked child and collects its exit status and output once it has finished or
 * been killed. The child applies the environment changes and the folder, reads stdin from
 * /dev/null and writes stdout and stderr to two files in a fresh scratch folder under /tmp, then
 * execs the program. The parent polls waitpid every 20 ms until the child ends or the limit
 * passes. Past the limit it sends SIGKILL and reaps the child. It then reads both files back and
 * removes the scratch folder, so each call cleans up after itself.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sweepwell::test {

namespace {

// Reads the whole file as bytes and then deletes it; a file that is missing gives an empty string.
std::string read_and_remove(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file);
    return text.str();
}

}  // namespace

Finished run_program(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment, const std::filesystem::path& folder,
                     std::chrono::seconds limit) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/sweepwell-run-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path scratch = pattern;
    const std::filesystem::path out = scratch / "out", err = scratch / "err";

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const auto& [name, value] : environment) {
            // An empty value removes the variable; any other value overwrites it.
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
        // Status 126 means the folder or a redirect could not be set up in the child; 127 means
        // execv returned. Both are reported only through the status.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (out_fd < 0 || err_fd < 0 || null_fd < 0) ::_exit(126);
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // argv[0] is the program path itself.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    for (;;) {
        // With WNOHANG, waitpid returns 0 while the child is still running.
        const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) break;
        // After SIGKILL the blocking waitpid reaps the child; WIFEXITED is then false, so status
        // stays -1.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wait_status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(wait_status)) finished.status = WEXITSTATUS(wait_status);
    finished.out = read_and_remove(out);
    finished.err = read_and_remove(err);
    // Removes the folder only after both files have been read.
    std::filesystem::remove_all(scratch);
    return finished;
}

}  // namespace sweepwell::test
