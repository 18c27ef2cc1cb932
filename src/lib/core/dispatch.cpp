#include "dispatch.hpp"

#include <sys/resource.h>

#include <mutex>

#include "args.hpp"
#include "folder_pick.hpp"
#include "remove.hpp"
#include "runtime.hpp"
#include "scan.hpp"
#include "settings_store.hpp"

namespace sweepwell {
namespace {

// Removing a very deep tree holds one descriptor per level; allow as many as the system does.
void raise_descriptor_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim;
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

std::string list_json(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, items[i]);
    }
    out.push_back(']');
    return out;
}

Answer run_command(Host& host, const std::string& name, const CallArgs& args) {
    if (name == "scan_directory") {
        auto path = read_string_arg(name, "path", args);
        if (!path) return Answer::failure(path.error());
        return scan_directory(host, *path);
    }
    if (name == "delete_node_modules") {
        auto paths = read_string_list_arg(name, "paths", args);
        if (!paths) return Answer::failure(paths.error());
        return Answer::success(list_json(delete_node_modules(*paths)));
    }
    if (name == "get_config") return get_config();
    if (name == "save_config") {
        auto config = read_config_arg(name, "config", args);
        if (!config) return Answer::failure(config.error());
        return save_config(*config);
    }
    return pick_folder(host);
}

}  // namespace

bool dispatch(std::shared_ptr<Host> host, std::string_view name, CallArgs args, Reply reply) {
    static constexpr std::string_view kCommands[] = {"get_config", "save_config", "pick_folder", "scan_directory",
                                                     "delete_node_modules"};
    bool known = false;
    for (auto c : kCommands) known = known || c == name;
    if (!known) return false;
    raise_descriptor_limit();
    runtime::spawn([host = std::move(host), name = std::string(name), args = std::move(args),
                    reply = std::move(reply)]() mutable {
        Answer answer;
        try {
            answer = run_command(*host, name, args);
        } catch (const std::exception& e) {
            answer = Answer::failure(e.what());
        }
        reply(std::move(answer));
    });
    return true;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void wait_for_idle_tasks() { runtime::wait_idle(); }

void flush_settings_at_exit() { flush_all_stores(); }

}  // namespace sweepwell
