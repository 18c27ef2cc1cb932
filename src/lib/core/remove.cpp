#include "remove.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "dir_reader.hpp"
#include "path_text.hpp"
#include "scan_registry.hpp"
#include "unique_fd.hpp"
#include "walk.hpp"

namespace sweepwell {
namespace {

constexpr std::string_view kMountedInside = "something is mounted in it";
constexpr std::string_view kMountPoint = "a file system is mounted on it";
constexpr std::string_view kChanged = "it is no longer the folder the scan found";
constexpr std::string_view kNotAFolder = "it is not a folder";
constexpr std::string_view kNotNodeModules = "it is not a node_modules folder";
constexpr std::string_view kAmbiguous = "several folders have this name";
constexpr std::string_view kMovedAway = "a folder inside it was moved away during the removal";

// Descriptors one removal task holds at most; deeper ancestors are closed and found again
// through "..", so any depth is removed.
constexpr std::size_t kMaxOpen = 16;
// Folders down to this depth below the removed folder (its packages and scoped packages)
// are emptied by tasks of their own, so one huge folder keeps every core busy.
constexpr unsigned kParallelDepth = 2;
// Passes over a folder that still holds entries after it was emptied (entries added
// meanwhile, or a listing that lost its place).
constexpr unsigned kMaxPasses = 3;

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t mount_id = 0;
    bool has_mount_id = false;
    bool mount_root = false;
    mode_t mode = 0;
    std::uint64_t nlink = 0;
    std::uint64_t blocks = 0;
};

constexpr unsigned kStatxMask = STATX_TYPE | STATX_INO | STATX_NLINK | STATX_BLOCKS | STATX_MNT_ID;

Identity identity_of(const struct statx& sx) {
    Identity id;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.ino = sx.stx_ino;
    id.has_mount_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    id.mount_id = sx.stx_mnt_id;
    id.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    id.mode = sx.stx_mode;
    id.nlink = sx.stx_nlink;
    id.blocks = sx.stx_blocks;
    return id;
}

// Never triggers an automount and takes cached attributes where the file system has them,
// so looking at a mount point does not wait on the file system mounted there.
bool identity_at(int dir_fd, const char* name, Identity& id) {
    struct statx sx;
    if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, kStatxMask, &sx) != 0)
        return false;
    id = identity_of(sx);
    return true;
}

bool identity_fd(int fd, Identity& id) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kStatxMask, &sx) != 0) return false;
    id = identity_of(sx);
    return true;
}

// The removal of one input folder, shared by the tasks that work in it.
class Job {
public:
    explicit Job(const Identity& top) : top_(top) {}

    // An entry that is not part of the folder's own file system: never entered or removed.
    bool foreign(const Identity& id) const {
        return id.mount_root || id.dev != top_.dev || (id.has_mount_id && top_.has_mount_id && id.mount_id != top_.mount_id);
    }

    void keep_mounted() { mounted_.store(true, std::memory_order_relaxed); }
    bool kept_mounted() const { return mounted_.load(std::memory_order_relaxed); }
    void add_freed(std::uint64_t blocks) { freed_.fetch_add(blocks * 512, std::memory_order_relaxed); }
    std::uint64_t freed() const { return freed_.load(std::memory_order_relaxed); }

    // The first hard error ends the removal of this folder everywhere.
    void fail(std::string reason) {
        std::lock_guard lock(mu_);
        if (!failed_.load(std::memory_order_relaxed)) reason_ = std::move(reason);
        failed_.store(true, std::memory_order_release);
    }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    std::string reason() const {
        std::lock_guard lock(mu_);
        return reason_;
    }

private:
    Identity top_;
    std::atomic<bool> mounted_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> freed_{0};
    mutable std::mutex mu_;
    std::string reason_;
};

enum class Entry { done, directory, kept, failed };

// Two links of one file removed by two threads at once would each see the other link and
// neither count the file's blocks. Unlinking a file that has several links is therefore done
// one at a time per file (a lock chosen by its inode), with the link count read again under
// the lock, so the one that removes the last link knows it.
std::array<std::mutex, 64> g_link_locks;

// Unlinks `name` (a non-folder with identity `id`) and counts its blocks when that removed
// its last link. False with errno set when the unlink failed.
bool unlink_counting(Job& job, int dir_fd, const char* name, const Identity& id) {
    if (id.nlink <= 1) {
        if (::unlinkat(dir_fd, name, 0) != 0) return false;
        job.add_freed(id.blocks);
        return true;
    }
    std::lock_guard lock(g_link_locks[id.ino % g_link_locks.size()]);
    Identity now;
    const bool same = identity_at(dir_fd, name, now) && now.dev == id.dev && now.ino == id.ino;
    if (::unlinkat(dir_fd, name, 0) != 0) return false;
    if (same && now.nlink <= 1) job.add_freed(now.blocks);
    return true;
}

