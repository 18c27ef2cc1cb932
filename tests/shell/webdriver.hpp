#pragma once
// A small W3C WebDriver client for driving the real program through WebKitWebDriver.
// Every request and every wait has a time limit, so a stuck program fails a test instead
// of hanging it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sweepwell::test {

struct HttpResponse {
    int status = 0;
    std::string body;
};

// One request over loopback; throws std::runtime_error on a connection failure or time-out.
HttpResponse http_request(int port, const std::string& method, const std::string& path, const std::string& body,
                          std::chrono::seconds timeout);

// WebKitWebDriver running as a child process, on a free loopback port.
class Driver {
public:
    Driver(const std::string& driver_binary, const std::map<std::string, std::string>& environment);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// One session: one running copy of the program.
class Session {
public:
    // Starts `binary` with `arguments` (WebKitWebDriver passes exactly these).
    Session(const Driver& driver, const std::string& browser_name, const std::string& binary,
            const std::vector<std::string>& arguments = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs `body` as a function body with `arguments`; returns its result.
    nlohmann::json execute(const std::string& body, const nlohmann::json& arguments = nlohmann::json::array());
    // Runs `body` with `done` as the callback of its result.
    nlohmann::json execute_async(const std::string& body, const nlohmann::json& arguments = nlohmann::json::array());
    // Any other command, relative to /session/{id}; returns "value" or throws on an error.
    nlohmann::json command(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object());
    // Deletes the session (closing the program); later calls of close() do nothing.
    void close();

private:
    const Driver& driver_;
    std::string id_;
};

// Polls `done` every 50 ms until it holds or `limit` passes; returns its last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Waits until the program's own page (it loads it by itself) is the complete document.
bool wait_for_page(Session& session, std::chrono::milliseconds limit);

}  // namespace sweepwell::test
