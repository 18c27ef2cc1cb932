#include "remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "path_text.hpp"
#include "walk.hpp"

namespace sweepwell {
namespace {

// Empties the open directory `fd`. Descends through subdirectories opened with O_NOFOLLOW
// relative to their parent, so a link is only ever unlinked. Stops at the first error.
bool empty_directory(int fd) {
    struct Frame {
        int fd;
        detail::DirBuffer buf;
        size_t pos = 0;
        std::string name_in_parent;  // to rmdir once emptied
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{fd, {}, 0, {}});
    detail::read_dir(fd, stack.back().buf);

    bool ok = true;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (!ok || top.pos >= top.buf.size()) {
            Frame done = std::move(top);
            stack.pop_back();
            if (stack.empty()) break;  // the caller owns the first descriptor
            ::close(done.fd);
            if (ok && ::unlinkat(stack.back().fd, done.name_in_parent.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                ok = false;
            continue;
        }
        auto* d = reinterpret_cast<detail::LinuxDirent64*>(top.buf.data() + top.pos);
        top.pos += d->d_reclen;
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;

        bool is_dir = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(top.fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                ok = false;
                continue;
            }
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir) {
            if (::unlinkat(top.fd, d->d_name, 0) != 0) {
                if (errno == ENOENT) continue;
                if (errno != EISDIR && errno != EPERM) {
                    ok = false;
                    continue;
                }
                is_dir = true;  // replaced by a directory meanwhile (EISDIR / EPERM from unlink)
                struct stat st;
                if (::fstatat(top.fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
                    ok = false;
                    continue;
                }
            } else {
                continue;
            }
        }
        const int child = ::openat(top.fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno == ENOENT) continue;
            if (errno == ELOOP || errno == ENOTDIR) {
                // Became a link or a file since it was listed: remove the entry itself.
                if (::unlinkat(top.fd, d->d_name, 0) != 0 && errno != ENOENT) ok = false;
                continue;
            }
            ok = false;
            continue;
        }
        Frame f{child, {}, 0, std::string(name)};
        detail::read_dir(child, f.buf);
        stack.push_back(std::move(f));
    }
    // Close anything left open after an error.
    for (size_t i = 1; i < stack.size(); ++i) ::close(stack[i].fd);
    return ok;
}

}  // namespace

bool remove_tree(const std::string& path) {
    std::string name;
    const int parent = open_parent(path, name);
    if (parent < 0) return errno == ENOENT;
    bool ok = false;
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = errno == ENOENT;
    } else if (S_ISLNK(st.st_mode)) {
        ok = ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    } else if (const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        ok = empty_directory(fd);
        ::close(fd);
        if (ok) ok = ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    } else {
        ok = errno == ENOENT;  // not a folder (a regular file stays) unless it vanished
    }
    ::close(parent);
    return ok;
}

// The path's status, following links, also for paths longer than PATH_MAX.
static bool exists_following_links(const std::string& path) {
    std::string name;
    const int parent = open_parent(path, name);
    if (parent < 0) return false;
    struct stat st;
    const bool ok = ::fstatat(parent, name.c_str(), &st, 0) == 0;
    ::close(parent);
    return ok;
}

// The page receives paths with U+FFFD in place of bytes that are not UTF-8 and sends those
// texts back. Finds the one native path whose text that is: "" when there is none (it is
// gone), nullopt when several folders share the text.
static std::optional<std::string> resolve_replaced(const std::string& text) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string native = text.starts_with('/') ? "/" : "";
    size_t i = text.starts_with('/') ? 1 : 0;
    while (i <= text.size()) {
        const size_t slash = text.find('/', i);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        const std::string comp = text.substr(i, end - i);
        i = end + 1;
        if (comp.empty()) continue;
        std::string match = comp;
        if (comp.find(kReplacement) != std::string::npos) {
            const int fd = open_dir_path(native.empty() ? "." : native);
            if (fd < 0) return std::string();
            detail::DirBuffer buf;
            detail::read_dir(fd, buf);
            ::close(fd);
            int hits = 0;
            for (size_t p = 0; p < buf.size();) {
                auto* d = reinterpret_cast<detail::LinuxDirent64*>(buf.data() + p);
                p += d->d_reclen;
                if (lossy_utf8(d->d_name) == comp) {
                    match = d->d_name;
                    ++hits;
                }
            }
            if (hits == 0) return std::string();
            if (hits > 1) return std::nullopt;
        }
        if (!native.empty() && native.back() != '/') native.push_back('/');
        native += match;
    }
    return native;
}

std::vector<std::string> delete_node_modules(const std::vector<std::string>& paths) {
    std::vector<std::string> failed;
    for (const std::string& text : paths) {
        if (last_component(text) != "node_modules" || text.back() == '/') {
            failed.push_back(text);
            continue;
        }
        if (text.find('\0') != std::string::npos) continue;
        std::string native = text;
        if (!exists_following_links(native)) {
            if (text.find("\xEF\xBF\xBD") == std::string::npos) continue;  // already gone
            auto resolved = resolve_replaced(text);
            if (!resolved) {
                failed.push_back(text);  // cannot tell which folder is meant: never guess
                continue;
            }
            native = *resolved;
            if (native.empty() || !exists_following_links(native)) continue;
        }
        if (!remove_tree(native)) failed.push_back(text);
    }
    return failed;
}

}  // namespace sweepwell
