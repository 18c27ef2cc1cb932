#include "settings_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "dir_reader.hpp"
#include "file_text.hpp"
#include "unique_fd.hpp"
#include "runtime.hpp"

namespace sweepwell {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
constexpr auto kDelay = std::chrono::milliseconds(100);
constexpr const char* kLastScanPath = "last_scan_path";

CommandError os_error(int err) { return CommandError::os(err); }

// mkdir -p with mode 0777 (less the umask).
bool make_dirs(const std::string& dir, int& err) {
    std::string partial;
    size_t i = 0;
    while (i <= dir.size()) {
        const size_t slash = dir.find('/', i);
        const size_t end = slash == std::string::npos ? dir.size() : slash;
        partial = dir.substr(0, end);
        i = end + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
        return false;
    }
    return true;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Where a save of `file` really writes: the file itself, or, when it is a symbolic link
// to a regular file, that file (so a link kept by a dotfile manager stays a link). A link
// to anything else (a device, a FIFO, nothing) is replaced, not followed.
std::string write_target(const std::string& file) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    char* resolved = ::realpath(file.c_str(), nullptr);
    if (!resolved) return file;
    std::string target(resolved);
    std::free(resolved);
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return file;
    return target;
}

// Removes the temporary files that an earlier write of `file` left behind when its
// process died before the rename: "<name>.<pid>.<n>.tmp" of a process that is gone.
void remove_stale_temporaries(const std::string& dir, std::string_view name) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    DirReader reader(fd.get());
    while (const struct dirent64* d = reader.next()) {
        std::string_view entry(d->d_name);
        if (!entry.starts_with(name) || !entry.ends_with(".tmp")) continue;
        entry.remove_prefix(name.size());
        entry.remove_suffix(4);
        // ".<pid>.<n>"
        if (entry.size() < 4 || entry[0] != '.') continue;
        const size_t dot = entry.find('.', 1);
        if (dot == std::string_view::npos) continue;
        const std::string_view pid_text = entry.substr(1, dot - 1), n_text = entry.substr(dot + 1);
        auto digits = [](std::string_view t) {
            return !t.empty() && t.size() < 12 && t.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (!digits(pid_text) || !digits(n_text)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_text)));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its writer may live
        ::unlinkat(fd.get(), d->d_name, 0);
    }
}

// Writes `text` to a fresh file beside the file that `file` names and renames it over
// that file, so a crash never leaves a truncated settings file behind. The file's
// permission bits are kept.
Result<void> replace_file(const std::string& file, const std::string& text) {
    const std::string target = write_target(file);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    int err = 0;
    if (!make_dirs(dir, err)) return std::unexpected(os_error(err));
    remove_stale_temporaries(dir, name);
    struct stat old;
    const bool had_file = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    static std::atomic<unsigned> counter{0};
    const std::string tmp = target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(os_error(errno));
    if ((had_file && ::fchmod(fd.get(), old.st_mode & 07777) != 0) || !write_all(fd.get(), text) ||
        ::fsync(fd.get()) != 0) {
        err = errno;
        fd.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(os_error(err));
    }
    if (::close(fd.release()) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error(err));
    }
    return {};
}

json load_map(const std::string& file) {
    const auto text = read_whole_file(file);
    // Too deep counts as damaged: writing it back would recurse as deep.
    if (!text || json_nests_deeper_than(*text)) return json::object();
    json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return json::object();
    return value;
}

}  // namespace

namespace {
struct SerializeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

std::string store_text(const json& map) {
    if (map.empty()) return "{}";
    try {
        return map.dump(2);
    } catch (const json::exception& e) {
        throw SerializeError(e.what());
    }
}

struct Store::Impl {
    mutable std::mutex mu;
    json map = json::object();
    // Delayed write state, guarded by `mu`.
    std::condition_variable cv;
    bool pending = false;
    bool timer_running = false;
    Clock::time_point deadline;

    Result<void> write_locked(const std::string& file) {
        pending = false;
        cv.notify_all();
        std::string text;
        try {
            text = store_text(map);
        } catch (const SerializeError& e) {
            return std::unexpected(CommandError::serialize_store(e.what()));
        }
        return replace_file(file, text);
    }
};

Store::Store(std::string file) : file_(std::move(file)), impl_(std::make_unique<Impl>()) {
    impl_->map = load_map(file_);
}

Store::~Store() {
    // Let a waiting delayed write go before the state it uses disappears.
    std::unique_lock lock(impl_->mu);
    impl_->pending = false;
    impl_->cv.notify_all();
    impl_->cv.wait(lock, [&] { return !impl_->timer_running; });
}

std::optional<json> Store::get(const std::string& key) const {
    std::lock_guard lock(impl_->mu);
    const auto it = impl_->map.find(key);
    if (it == impl_->map.end()) return std::nullopt;
    return *it;
}

namespace {
// Restarts the 100 ms delay; one timer task serves a whole burst of changes.
void schedule_write(Store& store, auto& impl) {
    impl.pending = true;
    impl.deadline = Clock::now() + kDelay;
    impl.cv.notify_all();
    if (impl.timer_running) return;
    impl.timer_running = true;
    auto started = runtime::spawn(runtime::Lane::quick, [&store, &impl] {
        std::unique_lock lock(impl.mu);
        while (impl.pending) {
            if (impl.cv.wait_until(lock, impl.deadline) == std::cv_status::timeout && impl.pending &&
                Clock::now() >= impl.deadline)
                (void)impl.write_locked(store.file());  // a failed delayed write is ignored
        }
        impl.timer_running = false;
        impl.cv.notify_all();
    });
    // Without a timer the change is written by the next save() or at exit.
    if (!started) impl.timer_running = false;
}
}  // namespace

void Store::set(const std::string& key, json value) {
    std::lock_guard lock(impl_->mu);
    impl_->map[key] = std::move(value);
    schedule_write(*this, *impl_);
}

bool Store::remove(const std::string& key) {
    std::lock_guard lock(impl_->mu);
    const bool removed = impl_->map.erase(key) > 0;
    if (removed) schedule_write(*this, *impl_);
    return removed;
}

Result<void> Store::save() {
    std::lock_guard lock(impl_->mu);
    return impl_->write_locked(file_);
}

namespace {
struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Store>> stores;
};
Registry& registry() {
    static Registry* r = new Registry;  // stores live until the process ends
    return *r;
}
}  // namespace

Result<std::string> app_data_dir() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && home[0] ? home : "";
        if (h.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
        }
        if (h.empty()) return std::unexpected(CommandError::unknown_data_folder());
        base = h + "/.local/share";
    }
    if (base.back() != '/') base.push_back('/');
    return base + std::string(kAppIdentifier);
}

Result<std::shared_ptr<Store>> open_store(std::string_view name) {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    const std::string file = *dir + "/" + std::string(name);
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto& slot = r.stores[file];
    if (!slot) slot = std::make_shared<Store>(file);
    return slot;
}

Result<AppConfig> get_config() {
    auto store = open_store("config.json");
    if (!store) return std::unexpected(store.error());
    AppConfig config;
    if (auto v = (*store)->get(kLastScanPath); v && v->is_string()) config.lastScanPath = v->get<std::string>();
    return config;
}

Result<void> save_config(const AppConfig& config) {
    auto store = open_store("config.json");
    if (!store) return std::unexpected(store.error());
    if (config.lastScanPath) (*store)->set(kLastScanPath, *config.lastScanPath);
    else (*store)->remove(kLastScanPath);
    return (*store)->save();
}

void flush_all_stores() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& [file, store] : r.stores) (void)store->save();
}

}  // namespace sweepwell