// Removes a non-folder entry of `dir_fd`, or tells that it is a folder (then `id` holds
// its identity as seen by name). Entries on another mount are kept.
Entry remove_entry(Job& job, int dir_fd, const char* name, Identity& id) {
    if (!identity_at(dir_fd, name, id)) {
        if (errno == ENOENT) return Entry::done;
        job.fail(os_error(errno));
        return Entry::failed;
    }
    if (job.foreign(id)) {
        job.keep_mounted();
        return Entry::kept;
    }
    if (S_ISDIR(id.mode)) return Entry::directory;
    // The last link: its blocks leave the disk. A file whose other links lie inside the
    // folder is counted when its last link goes.
    if (unlink_counting(job, dir_fd, name, id)) return Entry::done;
    if (errno == ENOENT) return Entry::done;
    if (errno == EBUSY) {  // a file mounted over
        job.keep_mounted();
        return Entry::kept;
    }
    if (errno == EISDIR && identity_at(dir_fd, name, id) && S_ISDIR(id.mode)) return Entry::directory;
    job.fail(os_error(errno));
    return Entry::failed;
}

// Opens the folder `name` of `dir_fd` for emptying: never through a link, never onto
// another mount (checked on the descriptor itself). Invalid when there is nothing to do
// or the job failed.
UniqueFd open_folder(Job& job, int dir_fd, const char* name, Identity& id, bool& kept) {
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return fd;
        if (errno == ELOOP || errno == ENOTDIR) {  // replaced by a link or a file meanwhile
            Identity other;
            if (remove_entry(job, dir_fd, name, other) == Entry::kept) kept = true;
            return fd;
        }
        job.fail(os_error(errno));
        return fd;
    }
    if (!identity_fd(fd.get(), id)) {
        job.fail(os_error(errno));
        return UniqueFd();
    }
    if (job.foreign(id)) {
        job.keep_mounted();
        kept = true;
        return UniqueFd();
    }
    return fd;
}

// After a folder was emptied: removes it from its parent. True when it should be emptied
// once more (it still holds entries).
bool remove_emptied(Job& job, int dir_fd, const char* name, const Identity& id, bool& kept, unsigned pass) {
    if (::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) {
        job.add_freed(id.blocks);
        return false;
    }
    if (errno == ENOENT) return false;
    if (errno == EBUSY) {
        job.keep_mounted();
        kept = true;
        return false;
    }
    if ((errno == ENOTEMPTY || errno == EEXIST) && pass + 1 < kMaxPasses) return true;
    job.fail(os_error(errno));
    return false;
}

