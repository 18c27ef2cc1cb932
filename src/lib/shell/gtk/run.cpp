/*
 * Reads the command line and answers help and version at once. Otherwise it sets the painting
 * mode, puts the GTK application together with its page services, and runs it with a configuration
 * built on a helper thread that has a large stack. A start-up failure prints one line to stderr
 * and ends the process with exit_failed instead of returning.
 */
#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "shell/command_line.hpp"
#include "shell/config.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/web_view_tuning.hpp"

namespace sweepwell {

namespace {

constexpr int exit_failed = 101;

// Ends the process from any depth: std::exit runs static destructors but does not unwind the
// stack, so the callers' locals are never destroyed.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(exit_failed);
}

// The helper thread fills this in, and the caller reads it only after pthread_join. config is set
// on success; failure holds the exception text otherwise.
struct ConfigJob {
    std::optional<shell::AppConfig> config;
    std::string failure;
};

// The configuration is built on a thread of its own with a generous stack, as large
// compile-time tables may need; the main thread waits for it.
shell::AppConfig build_config_on_big_stack() {
    constexpr std::size_t stack_size = 8u * 1024 * 1024;
    ConfigJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (error == 0) {
        // The lambda captures nothing, so it converts to the plain function pointer pthread_create
        // expects. Catching every exception inside it keeps any from leaving the thread.
        error = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                auto* job = static_cast<ConfigJob*>(data);
                try {
                    job->config = shell::build_app_config();
                } catch (const std::exception& failure) {
                    job->failure = failure.what();
                } catch (...) {
                    job->failure = "unknown failure";
                }
                return nullptr;
            },
            &job);
    }
    pthread_attr_destroy(&attributes);
    // error is nonzero when either setting the stack size or creating the thread failed. In both
    // cases no thread was started, and fail ends the process before the join.
    if (error != 0) {
        fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)) + " (os error " +
             std::to_string(error) + ")");
    }
    pthread_join(thread, nullptr);
    if (!job.config) fail("creation of the generated application context panicked: " + job.failure);
    return std::move(*job.config);
}

}  // namespace

int run(int argc, char* argv[]) {
    // Skips argv[0]: with argc 3 the parser sees argv[1] and argv[2], and with argc 0 or 1 it gets
    // an empty span.
    const shell::CommandLine line =
        shell::parse_command_line(std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argc > 1 ? argc - 1 : 0));
    for (const std::string& warning : line.warnings) std::fprintf(stderr, "sweepwell: %s\n", warning.c_str());
    if (line.action == shell::CommandLine::Action::help) {
        std::fputs(shell::help_text().c_str(), stdout);
        return 0;
    }
    if (line.action == shell::CommandLine::Action::version) {
        std::fputs(shell::version_text().c_str(), stdout);
        return 0;
    }

    // Comes first because choose_painting must run before GTK starts and before any web process
    // starts.
    shell::gtk::choose_painting(shell::gtk::gpu_compositing());
    shell::gtk::Application application;
    application.register_opener();
    application.register_folder_chooser();
    application.register_settings_store();
    application.install_command_handler();
    // config is a local of run, so it stays alive until application.run has returned.
    const shell::AppConfig config = build_config_on_big_stack();
    try {
        application.run(config, line.folder);
    } catch (const std::exception& failure) {
        fail(std::string("running the application failed: ") + failure.what());
    }
    return 0;
}

}  // namespace sweepwell
