#pragma once
// The command boundary: named commands with JSON arguments, answered exactly once.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.hpp"

namespace sweepwell {

// The arguments of one call: a JSON value, or raw bytes when the caller sent a binary body.
struct CallArgs {
    nlohmann::json value = nlohmann::json::object();
    bool bytes = false;
};

// One answer. On success `text` is the result as compact JSON ("null" when none);
// on failure `text` is the plain error text (not JSON-quoted).
struct Answer {
    bool ok = true;
    std::string text;

    static Answer success(std::string json) { return {true, std::move(json)}; }
    static Answer failure(std::string message) { return {false, std::move(message)}; }
};

using Reply = std::function<void(Answer)>;

// Routes one call. When `name` is exactly (every byte, NUL included) the name of a command,
// starts it as a task of its own on the task runtime and returns true at once; `reply` is
// then called exactly once, from a worker thread (or, when no thread can be started, on
// the caller's, with an error). Otherwise returns false and never calls `reply`: the
// carrier answers with command_not_found(name).
//
// `host` must outlive every task it started (see wait_for_idle_tasks).
bool dispatch(std::shared_ptr<Host> host, std::string_view name, CallArgs args, Reply reply);

std::string command_not_found(std::string_view name);

// The names dispatch() knows, in the order of its table.
std::span<const std::string_view> command_names();

// Blocks until no started task is still running. For orderly exit of drivers and tests.
void wait_for_idle_tasks();

// Writes every open settings store once more; the carrier calls it once at normal exit.
void flush_settings_at_exit();

}  // namespace sweepwell