// Empties the folder open at `top`, one entry after another, depth first. Holds at most
// kMaxOpen descriptors and a few dozen bytes per level beyond them. `kept` tells that
// something was left on purpose (a mount), so the folder itself cannot go.
void empty_in_order(Job& job, UniqueFd top, const Identity& top_id, bool& kept) {
    struct Frame {
        UniqueFd fd;
        DirReader reader;
        Identity id;
        std::string name;  // in the parent
        off64_t cookie = 0;  // where reading resumes once the descriptor was closed
        unsigned pass = 0;
        bool kept = false;
    };
    std::vector<Frame> stack;
    const int top_fd = top.get();
    stack.push_back(Frame{std::move(top), DirReader(top_fd), top_id, {}, 0, 0, false});
    std::size_t open = 1;
    std::size_t lowest_open = 0;  // frames below this index have their descriptor closed

    auto push = [&](UniqueFd fd, const Identity& id, std::string name, unsigned pass) {
        const int raw = fd.get();
        stack.push_back(Frame{std::move(fd), DirReader(raw), id, std::move(name), 0, pass, false});
        if (++open <= kMaxOpen) return;
        while (!stack[lowest_open].fd) ++lowest_open;
        Frame& f = stack[lowest_open];
        f.cookie = f.reader.cookie();
        f.reader.release_buffer();
        f.fd.reset();
        --open;
    };

    while (!stack.empty() && !job.failed()) {
        Frame& f = stack.back();
        errno = 0;
        const struct dirent64* d = f.reader.next();
        if (d) {
            if (is_dot_or_dotdot(d->d_name)) continue;
            Identity id;
            const Entry e = remove_entry(job, f.fd.get(), d->d_name, id);
            if (e == Entry::kept) f.kept = true;
            if (e != Entry::directory) continue;
            bool kept_child = false;
            UniqueFd child = open_folder(job, f.fd.get(), d->d_name, id, kept_child);
            if (kept_child) f.kept = true;
            if (child) push(std::move(child), id, d->d_name, 0);
            continue;
        }
        if (f.reader.failed()) {
            job.fail(os_error(errno ? errno : EIO));
            break;
        }
        // Leaving this folder: its parent must be open to remove it.
        Frame done = std::move(f);
        stack.pop_back();
        if (stack.empty()) {
            kept = done.kept;
            break;
        }
        const std::size_t parent_at = stack.size() - 1;
        Frame& parent = stack[parent_at];
        if (!parent.fd) {
            UniqueFd up(::openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            Identity upid;
            if (!up || !identity_fd(up.get(), upid) || upid.dev != parent.id.dev || upid.ino != parent.id.ino) {
                job.fail(std::string(kMovedAway));
                break;
            }
            parent.fd = std::move(up);
            if (!parent.reader.resume(parent.fd.get(), parent.cookie)) parent.reader.resume(parent.fd.get(), 0);
            ++open;
            lowest_open = stack.size() - 1;
        }
        done.fd.reset();
        --open;
        if (done.kept) {
            parent.kept = true;
            continue;
        }
        bool kept_here = false;
        if (remove_emptied(job, parent.fd.get(), done.name.c_str(), done.id, kept_here, done.pass)) {
            Identity id;
            UniqueFd again = open_folder(job, parent.fd.get(), done.name.c_str(), id, kept_here);
            if (again) push(std::move(again), id, std::move(done.name), done.pass + 1);
        }
        if (kept_here) stack[parent_at].kept = true;
    }
}

// Empties the folder open at `fd` (kept open by the caller); its subfolders are emptied by
// tasks of their own down to kParallelDepth, deeper ones in order.
void empty_in_parallel(Job& job, int fd, unsigned depth, bool& kept);

// Empties and removes the subfolder `name` of `dir_fd`.
void remove_folder(Job& job, int dir_fd, const std::string& name, Identity id, unsigned depth, bool& kept) {
    for (unsigned pass = 0; pass < kMaxPasses && !job.failed(); ++pass) {
        bool kept_here = false;
        UniqueFd fd = open_folder(job, dir_fd, name.c_str(), id, kept_here);
        if (!fd) {
            kept = kept || kept_here;
            return;
        }
        if (depth < kParallelDepth) empty_in_parallel(job, fd.get(), depth, kept_here);
        else empty_in_order(job, std::move(fd), id, kept_here);
        fd.reset();
        if (kept_here) {
            kept = true;
            return;
        }
        if (job.failed() || !remove_emptied(job, dir_fd, name.c_str(), id, kept, pass)) return;
    }
}

void empty_in_parallel(Job& job, int fd, unsigned depth, bool& kept) {
    std::atomic<bool> kept_inside{false};
    tbb::task_group tasks;
    DirReader reader(fd);
    errno = 0;
    while (const struct dirent64* d = reader.next()) {
        if (job.failed()) break;
        if (is_dot_or_dotdot(d->d_name)) continue;
        Identity id;
        const Entry e = remove_entry(job, fd, d->d_name, id);
        if (e == Entry::kept) kept_inside = true;
        if (e != Entry::directory) continue;
        tasks.run([&job, &kept_inside, fd, depth, id, name = std::string(d->d_name)] {
            bool k = false;
            remove_folder(job, fd, name, id, depth + 1, k);
            if (k) kept_inside = true;
        });
        errno = 0;
    }
    if (reader.failed()) job.fail(os_error(errno ? errno : EIO));
    tasks.wait();
    if (kept_inside) kept = true;
}

// The page receives paths with U+FFFD in place of bytes that are not UTF-8 and sends those
// texts back. Finds the one native path whose text that is: "" when there is none (it is
// gone), nullopt when several folders share the text.
std::optional<std::string> resolve_replaced(const std::string& text) {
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
            const UniqueFd fd(open_dir_path(native.empty() ? "." : native));
            if (!fd) return std::string();
            DirReader reader(fd.get());
            int hits = 0;
            while (const struct dirent64* d = reader.next()) {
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

// The path's status, following links, also for paths longer than PATH_MAX.
bool exists_following_links(const std::string& path) {
    std::string name;
    const UniqueFd parent(open_parent(path, name));
    struct stat st;
    return parent && ::fstatat(parent.get(), name.c_str(), &st, 0) == 0;
}

// Removes the folder at `native` (the input `text`'s folder). `expected`: the folder a scan
// reported under that text, which alone may be removed.
DeleteProgress remove_input(const std::string& text, const std::string& native, const ReportedFolder* expected) {
    DeleteProgress out;
    out.nodeModulesPath = text;
    auto failed = [&](std::string reason) {
        out.removed = false;
        out.reason = std::move(reason);
        return out;
    };

    std::string name;
    const UniqueFd parent(open_parent(native, name));
    if (!parent) return errno == ENOENT ? out : failed(os_error(errno));
    Identity id;
    if (!identity_at(parent.get(), name.c_str(), id)) return errno == ENOENT ? out : failed(os_error(errno));
    if (S_ISLNK(id.mode)) {
        if (expected) return failed(std::string(kChanged));
        // A link named like the folder: the link goes, its target stays.
        if (::unlinkat(parent.get(), name.c_str(), 0) == 0) {
            if (id.nlink <= 1) out.freed = id.blocks * 512;
            return out;
        }
        return errno == ENOENT ? out : failed(os_error(errno));
    }

    UniqueFd fd(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return out;
        if (errno == ENOTDIR) return failed(std::string(kNotAFolder));
        if (errno == ELOOP) return failed(std::string(kChanged));
        return failed(os_error(errno));
    }
    if (!identity_fd(fd.get(), id)) return failed(os_error(errno));
    if (expected && (id.dev != expected->dev || id.ino != expected->ino)) return failed(std::string(kChanged));
    if (id.mount_root) return failed(std::string(kMountPoint));

    Job job(id);
    bool kept = false;
    for (unsigned pass = 0; pass < kMaxPasses && !job.failed() && !kept; ++pass) {
        if (pass > 0) {
            fd.reset(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Identity again;
            if (!fd) break;  // gone meanwhile: nothing to remove
            if (!identity_fd(fd.get(), again) || again.dev != id.dev || again.ino != id.ino) {
                job.fail(std::string(kChanged));
                break;
            }
        }
        empty_in_parallel(job, fd.get(), 0, kept);
        fd.reset();
        if (job.failed() || kept) break;
        if (!remove_emptied(job, parent.get(), name.c_str(), id, kept, pass)) break;
    }
    out.freed = job.freed();
    if (job.failed()) return failed(job.reason());
    if (kept || job.kept_mounted()) return failed(std::string(kMountedInside));
    return out;
}

// A path that does not exist: counts as removed.
DeleteProgress gone(const std::string& text) {
    DeleteProgress d;
    d.nodeModulesPath = text;
    return d;
}

DeleteProgress delete_one(const std::string& text) {
    auto refused = [&](std::string_view reason) {
        return DeleteProgress{text, false, 0, std::string(reason)};
    };
    if (text.empty() || last_component(text) != "node_modules" || text.back() == '/') return refused(kNotNodeModules);
    if (text.find('\0') != std::string::npos) return gone(text);

    if (const auto reported = ScanRegistry::instance().find(text)) {
        if (reported->ambiguous) return refused(kAmbiguous);
        return remove_input(text, reported->native_path, &*reported);
    }

    std::string native = text;
    if (!exists_following_links(native)) {
        if (text.find("\xEF\xBF\xBD") == std::string::npos) return gone(text);  // already gone
        auto resolved = resolve_replaced(text);
        if (!resolved) return refused(kAmbiguous);  // cannot tell which folder is meant: never guess
        native = *resolved;
        if (native.empty() || !exists_following_links(native)) return gone(text);
    }
    return remove_input(text, native, nullptr);
}

}  // namespace

std::vector<std::string> delete_node_modules(const std::vector<std::string>& paths,
                                             const std::function<void(const DeleteProgress&)>& progress) {
    // The same text twice is removed once; the later copies share its outcome.
    std::vector<std::size_t> first_of(paths.size());
    std::vector<std::size_t> unique;
    {
        std::unordered_map<std::string_view, std::size_t> seen;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto [it, fresh] = seen.try_emplace(paths[i], i);
            first_of[i] = it->second;
            if (fresh) unique.push_back(i);
        }
    }
    std::vector<DeleteProgress> outcome(paths.size());
    tbb::parallel_for(std::size_t{0}, unique.size(), [&](std::size_t k) {
        const std::size_t i = unique[k];
        outcome[i] = delete_one(paths[i]);
        if (progress) progress(outcome[i]);
    });

    std::vector<std::string> failed;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (first_of[i] != i) {
            outcome[i] = outcome[first_of[i]];
            outcome[i].freed = 0;
            if (progress) progress(outcome[i]);
        }
        if (!outcome[i].removed) failed.push_back(paths[i]);
    }
    return failed;
}

}  // namespace sweepwell
