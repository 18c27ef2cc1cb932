/*
 * Builds a table of folders where installed programs keep node_modules folders, each stored as
 * lexically normalised path components with a reason text, and answers whether a given path falls
 * inside one. from_system gathers the home folder (and its link-resolved form), the working
 * folder, the XDG variables and ~/.npmrc, then hands them to the constructor, which fills the
 * table. The add helpers depend on home_ already holding the right home, so the constructor sets
 * it before each group of additions. reason_for picks the longest matching place and, failing
 * that, looks for telltale component names anywhere in the path.
 */
#include "in_use.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace sweepwell {
namespace {

// reason_for returns views of these constants, and they have static storage, so the views it hands
// out stay valid for the whole program.
constexpr std::string_view kEditor = "an editor extension";
constexpr std::string_view kGlobal = "a global package folder";
constexpr std::string_view kVersionManager = "a Node version manager";
constexpr std::string_view kCache = "a package cache";
constexpr std::string_view kApplication = "an installed application";
constexpr std::string_view kData = "application data";

// An .npmrc is a few lines; anything larger is not one worth trusting.
constexpr size_t kNpmrcCap = 1 << 20;

// Splits into components, dropping empty and "." ones and taking ".." back lexically.
std::vector<std::string> components(std::string_view path) {
    // A leading slash is dropped, so "/a/./b/../c" gives {"a","c"}. A ".." at the top is
    // discarded, so "/../x" gives {"x"}. The loop runs to i == size so that a last component with
    // no trailing slash is still taken.
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view c = path.substr(i, end - i);
        i = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.emplace_back(c);
    }
    return out;
}

// An empty `folder` matches every path, which is why the constructor and add_dedicated refuse an
// empty home.
bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& folder) {
    if (folder.size() > path.size()) return false;
    for (size_t i = 0; i < folder.size(); ++i)
        if (path[i] != folder[i]) return false;
    return true;
}

