// sweepwell-invoke: the commands without a window, as JSON lines.
//
// Reads one request per line on standard input, {"id":1,"cmd":"scan_directory","args":{...}},
// and writes every event ({"event":...,"payload":...}) and every answer ({"id":1,"ok":...} or
// {"id":1,"error":"..."}) as one line on standard output, in the order they happen.
// Requests run concurrently, as they do in the program. At the end of input it waits for
// every answer, writes the settings once more, and exits: status 0 when every request was
// answered with a result, 1 when any was answered with an error, 2 when a line of input
// was not JSON (or an option was wrong).

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/records.hpp"

namespace {

constexpr const char* kVersion = "sweepwell-invoke 1.0.0\n";

constexpr const char* kUsage = R"(Usage: sweepwell-invoke [--pick PATH | --pick-cancel]

Runs Sweepwell's commands without a window. Each line of standard input is one request:
  {"id": 1, "cmd": "scan_directory", "args": {"path": "/home/me/code"}}
  {"id": 2, "cmd": "delete_node_modules", "args": {"paths": ["/home/me/code/a/node_modules"]}}
  {"id": 3, "cmd": "get_config"}
  {"id": 4, "cmd": "save_config", "args": {"config": {"lastScanPath": "/home/me/code"}}}
  {"id": 5, "cmd": "pick_folder"}
  {"id": 6, "cmd": "cancel_scan"}
Add "bytes": true to send the arguments as a binary body instead of JSON.

Each event and each answer is written as one line, in the order they happen:
  {"event": "project-found", "payload": {...}}
  {"id": 1, "ok": null}            {"id": 2, "error": "Path does not exist"}

Options:
  --pick PATH     the folder chooser answers PATH
  --pick-cancel   the folder chooser answers as if cancelled
                  (with neither, pick_folder fails: the chooser cannot be shown)
  -h, --help      this text
  --version       the version

Exit status: 0 when every request was answered with a result; 1 when any request was
answered with an error; 2 when a line of input was not JSON, or an option was wrong.

Settings live in $XDG_DATA_HOME/dev.sweepwell.app/config.json (~/.local/share by default).
)";

class Output {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mu_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mu_;
};

class HeadlessHost : public sweepwell::Host {
public:
    HeadlessHost(Output& out, std::optional<std::optional<std::string>> pick) : out_(out), pick_(std::move(pick)) {}

    void emit(std::string_view event, std::string payload_json) override {
        std::string line = "{\"event\":";
        sweepwell::append_json_string(line, event);
        line += ",\"payload\":";
        line += payload_json;
        line += "}";
        out_.line(line);
    }

    void choose_folder(sweepwell::FolderAnswer answer) override {
        if (!pick_) return;  // no chooser here: the answer is dropped unsent
        std::thread([answer = std::move(answer), value = *pick_]() mutable { answer.send(value); }).detach();
    }

private:
    Output& out_;
    std::optional<std::optional<std::string>> pick_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::optional<std::string>> pick;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs(kVersion, stdout);
            return 0;
        } else if (a == "--pick" && i + 1 < argc) {
            pick = std::optional<std::string>(argv[++i]);
        } else if (a == "--pick-cancel") {
            pick = std::optional<std::string>();
        } else {
            std::fprintf(stderr, "sweepwell-invoke: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }

    Output out;
    std::atomic<bool> answered_error{false};
    bool not_json = false;
    auto host = std::make_shared<HeadlessHost>(out, pick);
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        const auto request = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (request.is_discarded()) not_json = true;
        nlohmann::json id = nullptr;
        if (request.is_object() && request.contains("id")) id = request["id"];
        const std::string id_text = id.dump();
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answered_error = true;
            out.line("{\"id\":" + id_text + ",\"error\":" +
                     sweepwell::json_string("invalid request: expected {\"id\":..,\"cmd\":\"..\",\"args\":{..}}") + "}");
            continue;
        }
        const std::string cmd = request["cmd"].get<std::string>();
        sweepwell::CallArgs args;
        if (auto it = request.find("args"); it != request.end()) args.value = *it;
        if (auto it = request.find("bytes"); it != request.end() && it->is_boolean()) args.bytes = it->get<bool>();

        auto reply = [&out, &answered_error, id_text](sweepwell::Answer a) {
            if (!a.ok) answered_error = true;
            if (a.ok) out.line("{\"id\":" + id_text + ",\"ok\":" + a.text + "}");
            else out.line("{\"id\":" + id_text + ",\"error\":" + sweepwell::json_string(a.text) + "}");
        };
        if (!sweepwell::dispatch(host, cmd, std::move(args), reply))
            reply(sweepwell::Answer::failure(sweepwell::command_not_found(cmd)));
    }
    sweepwell::wait_for_idle_tasks();
    sweepwell::flush_settings_at_exit();
    if (not_json) return 2;
    return answered_error ? 1 : 0;
}
