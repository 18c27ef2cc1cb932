#include "remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        std::vector<char> buf;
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

std::vector<std::string> delete_node_modules(const std::vector<std::string>& paths) {
    std::vector<std::string> failed;
    for (const std::string& text : paths) {
        if (last_component(text) != "node_modules" || text.back() == '/') {
            failed.push_back(text);
            continue;
        }
        if (text.find('\0') != std::string::npos || !exists_following_links(text)) continue;
        if (!remove_tree(text)) failed.push_back(text);
    }
    return failed;
}

}  // namespace sweepwell