// An unset variable and one set to "" both come back as "", and callers treat both as absent.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The content of a small regular file; empty when it is anything else. Opened without
// blocking, so a FIFO or a device in its place cannot hold the scan.
std::string read_small_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    struct stat st;
    // st_size is checked before reading, so a large file is never read at all.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kNpmrcCap) {
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            if (out.size() > kNpmrcCap) {  // grew while being read
                out.clear();
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

// Stripping '\r' lets lines of a file with CRLF endings compare equal to "prefix".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Reads the text line by line. Once any [section] header appears, every later line is ignored,
// because in_section is never reset. Example: "prefix = '~/.npm-global'" unquotes to ~/.npm-global
// and then expands to home + "/.npm-global".
std::string npmrc_prefix(std::string_view text, std::string_view home) {
    std::string value;
    bool in_section = false;  // settings under a [section] are not the global prefix
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find('\n', i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(i, end - i));
        i = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            in_section = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (in_section || eq == std::string_view::npos || trim(line.substr(0, eq)) != "prefix") continue;
        std::string_view v = trim(line.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        value.assign(v);  // the last setting wins
    }
    // Only "~" and "~/…" are expanded; "~other" is kept as written.
    if (value.starts_with("~/") || value == "~") value.replace(0, 1, home);
    // "${HOME}" is replaced before "$HOME" so that no braces are left around an expansion.
    for (const std::string_view var : {"${HOME}", "$HOME"}) {
        size_t at;
        while ((at = value.find(var)) != std::string::npos) value.replace(at, var.size(), home);
    }
    return value;
}

InUsePlaces InUsePlaces::from_system() {
    Environment e;
    e.home = env("HOME");
    if (!e.home.empty()) {
        // home_real is kept only when it differs from $HOME, so the constructor never adds the
        // same home places twice.
        if (char* real = ::realpath(e.home.c_str(), nullptr)) {
            if (e.home != real) e.home_real = real;
            std::free(real);
        }
        e.npmrc = read_small_regular_file(e.home + "/.npmrc");
    }
    char buf[PATH_MAX];
    // When getcwd fails, cwd stays empty and reason_for then reads a relative path as if it were
    // rooted at "/".
    if (::getcwd(buf, sizeof buf)) e.cwd = buf;
    e.xdg_data_home = env("XDG_DATA_HOME");
    e.xdg_config_home = env("XDG_CONFIG_HOME");
    e.xdg_cache_home = env("XDG_CACHE_HOME");
    return InUsePlaces(e);
}

// The reason is stored as a view, so it must be one of the static constants above.
void InUsePlaces::add(std::string_view absolute_folder, std::string_view reason) {
    places_.push_back(Place{components(absolute_folder), reason});
}

// Appends the relative components to whichever home the constructor last put in home_; with no
// home, nothing is added.
void InUsePlaces::add_home(std::string_view relative, std::string_view reason) {
    if (home_.empty()) return;
    std::vector<std::string> c = home_;
    for (auto& part : components(relative)) c.push_back(std::move(part));
    places_.push_back(Place{std::move(c), reason});
}

void InUsePlaces::add_dedicated(std::string_view folder, std::string_view reason) {
    if (!folder.starts_with('/')) return;  // relative values are invalid for these settings
    std::vector<std::string> c = components(folder);
    // Catches "/" (empty components) and any ancestor of home, e.g. "/home" when home is /home/u.
    if (starts_with(home_, c)) return;
    places_.push_back(Place{std::move(c), reason});
}

// Each pass of the loop lists the same home-relative places once for $HOME and once for its
// resolved form.
InUsePlaces::InUsePlaces(const Environment& env) : cwd_(env.cwd) {
    // Longest match wins, so a specific place inside a general one (~/.local/share/pnpm
    // inside ~/.local/share) gives the specific reason.
    for (const std::string* home : {&env.home, &env.home_real}) {
        if (home->empty() || !home->starts_with('/')) continue;
        home_ = components(*home);
        if (home_.empty()) continue;  // a home of "/" would cover everything
        for (const char* p : {".vscode", ".vscode-insiders", ".vscode-oss", ".vscode-server", ".vscode-server-insiders",
                              ".vscodium-server", ".cursor", ".cursor-server", ".windsurf", ".windsurf-server", ".atom",
                              ".config/Code", ".config/Code - Insiders", ".config/Code - OSS", ".config/VSCodium",
                              ".config/Cursor", ".config/Windsurf", ".local/share/code-server"})
            add_home(p, kEditor);
        for (const char* p : {".npm-global", ".npm-packages", ".bun", ".config/yarn/global"}) add_home(p, kGlobal);
        for (const char* p : {".nvm", ".volta", ".fnm", ".local/share/fnm", ".local/state/fnm_multishells", ".asdf",
                              ".nodenv", ".nodebrew", ".n", ".local/share/mise"})
            add_home(p, kVersionManager);
        for (const char* p : {".npm", ".cache", ".pnpm-store", ".local/share/pnpm", ".yarn"}) add_home(p, kCache);
        for (const char* p : {"snap", ".local/share/flatpak"}) add_home(p, kApplication);
        for (const char* p : {".local/share", ".config", ".var/app"}) add_home(p, kData);
    }
    // home_ is reset to $HOME's components because add_dedicated compares against it.
    home_ = components(env.home);
    if (!env.home.starts_with('/')) home_.clear();

    const std::string prefix = npmrc_prefix(env.npmrc, env.home);
    if (!prefix.empty()) {
        add_dedicated(prefix, kGlobal);
        // This entry is added even when add_dedicated refused the prefix itself: with prefix "~",
        // home is skipped but ~/lib/node_modules is still marked.
        if (prefix.starts_with('/')) add(prefix + "/lib/node_modules", kGlobal);
    }
    add_dedicated(env.xdg_cache_home, kCache);
    add_dedicated(env.xdg_data_home, kData);
    add_dedicated(env.xdg_config_home, kData);

    add("/usr/lib/node_modules", kGlobal);
    add("/usr/local/lib/node_modules", kGlobal);
    for (const char* p : {"/opt", "/usr/lib", "/usr/lib64", "/usr/share", "/snap", "/var/lib/snapd", "/var/lib/flatpak"})
        add(p, kApplication);
}

// A relative path is resolved against the working folder captured when the table was built.
std::optional<std::string_view> InUsePlaces::reason_for(std::string_view node_modules_path) const {
    const std::vector<std::string> path = node_modules_path.starts_with('/')
        ? components(node_modules_path)
        : components(cwd_ + "/" + std::string(node_modules_path));

    const Place* best = nullptr;
    for (const Place& p : places_)
        if ((!best || p.components.size() > best->components.size()) && starts_with(path, p.components)) best = &p;
    if (best) return best->reason;

    // Electron applications unpacked anywhere, and pnpm stores kept beside other volumes.
    for (size_t i = 0; i < path.size(); ++i) {
        // This matches at any depth, so /mnt/disk/.pnpm-store/v3/node_modules counts as a cache.
        if (path[i] == ".pnpm-store") return kCache;
        if (path[i] == "resources" && i + 1 < path.size() &&
            (path[i + 1] == "app" || path[i + 1] == "app.asar.unpacked"))
            return kApplication;
    }
    return std::nullopt;
}

}  // namespace sweepwell
