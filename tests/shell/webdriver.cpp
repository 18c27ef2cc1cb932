/*
 * Implements the WebDriver client over plain sockets: http_request sends one HTTP/1.1 request on
 * loopback and reads until the connection closes or the Content-Length body is complete. Driver
 * forks WebKitWebDriver on a port from free_port and polls /status until it answers 200. Session
 * posts /session to start the program, keeps the session id, and sends every later command to
 * /session/{id}. wait_until polls a predicate, and wait_for_page uses it with execute. A Session
 * holds a reference to its Driver, so it must be destroyed before that Driver.
 */
#include "webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sweepwell::test {

namespace {

int connect_loopback(int port, std::chrono::seconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    // The receive and send time-outs make a stuck recv or send return an error instead of
    // blocking, which the read loop below turns into a "no answer in time" exception.
    timeval tv{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(fd);
        throw std::runtime_error("connect: " + std::string(std::strerror(error)));
    }
    return fd;
}

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname then reads
// back.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

HttpResponse http_request(int port, const std::string& method, const std::string& path, const std::string& body,
                          std::chrono::seconds timeout) {
    const int fd = connect_loopback(port, timeout);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        // send may write only part of the request, so the loop resumes at the offset reached;
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("send failed for " + method + " " + path);
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            // An interrupted recv is retried; any other error, including the SO_RCVTIMEO time-out,
            // ends the request.
            if (errno == EINTR) continue;
            ::close(fd);
            throw std::runtime_error("no answer in time for " + method + " " + path);
        }
        raw.append(buffer, static_cast<std::size_t>(n));
        // Stop at the end of a Content-Length body; WebKitWebDriver may keep the line open.
        auto header_end = raw.find("\r\n\r\n");
        if (header_end != std::string::npos) {
            auto lower = raw.substr(0, header_end);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto at = lower.find("content-length:");
            // Header names are compared in lower case, and "content-length:" is 15 characters;
            // stoul skips the space and stops at the CR. With header_end at 40 and a length of 12,
            // reading stops once raw holds 56 bytes.
            if (at != std::string::npos &&
                raw.size() - header_end - 4 >= std::stoul(lower.substr(at + 15))) {
                break;
            }
        }
    }
    ::close(fd);
    HttpResponse response;
    auto header_end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || header_end == std::string::npos) {
        throw std::runtime_error("malformed answer to " + method + " " + path + ": " + raw.substr(0, 200));
    }
    // The status is the three characters after the first space, so "HTTP/1.1 200 OK" gives 200.
    response.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
    response.body = raw.substr(header_end + 4);
    return response;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool wait_for_page(Session& session, std::chrono::milliseconds limit) {
    return wait_until(
        [&session] {
            const nlohmann::json state = session.execute("return [location.href, document.readyState];");
            return state[0].get<std::string>().starts_with("sweepwell://localhost/") && state[1] == "complete";
        },
        limit);
}

Driver::Driver(const std::string& driver_binary, const std::map<std::string, std::string>& environment) {
    port_ = free_port();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child the environment is set before exec so WebKitWebDriver starts with it;
    // _exit(127) ends a child whose exec failed without running the parent's exit handlers.
    if (pid_ == 0) {
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        const std::string port_option = "--port=" + std::to_string(port_);
        ::execl(driver_binary.c_str(), driver_binary.c_str(), port_option.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const bool ready = wait_until(
        [this] {
            try {
                // Each attempt has 2 seconds; a refused connection while the driver is not yet
                // listening counts as not ready instead of failing the start.
                return http_request(port_, "GET", "/status", "", std::chrono::seconds(2)).status == 200;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::seconds(20));
    if (!ready) throw std::runtime_error("WebKitWebDriver did not start");
}

Driver::~Driver() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // SIGTERM first, with up to 5 seconds of non-blocking waitpid; only then SIGKILL and a
        // blocking wait, so the child is always reaped.
        bool gone = wait_until([this, &status] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                               std::chrono::seconds(5));
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
}

Session::Session(const Driver& driver, const std::string& browser_name, const std::string& binary,
                 const std::vector<std::string>& arguments)
    : driver_(driver) {
    nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", browser_name},
            {"webkitgtk:browserOptions", {{"binary", binary}, {"args", arguments}}}}}}}};
    // A program that does not allow automation leaves this request hanging: hence the limit.
    HttpResponse response =
        http_request(driver_.port(), "POST", "/session", capabilities.dump(), std::chrono::seconds(60));
    nlohmann::json answer = nlohmann::json::parse(response.body);
    if (response.status != 200) throw std::runtime_error("no session: " + response.body);
    id_ = answer["value"]["sessionId"].get<std::string>();
    // The 30-second script limit bounds how long execute_async waits for done; an implicit wait of
    // 0 makes element lookups fail at once.
    command("POST", "/timeouts", {{"script", 30000}, {"pageLoad", 30000}, {"implicit", 0}});
}

Session::~Session() {
    try {
        // Errors are swallowed because an exception leaving a destructor would terminate the
        // program.
        close();
    } catch (const std::exception&) {
    }
}

void Session::close() {
    if (id_.empty()) return;
    // The id is cleared before the request, so even when the DELETE throws, later close() calls
    // return at once and command() reports a closed session.
    std::string id = std::exchange(id_, "");
    http_request(driver_.port(), "DELETE", "/session/" + id, "", std::chrono::seconds(30));
}

nlohmann::json Session::command(const std::string& method, const std::string& path, const nlohmann::json& body) {
    if (id_.empty()) throw std::runtime_error("the session is closed");
    HttpResponse response = http_request(driver_.port(), method, "/session/" + id_ + path,
                                         method == "GET" ? "" : body.dump(), std::chrono::seconds(45));
    // Parsing without exceptions lets a non-JSON body be reported with its text; a JSON error body
    // is reported with method and path.
    nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) throw std::runtime_error("not JSON: " + response.body);
    if (response.status != 200) throw std::runtime_error(method + " " + path + " failed: " + response.body);
    return answer["value"];
}

nlohmann::json Session::execute(const std::string& body, const nlohmann::json& arguments) {
    return command("POST", "/execute/sync", {{"script", body}, {"args", arguments}});
}

nlohmann::json Session::execute_async(const std::string& body, const nlohmann::json& arguments) {
    // WebDriver passes the completion callback as the last argument; binding it to done lets the
    // body call done(result).
    return command("POST", "/execute/async",
                   {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", arguments}});
}

}  // namespace sweepwell::test
