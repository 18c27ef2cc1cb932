/*
 * Routes a named call to one command in a fixed table and runs it as a task on the runtime. Each
 * entry pairs a lane with a run<read, handle, write> instantiation. The reader turns CallArgs into
 * a typed value, the handler does the work with the Host from Context, and the writer renders the
 * result as compact JSON. A failure in the reader or the handler becomes Answer::failure with the
 * error's text. dispatch() looks up the name, raises the descriptor limit once per process, and
 * wraps the call in a task that replies exactly once.
 */
#include "dispatch.hpp"

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <mutex>
#include <system_error>

#include "args.hpp"
#include "errors.hpp"
#include "folder_pick.hpp"
#include "remove.hpp"
#include "runtime.hpp"
#include "scan.hpp"
#include "scan_cancel.hpp"
#include "settings_store.hpp"

namespace sweepwell {
namespace {

using namespace std::chrono_literals;

// How long cancel_scan waits for the scans it stopped to emit their last event. They stop
// within milliseconds; only a file system call that hangs in the kernel can hold one longer.
constexpr auto kCancelBound = 2s;

// Removing a very deep tree holds one descriptor per level; allow as many as the system does.
void raise_descriptor_limit() {
    static std::once_flag once;
    // Only the first dispatched command does this. Only the soft limit moves, up to the hard
    // limit. If getrlimit or setrlimit fails, the old limit stays and the command still runs.
    std::call_once(once, [] {
        rlimit lim;
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

// What a handler may use besides its arguments.
struct Context {
    std::string_view command;
    // Refers to the object owned by the shared_ptr the task captured, so it stays alive for the
    // whole handler.
    Host& host;
};

struct Nothing {};  // no arguments, or a null result

// Gives handlers that return Result<void> a value that run's writer can take; the error is moved
// across unchanged.
Result<Nothing> as_nothing(Result<void> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Nothing{};
}

// Argument readers.
Result<Nothing> no_args(std::string_view, const CallArgs&) { return Nothing{}; }
Result<std::string> path_arg(std::string_view command, const CallArgs& args) {
    return read_string_arg(command, "path", args);
}
Result<std::vector<std::string>> paths_arg(std::string_view command, const CallArgs& args) {
    return read_string_list_arg(command, "paths", args);
}
Result<AppConfig> config_arg(std::string_view command, const CallArgs& args) {
    return read_config_arg(command, "config", args);
}

// Handlers.
Result<AppConfig> handle_get_config(Context&, const Nothing&) { return get_config(); }
Result<Nothing> handle_save_config(Context&, const AppConfig& config) {
    return as_nothing(save_config(config));
}
Result<std::optional<std::string>> handle_pick_folder(Context& ctx, const Nothing&) { return pick_folder(ctx.host); }
Result<Nothing> handle_scan_directory(Context& ctx, const std::string& path) {
    return as_nothing(scan_directory(ctx.host, path));
}
Result<std::vector<std::string>> handle_delete_node_modules(Context& ctx, const std::vector<std::string>& paths) {
    // Each DeleteProgress is sent to the host as a "delete-progress" event while the deletion
    // runs.
    return delete_node_modules(paths, [&ctx](const DeleteProgress& d) { ctx.host.emit("delete-progress", to_json(d)); });
}
Result<Nothing> handle_cancel_scan(Context&, const Nothing&) {
    (void)cancel_running_scans(kCancelBound);
    return Nothing{};
}

// Result writers: compact JSON.
std::string write_null(const Nothing&) { return "null"; }
std::string write_config(const AppConfig& config) { return to_json(config); }
std::string write_folder(const std::optional<std::string>& folder) {
    // null when the chooser gave no folder.
    return folder ? json_string(*folder) : std::string("null");
}
std::string write_text_list(const std::vector<std::string>& items) {
    // Each item is quoted by append_json_string; an empty list gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, items[i]);
    }
    out.push_back(']');
    return out;
}

// The three steps are fixed at compile time, so every table entry is a plain function pointer of
// one signature; only the reader and the handler can fail.
template <auto read, auto handle, auto write>
Answer run(Context& ctx, const CallArgs& args) {
    auto in = read(ctx.command, args);
    if (!in) return Answer::failure(in.error().text());
    auto out = handle(ctx, *in);
    if (!out) return Answer::failure(out.error().text());
    return Answer::success(write(*out));
}

struct Command {
    std::string_view name;
    runtime::Lane lane;
    Answer (*run)(Context&, const CallArgs&);
};

using runtime::Lane;
// The lane decides how runtime::spawn runs the task; commands that wait on the user or the file
// system are on the blocking lane.
constexpr Command kCommands[] = {
    {"get_config", Lane::quick, run<no_args, handle_get_config, write_config>},
    {"save_config", Lane::quick, run<config_arg, handle_save_config, write_null>},
    {"pick_folder", Lane::blocking, run<no_args, handle_pick_folder, write_folder>},
    {"scan_directory", Lane::blocking, run<path_arg, handle_scan_directory, write_null>},
    {"delete_node_modules", Lane::blocking, run<paths_arg, handle_delete_node_modules, write_text_list>},
    {"cancel_scan", Lane::quick, run<no_args, handle_cancel_scan, write_null>},
};

// Built at compile time from the table, so command_names() stays in table order with no second
// list to keep in step.
constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kCommands)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kCommands[i].name;
    return names;
}();

const Command* find_command(std::string_view name) {
    // string_view equality compares every byte, so a name with an embedded NUL never matches.
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

bool dispatch(std::shared_ptr<Host> host, std::string_view name, CallArgs args, Reply reply) {
    const Command* command = find_command(name);
    if (!command) return false;
    raise_descriptor_limit();
    // The task owns host through the shared_ptr, which keeps it alive. reply is copied rather than
    // moved because it is still needed below if spawn fails.
    auto task = [command, host = std::move(host), args = std::move(args), reply]() mutable {
        Answer answer;
        // Any std::exception from a reader, handler or writer becomes an internal error, so the
        // reply is still sent.
        try {
            Context ctx{command->name, *host};
            answer = command->run(ctx, args);
        } catch (const std::exception& e) {
            answer = Answer::failure(CommandError::internal(e.what()).text());
        }
        reply(std::move(answer));
    };
    // If spawning fails, the task never runs and is answered here on the caller's thread; dispatch
    // still returns true because the name was found.
    if (auto started = runtime::spawn(command->lane, std::move(task)); !started)
        reply(Answer::failure(started.error().text()));
    return true;
}

std::string command_not_found(std::string_view name) { return CommandError::command_not_found(name).text(); }

std::span<const std::string_view> command_names() { return kNames; }

void wait_for_idle_tasks() { runtime::wait_idle(); }

void flush_settings_at_exit() { flush_all_stores(); }

}  // namespace sweepwell
